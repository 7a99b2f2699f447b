// Page content on headless Chromium: inline and filed readings, late
// containers, selectors that must reach the page intact, paragraphs ranked
// by a deterministic embedder, and another tab read without moving the session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "base/text.h"
#include "browser/testing/chromium_page_test.h"
#include "embedding/embedding_engine.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// The count is of pieces, not bytes: "é" three times is six bytes in UTF-8 but three letters.
std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(JsStringLiteral, EscapesWhatAScriptNeeds) {
  // The slash is escaped along with the quote, the backslash and the line break, while é passes
  // through as it is.
  EXPECT_EQ(jsStringLiteral("a\"b\\c\nd/é"), "\"a\\\"b\\\\c\\nd\\/é\"");
  EXPECT_EQ(PageScans::contentRootExpression("#x"), "document.querySelector(\"#x\")");
}

// A vector per keyword, so a goal's closest paragraphs are known.
std::optional<Embedding> keywordEmbedding(const std::string& text) {
  static const std::vector<std::string> keywords = {"apple", "pear", "plum"};
  Embedding vector(EmbeddingEngine::dims, 0.0f);
  std::string lower = base::asciiLower(text);
  // Counts occurrences, each keyword in its own dimension. Against the goal "apple", a text with
  // "apple" twice gives (2, 0, 0) and scores about 0.993, one with "apple" and "pear" about 0.718,
  // and one with only "plum" about 0.059.
  for (size_t k = 0; k < keywords.size(); ++k)
    for (size_t at = lower.find(keywords[k]); at != std::string::npos; at = lower.find(keywords[k], at + 1))
      vector[k] += 1;
  // The constant last dimension keeps a text without keywords from being a zero vector, which has
  // no direction to compare.
  vector.back() = 0.25f;
  return vector;
}

// Fixture that serves pages to a real browser and points the private folder at a directory of the
// suite's own, so tests can predict where content files land.
class PageContent : public testing::ChromiumPageTest {
 protected:
  static void SetUpTestSuite() {
    auto folder = base::makeTempDir("vexa-content-test-");
    ASSERT_TRUE(folder);
    runtimeDir_ = *folder;
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    // Runs after the variable is set, so everything the base suite starts already sees the new
    // folder.
    ChromiumPageTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    // Undoes the set-up in reverse: the base suite ends first, then the folder is removed.
    ChromiumPageTest::TearDownTestSuite();
    std::error_code ignored;
    fs::remove_all(runtimeDir_, ignored);
  }
  // The body is inserted as it stands, so tests can pass markup and scripts. The route has to be
  // added before load() asks for it.
  void page(const std::string& path, const std::string& body, const std::string& title = "T") {
    pages_.addRoute(path, "text/html; charset=utf-8",
                    "<!doctype html><title>" + title + "</title><body>" + body + "</body>");
  }

  static inline fs::path runtimeDir_;
  // Ranks by the goal's words, as no model is loaded.
  EmbeddingEngine noModel_;
};

// Walks both sides of the inline limit: 4000 letters come back in the answer, 4001 go to a file.
// The other cases cover a URL without a last piece and one whose last piece is cut from 60 to 40
// characters.
TEST_F(PageContent, LongTextsGoToAPrivateFileNamedAfterTheURL) {
  const std::string slug60 = repeated("s", 60);
  struct Case {
    std::string path;
    size_t length;
    std::string file;  // empty: inline
  };
  const std::vector<Case> cases = {
      {"/docs/guide", 4000, ""},
      {"/docs/guide", 4001, "content_guide.txt"},
      {"/docs/", 4001, "content_.txt"},
      {"/docs/" + slug60, 4001, "content_" + repeated("s", 40) + ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.length));
    // Two-byte letters: the limit counts what a reader sees.
    std::string text = repeated("é", c.length);
    page(c.path, "<div id=t>" + text + "</div>");
    load(c.path);
    json read = session().pageScans().content(noModel_, std::string("#t"));
    EXPECT_EQ(read["status"], "read") << read.dump().substr(0, 300);
    EXPECT_EQ(read["length"], c.length);
    EXPECT_EQ(read["url"], pages_.url(c.path));
    EXPECT_EQ(read["source"], "cdp");
    if (c.file.empty()) {
      EXPECT_EQ(read["text"], text);
      EXPECT_FALSE(read.contains("file"));
      continue;
    }
    EXPECT_FALSE(read.contains("text"));
    fs::path file = read.value("file", "");
    EXPECT_EQ(file, runtimeDir_ / "vexa" / c.file);
    EXPECT_EQ(base::readFile(file), text);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A directory standing at the file's path makes the write fail. The answer must then carry an
// error that mentions the path, and no "file" entry that a caller might try to open.
TEST_F(PageContent, AFileThatCannotBeWrittenIsAnErrorNotAName) {
  page("/docs/blocked", "<div id=t>" + repeated("x", 4001) + "</div>");
  load("/docs/blocked");
  fs::path file = runtimeDir_ / "vexa" / "content_blocked.txt";
  fs::create_directories(file);  // a folder where the file should go
  json read = session().pageScans().content(noModel_, std::string("#t"));
  EXPECT_FALSE(read.contains("file")) << read.dump().substr(0, 300);
  EXPECT_NE(read.value("error", "").find(file.string()), std::string::npos) << read.dump().substr(0, 300);
  fs::remove_all(file);
}

TEST_F(PageContent, ContainersWaitWhileBlankAndSelectorsArriveIntact) {
  // The late container counts how often it was read.
  page("/late", R"(<p>Body text</p><div id=late></div><div id=never></div>
<div data-k='say "hi"' id=quoted>Quoted</div><div data-k='back\slash'>Backslash</div>
<section id=outer><span id=inner>Nested</span></section>
<script>
window.reads = 0;
const never = document.getElementById('never');
Object.defineProperty(never, 'innerText', { get() { window.reads++; return ''; } });
setTimeout(() => { document.getElementById('late').textContent = 'Filled late'; }, 1000);
</script>)");
  load("/late");

  // A limit of zero or less skips the waiting loop, so the two calls add one reading each and the
  // counter below stands at exactly 2.
  for (int64_t timeout : {0, -5}) {
    json read = session().pageScans().content(noModel_, std::string("#never"), timeout);
    EXPECT_EQ(read["text"], "") << timeout;
  }
  EXPECT_EQ(mainWorld("window.reads"), 2) << "timeout 0 or below reads once";
  // The counter carries on from 2. A 700 ms limit allows about five more readings, but the check
  // asks for only two, which leaves room for a slow browser.
  session().pageScans().content(noModel_, std::string("#never"), 700);
  EXPECT_GE(mainWorld("window.reads").get<int>(), 4) << "readings every 0.2 s until the limit";

  // The page's script fills this element one second after it runs. The wait ends at the first
  // reading that is not blank, well before the ten-second limit.
  json late = session().pageScans().content(noModel_, std::string("#late"), 10000);
  EXPECT_EQ(late["text"], "Filled late");

  struct Case {
    std::string selector;
    std::string text;
  };
  // Each selector would break or change meaning if it were pasted into the script unescaped. In
  // CSS the doubled backslash stands for a single one, and the line break is white space, so it
  // selects #inner inside #outer. The last case matches nothing and reads the body instead.
  const std::vector<Case> cases = {
      {R"([data-k='say "hi"'])", "Quoted"},
      {R"([data-k='back\\slash'])", "Backslash"},
      {"#outer\n#inner", "Nested"},
      {"#missing", mainWorld("document.body.innerText").get<std::string>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(session().pageScans().content(noModel_, c.selector)["text"], c.text);
  }
}

TEST_F(PageContent, ADevToolsFailureIsReportedNotReadAsEmpty) {
  page("/plain", "<p>Some text</p><div id=blank></div>");
  load("/plain");
  // A page script that throws still reads as empty text.
  json thrown = session().pageScans().content(noModel_, std::string("#a[["));
  // The malformed selector makes querySelector throw. DevTools still answers, so this counts as a
  // page without text and not as a failure.
  EXPECT_EQ(thrown["status"], "read") << thrown.dump();
  EXPECT_EQ(thrown["text"], "");

  // The connection goes while the session waits for a blank container.
  std::thread drop([client = tab_->client] {
    // Long enough for content() to pass its own connection check and take a first reading, and
    // short enough to fall well inside the five-second wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client->disconnect();
  });
  // Readings after the disconnect fail and have empty text, so the loop goes on to its limit. The
  // failure of the last one becomes the answer.
  json lost = session().pageScans().content(noModel_, std::string("#blank"), 5000);
  // The thread must be joined before it goes out of scope, since destroying a joinable std::thread
  // ends the program.
  drop.join();
  EXPECT_EQ(lost, json({{"error", "CDP not connected"}}));
}

TEST_F(PageContent, GoalsRankParagraphsByEmbedding) {
  std::string text;
  // Paragraph 7 names the apple twice, paragraph 3 names apple and pear, and the other 23 name
  // only the plum, so the closest paragraphs are known in advance.
  for (int i = 0; i < 25; ++i) {
    const char* fruit = i == 7 ? "apple apple" : i == 3 ? "apple and pear" : "plum";
    text += "Paragraph " + std::to_string(i) + " tells of the " + fruit + " orchard in some detail.\n\n";
  }
  // Too short to count as a paragraph, which is why the total expected below is 25 and not 26.
  text += "short\n";
  page("/orchard", "<pre id=doc>" + text + "</pre>");
  load("/orchard");
  EmbeddingEngine keywords(keywordEmbedding);

  json ranked = session().pageScans().content(keywords, std::string("#doc"), 2000, std::nullopt, std::nullopt,
                                              std::string("apple"), 2);
  ASSERT_EQ(ranked["status"], "ranked") << ranked.dump();
  EXPECT_EQ(ranked["goal"], "apple");
  EXPECT_EQ(ranked["container"], "#doc");
  EXPECT_EQ(ranked["total_paragraphs"], 25);
  EXPECT_EQ(ranked["url"], pages_.url("/orchard"));
  ASSERT_EQ(ranked["paragraphs"].size(), 2u);
  EXPECT_EQ(ranked["paragraphs"][0]["position"], 7);
  EXPECT_EQ(ranked["paragraphs"][0]["text"], "Paragraph 7 tells of the apple apple orchard in some detail.");
  EXPECT_EQ(ranked["paragraphs"][1]["position"], 3);
  // No paragraph points in exactly the goal's direction, so each score stays below one and starts
  // with "0.".
  for (const auto& entry : ranked["paragraphs"])
    EXPECT_TRUE(std::regex_match(entry["score"].get<std::string>(), std::regex(R"(0\.\d{3})"))) << entry.dump();

  struct Case {
    int64_t topK;
    size_t entries;
  };
  // All 25 paragraphs have a vector, so the number of entries shows only how topK is clamped.
  // Without a container the body is read and the answer has no such key.
  for (const Case& c : std::vector<Case>{{0, 1}, {-3, 1}, {50, 20}}) {
    json answer = session().pageScans().content(keywords, std::nullopt, 2000, std::nullopt, std::nullopt,
                                                std::string("pear"), c.topK);
    EXPECT_EQ(answer["paragraphs"].size(), c.entries) << c.topK;
    EXPECT_FALSE(answer.contains("container"));
  }

  // No goal, an empty goal, or no paragraph long enough to rank: the plain reading.
  EXPECT_EQ(session().pageScans().content(keywords, std::nullopt, 2000, std::nullopt, std::nullopt,
                                          std::string(""))["status"],
            "read");
  // Neither text is long enough to be a paragraph, so there is nothing to rank even though one
  // equals the goal.
  page("/short", "<p>tiny</p><p>apple</p>");
  load("/short");
  EXPECT_EQ(session().pageScans().content(keywords, std::nullopt, 2000, std::nullopt, std::nullopt,
                                          std::string("apple"))["status"],
            "read");

  // Without the engine the goal's words rank the paragraphs, and the answer says so.
  load("/orchard");
  struct WordCase {
    const char* goal;
    std::vector<int64_t> positions;
    std::vector<std::string> scores;
  };
  // "Apple" is in paragraphs 3 and 7 and scores 1/1 in both; the second mention in 7 adds nothing,
  // so page order decides. For "pear orchard" paragraph 3 holds both words and the rest only
  // "orchard", 1/2 each. The default topK cuts that list to five.
  const WordCase words[] = {
      {"Apple", {3, 7}, {"1.000", "1.000"}},
      {"pear orchard", {3, 0, 1, 2, 4}, {"1.000", "0.500", "0.500", "0.500", "0.500"}},
  };
  for (const auto& c : words) {
    json ranked =
        session().pageScans().content(noModel_, std::nullopt, 2000, std::nullopt, std::nullopt, std::string(c.goal));
    ASSERT_EQ(ranked["status"], "ranked") << c.goal << ": " << ranked.dump();
    EXPECT_EQ(ranked["total_paragraphs"], 25) << c.goal;
    std::vector<int64_t> positions;
    std::vector<std::string> scores;
    for (const auto& entry : ranked["paragraphs"]) {
      positions.push_back(entry["position"].get<int64_t>());
      scores.push_back(entry["score"].get<std::string>());
    }
    EXPECT_EQ(positions, c.positions) << c.goal;
    EXPECT_EQ(scores, c.scores) << c.goal;
    EXPECT_NE(ranked.value("hint", "").find("needs the embedding model"), std::string::npos) << ranked.dump();
  }
  // "at" has only two characters and is dropped, which leaves "zebra", a word in none of the
  // paragraphs. The whole text is returned with a hint saying why.
  json none =
      session().pageScans().content(noModel_, std::nullopt, 2000, std::nullopt, std::nullopt, std::string("zebra at"));
  EXPECT_EQ(none["status"], "read") << none.dump();
  EXPECT_NE(none.value("hint", "").find("No paragraph holds a word"), std::string::npos) << none.dump();
}

// The session stays on /home while other tabs are looked up by pattern. The twins share a title to
// test which match wins, and the worker page adds a target that is not a page but has a matching
// URL.
TEST_F(PageContent, AnotherTabIsReadOverItsOwnConnection) {
  page("/home", "<p>Home page</p>");
  page("/Reports/Q3-Summary", "<p>Quarterly numbers</p>");
  page("/dup-1", "<p>one</p>", "Twin");
  page("/dup-2", "<p>two</p>", "Twin");
  pages_.addRoute("/worker.html", "text/html",
                  "<title>W</title><p>w</p><script>navigator.serviceWorker.register('/sw-lonely.js')</script>");
  pages_.addRoute("/sw-lonely.js", "text/javascript", "self.addEventListener('fetch', () => {});");
  load("/home");

  // Until the launcher has adopted the browser it reports that none is running, and that check
  // comes before any pattern is tried.
  EXPECT_EQ(session().pageScans().content(noModel_, std::nullopt, 0, std::string("REPORTS")),
            json({{"error", "CDP Chrome not running"}}));
  session().launcher().adoptReattached(browser_->port(), browser_->pid());

  // A separate connection to the browser itself opens and closes the tabs, so the session's own
  // client is left out of it.
  CDPClient control;
  ASSERT_TRUE(control.connect(browser_->browserWebSocketURL()));
  std::vector<std::string> opened;
  for (const char* path : {"/Reports/Q3-Summary", "/dup-1", "/dup-2", "/worker.html"})
    opened.push_back(control.send("Target.createTarget", json{{"url", pages_.url(path)}}).value("targetId", ""));
  auto listed = [&] { return session().launcher().targets(); };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ready = false;
  // A new tab is listed before its title and URL are settled, so the list is polled. Five loaded
  // pages are /home and the four opened here; the worker registers on its own time and is waited
  // for as well.
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    int loaded = 0;
    bool worker = false;
    for (const auto& target : listed()) {
      if (target.value("type", "") == "service_worker") worker = true;
      if (target.value("type", "") == "page" && target.value("title", "") != "" &&
          target.value("url", "").find("127.0.0.1") != std::string::npos)
        ++loaded;
    }
    ready = worker && loaded >= 5;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready);

  auto client = tab_->client;
  // The pattern's case differs from the URL's in both directions, so this matches only if both
  // sides are lowered.
  json other = session().pageScans().content(noModel_, std::nullopt, 0, std::string("REPORTS/q3"));
  EXPECT_EQ(other["status"], "read") << other.dump();
  EXPECT_EQ(other["text"], "Quarterly numbers");
  EXPECT_EQ(other["url"], pages_.url("/Reports/Q3-Summary"));
  // Reading the other tab must leave the session's page record and its client as they were, with
  // the connection still open.
  EXPECT_EQ(session().withState([](CDPBridge::State& s) { return s.pageUrl; }), pages_.url("/home"));
  EXPECT_EQ(session().withState([](CDPBridge::State& s) { return s.client; }), client);
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(session().pageScans().content(noModel_, std::nullopt)["text"], "Home page");

  // The order of the target list is not fixed, so the expected twin is the first one listed rather
  // than a set path.
  std::string firstTwin;
  for (const auto& target : listed())
    if (firstTwin.empty() && target.value("type", "") == "page" && target.value("title", "") == "Twin")
      firstTwin = target.value("url", "");
  json twin = session().pageScans().content(noModel_, std::nullopt, 0, std::nullopt, std::string("twin"));
  EXPECT_EQ(twin["url"], firstTwin);
  EXPECT_EQ(twin["title"], "Twin");

  struct Case {
    CDPBridge::Text url;
    CDPBridge::Text title;
    std::string error;
  };
  // The first pattern fits only the service worker's script, which is not a page. The second shows
  // that an empty url restricts nothing yet still appears in the message. In the third the url
  // fits a tab but the title does not, and both must hold.
  const std::vector<Case> misses = {
      {std::string("SW-LONELY"), std::nullopt, "No page target matching url~\"SW-LONELY\""},
      {std::string(""), std::string("Nowhere"), "No page target matching url~\"\" title~\"Nowhere\""},
      {std::string("Reports"), std::string("Nowhere"), "No page target matching url~\"Reports\" title~\"Nowhere\""},
  };
  for (const Case& c : misses)
    EXPECT_EQ(session().pageScans().content(noModel_, std::nullopt, 0, c.url, c.title), json({{"error", c.error}}));

  // Closes the tabs opened above, leaving the browser with the session's own page.
  for (const auto& id : opened) control.send("Target.closeTarget", json{{"targetId", id}});
}

}  // namespace
}  // namespace vexa
