/*
 * Checks how a text query becomes click points, first against fakes and then against a real
 * Chromium page. The faked tests build an EngineFixture, set what its capture, recognition and
 * page script will answer, call the engine, and compare the answer, the cache and the calls the
 * fakes recorded. Answer and cache are checked apart because the answer carries texts and types,
 * while the coordinates go to the cache for a later click. The Chromium tests run the real page
 * scripts, so they cover the text walk and the in-page click that the fakes replace.
 */
#include "web/find_engine.h"

#include <gtest/gtest.h>

#include "ax/session_manager.h"
#include "base/log_capture.h"
#include "base/test_paths.h"
#include "embedding/embedding_engine.h"
#include "browser/testing/scripted_page_test.h"
#include "platform/fake/fake_scripted_browser.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"
#include "recording/window_recorder_test_support.h"
#include "web/script_injector.h"

namespace vexa {
namespace {

using Cache = FindEngine::Cache;
using Hit = FindEngine::Hit;

// An engine whose capture, recognition and target the test sets; ranking is
// the system's own (its word matching, as no embedding model is loaded)
// unless the test fixes it.
struct EngineFixture {
  EmbeddingEngine noModel;
  // Left unset, it stands for having no session, and find answers with an error.
  std::optional<FindEngine::TargetApp> target;
  // The window is 100 by 50 points and its image 200 by 100 pixels, so recognised coordinates are
  // halved to reach window points.
  Result<AppScreenshot> shot = AppScreenshot{"png", {100, 50}, {200, 100}};
  std::vector<OCRElement> recognised;
  // Pid and fallback flag of each capture in call order; an empty list shows that no capture was
  // made.
  std::vector<std::pair<pid_t, bool>> captures;
  // When set, it is returned as it stands, whatever the query, the elements or the limit.
  std::optional<std::vector<VisionOCR::Ranked>> ranking;
  // The test scripts and inspects the same fake that the scoped backend below installs, so both
  // pointers must be declared before the backends that take them.
  std::shared_ptr<platform::fake::FakeScriptedBrowser> browser = std::make_shared<platform::fake::FakeScriptedBrowser>();
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::ScriptedBrowser> installedBrowser{browser};
  platform::ScopedBackend<platform::Workspace> installedWorkspace{workspace};
  // The engine's callbacks reach the other members through this, so a fixture has to stay where it
  // was built: a copy would carry callbacks that still read the first one.
  FindEngine engine{environment()};

  // The callbacks read the members when they are called, not when they are made, so a test can
  // change the target, the shot or the recognised texts between two finds on one engine.
  FindEngine::Environment environment() {
    FindEngine::Environment e;
    e.targetApp = [this] { return target; };
    e.captureScreenshot = [this](pid_t pid, bool fallback) {
      captures.emplace_back(pid, fallback);
      return shot;
    };
    e.recognize = [this](std::string_view) { return recognised; };
    e.rank = [this](const std::string& query, const std::vector<OCRElement>& elements, int limit) {
      return ranking ? *ranking : VisionOCR::rankBySimilarity(query, elements, limit, noModel);
    };
    return e;
  }
  void pageAnswers(const json& page) { browser->answerValue(page.dump()); }
};

// Both sources offer a matching text in each case, so the way taken has to be read from the fakes'
// records and not from the answer.
TEST(FindEngine, ReadsTheQueryAndChoosesTheWayOfLooking) {
  struct Case {
    const char* name;
    json args;
    std::optional<std::string> bundleId;
    std::string way;  // "error: …", "walk", "capture" or "capture with fallback"
  };
  // The first row carries both fields: the empty intent still wins over "Save", so presence picks
  // the field and emptiness is refused afterwards.
  const Case cases[] = {
      {"an empty intent is taken", {{"intent", ""}, {"text", "Save"}}, "org.gnome.Calc",
       "error: find requires 'intent' or 'text' — what to look for"},
      {"nothing to look for", json::object(), "org.gnome.Calc",
       "error: find requires 'intent' or 'text' — what to look for"},
      {"no session", {{"text", "Save"}}, std::nullopt, "error: no active session"},
      {"a native app", {{"intent", "Save"}}, "org.gnome.Calc", "capture"},
      {"a native app asked for its page", {{"intent", "Save"}, {"method", "dom"}}, "org.gnome.Calc", "capture"},
      {"Safari's page, in any case", {{"intent", "Save"}, {"method", "DOM"}}, "com.apple.Safari", "walk"},
      {"Safari by default", {{"intent", "Save"}}, "com.apple.Safari", "capture with fallback"},
      {"Safari by vision", {{"intent", "Save"}, {"method", "vision"}}, "com.apple.Safari", "capture with fallback"},
      // Chrome's page is the automation Chrome's, which is not running here.
      {"Chromium's page", {{"text", "Save"}, {"method", "dom"}}, "org.chromium.Chromium",
       "error: " + std::string(kNoAutomationChrome)},
      {"Chrome in capitals", {{"text", "Save"}, {"method", "dom"}}, "COM.GOOGLE.CHROME",
       "error: " + std::string(kNoAutomationChrome)},
      {"lower-case safari is no browser", {{"text", "Save"}, {"method", "dom"}}, "com.apple.safari", "capture"},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    if (c.bundleId) f.target = FindEngine::TargetApp{42, c.bundleId};
    f.recognised = {{"Save", 1.0f, 0, 0, 10, 10}};
    f.pageAnswers({{"items", {{{"t", "Save"}, {"x", 1}, {"y", 2}}}}, {"chromeOffsetY", 0}});
    json result = f.engine.find(c.args);
    // The error is looked at first, so a case that expects a walk or a capture also proves that
    // the find succeeded. Script runs are asked about before captures, and the fallback flag of
    // the first capture tells the last two ways apart.
    std::string way = result.contains("error") ? "error: " + result["error"].get<std::string>()
                      : !f.browser->runs().empty()                ? "walk"
                      : f.captures.empty()                        ? "nothing"
                      : f.captures[0].second                      ? "capture with fallback"
                                                                  : "capture";
    EXPECT_EQ(way, c.way) << c.name;
    if (!f.captures.empty()) {
      EXPECT_EQ(f.captures[0].first, 42) << c.name;
    }
  }
}

TEST(FindEngine, CachesRecognisedTextAtItsCentreInWindowPoints) {
  EngineFixture f;
  f.target = FindEngine::TargetApp{7, std::string("org.gnome.Calc")};
  // The image is twice the window's size. "Save As" has its centre at 101 + 51/2 = 126.5 and 40 +
  // 21/2 = 50.5 pixels, which halves to 63.25 and 25.25 and is cached as 63, 25. "Open" shares no
  // word with the query and must not appear.
  f.recognised = {{"Open", 0.9f, 0, 0, 30, 10}, {"Save As", 0.9f, 101, 40, 51, 21}};
  testing::LogCapture log;
  EXPECT_EQ(f.engine.find({{"intent", "save as"}}),
            json({{"status", "found"}, {"intent", "save as"}, {"results", {{{"text", "Save As"}}}}}));
  EXPECT_EQ(f.engine.cache(), (Cache{{{"Save As", 63, 25}}, 0}));
  EXPECT_NE(log.text().find("OCR: 'save as' → 1 results, top='Save As'"), std::string::npos) << log.text();

  // A width of 0 would give no usable scale from 300 pixels, so 2 is taken instead. The centre at
  // 15, 15 becomes 7.5, and the expected 7 shows that the fraction is cut off, not rounded up.
  f.shot = AppScreenshot{"png", {0, 0}, {300, 100}};
  f.recognised = {{"Quit", 0.9f, 10, 10, 10, 10}};
  ASSERT_EQ(f.engine.find({{"intent", "Quit"}})["status"], "found");
  EXPECT_EQ(f.engine.cache(), (Cache{{{"Quit", 7, 7}}, 0})) << "a window without width is read at scale 2";
}

TEST(FindEngine, FailedFindsLeaveTheCacheAsItWas) {
  EngineFixture f;
  f.target = FindEngine::TargetApp{7, std::string("org.gnome.Calc")};
  f.recognised = {{"Save", 0.9f, 0, 0, 10, 10}};
  ASSERT_EQ(f.engine.find({{"intent", "Save"}})["status"], "found");
  // This copy is what the cache must still equal after the whole chain of failures below, so no
  // find in between may succeed.
  const Cache kept = f.engine.cache();

  std::vector<OCRElement> many;
  // With 25 texts and no match, the answer lists the first 20 in the order they were recognised,
  // ending at word19.
  for (int i = 0; i < 25; ++i) many.emplace_back("word" + std::to_string(i), 0.9f, i, i, 4, 4);
  f.recognised = many;
  json missed = f.engine.find({{"intent", "zebra"}});
  EXPECT_EQ(missed["error"], "no match for 'zebra'");
  EXPECT_EQ(missed["visible_text"].size(), 20u);
  EXPECT_EQ(missed["visible_text"][19], "word19");

  // Recognising nothing gets its own error and no list of visible texts, unlike texts that merely
  // do not match.
  f.recognised = {};
  EXPECT_EQ(f.engine.find({{"intent", "Save"}}), json({{"error", "no text found on screen"}}));
  f.shot = Error{"Screen Recording permission is missing"};
  EXPECT_EQ(f.engine.find({{"intent", "Save"}}),
            json({{"error", "screenshot failed: Screen Recording permission is missing"}}));

  // A page walk without a match keeps the old offset too, not the new page's.
  f.target = FindEngine::TargetApp{7, std::string("com.apple.Safari")};
  f.pageAnswers({{"items", {{{"t", "Other"}, {"x", 1}, {"y", 2}}}}, {"chromeOffsetY", 80}});
  EXPECT_EQ(f.engine.find({{"intent", "Save"}, {"method", "dom"}})["error"], "no match for 'Save'");
  // Three unusable answers: the script's own error, items that are not an array, and an empty
  // array that still brings an offset. Their answers are dropped because the cache alone is judged
  // here. The comma makes the page answer get set before the find that reads it.
  for (const json& page : {json({{"error", "no Safari windows"}}), json({{"items", "none"}}),
                           json({{"items", json::array()}, {"chromeOffsetY", 80}})})
    f.pageAnswers(page), (void)f.engine.find({{"intent", "Save"}, {"method", "dom"}});
  EXPECT_EQ(f.engine.cache(), kept);
}

TEST(FindEngine, PageWalkAnswersTypesAndKeepsThePagesOffset) {
  EngineFixture f;
  f.target = FindEngine::TargetApp{7, std::string("com.apple.Safari")};
  // The first three items share one text, and the third has no type, which must not wipe out the
  // "button" set by the second. The last two lack a coordinate or a text and cannot become
  // candidates.
  f.pageAnswers(json::parse(R"({"chromeOffsetY":80,"items":[
      {"t":"Pay","x":10,"y":20,"type":"a"},{"t":"Pay","x":10,"y":60,"type":"button"},{"t":"Pay","x":11,"y":21},
      {"t":"no point","x":5},{"x":1,"y":1}]})"));
  // The ranking is fixed so that the order of two equal texts is known. Page points arrive with no
  // width or height, so their centre is the point itself.
  f.ranking = std::vector<VisionOCR::Ranked>{{{"Pay", 1, 10, 60, 0, 0}, 0.9f}, {{"Pay", 1, 10, 20, 0, 0}, 0.8f}};
  // Types are looked up by text alone and a later item wins, so both results say "button", even
  // the one whose point came from the link.
  EXPECT_EQ(f.engine.findInDOM("pay", "com.apple.Safari"),
            json::parse(R"({"status":"found","intent":"pay",
                "results":[{"text":"Pay","type":"button"},{"text":"Pay","type":"button"}]})"));
  // The page's offset of 80 is stored beside the hits and not added to their y, which stays 60 and
  // 20.
  EXPECT_EQ(f.engine.cache(), (Cache{{{"Pay", 10, 60}, {"Pay", 10, 20}}, 80}));
  ASSERT_EQ(f.browser->runs().size(), 1u);
  EXPECT_EQ(f.browser->runs()[0].browser, platform::ScriptedBrowserKind::safari);
  EXPECT_EQ(f.browser->runs()[0].urlPattern, std::nullopt) << "the front document";

  // Back to real ranking, with items that have no complete point. The empty visible_text shows
  // that they are dropped before the list is made, not just left unmatched.
  f.ranking.reset();
  f.pageAnswers(json::parse(R"({"items":[{"t":"a"},{"t":"b","x":1}]})"));
  EXPECT_EQ(f.engine.findInDOM("pay", "com.apple.Safari"),
            json({{"error", "no match for 'pay'"}, {"visible_text", json::array()}}));

  // Text recognition afterwards: the offset goes with the page's entries.
  f.recognised = {{"Pay", 0.9f, 0, 0, 10, 10}};
  ASSERT_EQ(f.engine.findOnScreen("Pay", {7, std::string("org.gnome.Calc")})["status"], "found");
  EXPECT_EQ(f.engine.cache().chromeOffsetY, 0);
}

// A browser capture may bring the browser forward, so the app that was in front has to be
// activated again afterwards.
TEST(FindEngine, ABrowserCapturePutsTheFrontmostAppBack) {
  struct Case {
    const char* name;
    std::string frontId;
    bool restored;
  };
  // The browser's target pid is 5 while the front app's is 900 in both rows, so the second row
  // passes only if the two are compared by bundle id.
  const Case cases[] = {{"another app in front", "org.gnome.TextEditor", true},
                        {"the browser itself in front", "com.google.Chrome", false}};
  for (const auto& c : cases) {
    // The front app must come back after a failed capture too, so both outcomes are tried.
    for (bool captured : {true, false}) {
      EngineFixture f;
      f.target = FindEngine::TargetApp{5, std::string("com.google.Chrome")};
      f.workspace->addRunning({900, c.frontId, c.frontId, platform::ActivationPolicy::regular, {}});
      f.workspace->setFrontmost(900);
      if (!captured) f.shot = Error{"no window"};
      (void)f.engine.find({{"intent", "Save"}});
      EXPECT_EQ(f.workspace->activated(), c.restored ? std::vector<pid_t>{900} : std::vector<pid_t>{}) << c.name;
    }
  }
}

class FindEngineInChromium : public testing::ScriptedPageTest {
 protected:
  FindEngineInChromium() : ScriptedPageTest(vexa::testing::testDataDir() + "/find") {}
};

TEST_F(FindEngineInChromium, WalksTheVisibleTextsOfThePage) {
  open("/walk.html");
  // The walk goes through the Safari script call although the page is open in Chromium; the
  // fixture supplies the page that answers it.
  json page = ScriptInjector::runSafariScript(pageProgram("page_text_walk"));
  ASSERT_TRUE(page.contains("items")) << page.dump();
  std::vector<std::string> typed, texts;
  for (const auto& item : page["items"]) {
    // Plain texts carry no type, so typed holds the elements that have one, in page order, while
    // texts holds both sorts.
    if (item.contains("type")) typed.push_back(item["type"].get<std::string>() + ":" + item["t"].get<std::string>());
    texts.push_back(item["t"]);
    // The click points are kept as int, so the script has to round them itself.
    EXPECT_TRUE(item["x"].is_number_integer() && item["y"].is_number_integer()) << item.dump();
  }
  EXPECT_EQ(typed, (std::vector<std::string>{"a:Cart", "a:checkout", "button:Checkout now", "text:Search products",
                                             "text:quantity", "email:email", "tab:Details", "div:Notes here"}));
  auto has = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
  EXPECT_TRUE(has("Free shipping on orders over $50"));
  EXPECT_TRUE(has("Shown one screen down")) << "the next screen down counts";
  EXPECT_FALSE(has("Beyond the next screen"));
  EXPECT_FALSE(has("Hidden button"));
  EXPECT_FALSE(has("x")) << "one-character texts are noise";
  // The walk reports the height of the browser's bars as outer minus inner window height, which is
  // what turns a page y into a window y.
  EXPECT_EQ(page["chromeOffsetY"], mainWorld("window.outerHeight - window.innerHeight"));

  testing::RecorderServices own;
  WindowRecorder recorder(WindowRecorder::liveEnvironment(), own.services());
  EmbeddingEngine noModel;
  FindEngine engine(FindEngine::liveEnvironment(recorder, noModel, SessionManager::shared()));
  json found = engine.findInDOM("Free shipping on orders over $50", "com.apple.Safari");
  EXPECT_EQ(found, json::parse(R"({"status":"found","intent":"Free shipping on orders over $50",
                                   "results":[{"text":"Free shipping on orders over $50"}]})"));
  // The expected point is the centre of the text node's own box. The paragraph's box would not do:
  // a block usually spans the full width, so its centre can lie beside a short text.
  json centre = mainWorld("(() => { const r = document.createRange(); r.selectNodeContents(document.querySelector("
                          "'p').firstChild); const b = r.getBoundingClientRect();"
                          " return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]; })()");
  ASSERT_EQ(engine.cache().hits.size(), 1u);
  EXPECT_EQ(engine.cache().hits[0].x, centre[0].get<int>());
  EXPECT_EQ(engine.cache().hits[0].y, centre[1].get<int>());
}

TEST_F(FindEngineInChromium, ClicksTheBestMatchingElementInThePage) {
  struct Case {
    const char* name;
    std::string html;
    std::string query;
    json answer;
    std::string clicked;
  };
  // Each row puts a weaker match next to the expected one, mostly ahead of it, so taking the first
  // match would fail. The order shown is: equal text regardless of case, then texts containing the
  // query with the shorter first (11 characters beat 18), then texts contained in the query, where
  // "Checkout" beats the earlier "Out".
  const Case cases[] = {
      {"the same text beats a containing one", "<button>Save draft</button><button>save</button>", "Save",
       json({{"status", "clicked"}, {"matched", "save"}, {"method", "js_dom"}}), "save"},
      {"the shorter containing text wins", "<button>Save all my drafts</button><a href='#'>Save drafts</a>", "save",
       json({{"status", "clicked"}, {"matched", "Save drafts"}, {"method", "js_dom"}}), "Save drafts"},
      {"containing beats contained", "<button>Checkout</button><li>Checkout now please</li>", "checkout now",
       json({{"status", "clicked"}, {"matched", "Checkout now please"}, {"method", "js_dom"}}), "Checkout now please"},
      {"the query may hold the text", "<table><tr><td>Out</td><td>Checkout</td></tr></table>", "go to checkout",
       json({{"status", "clicked"}, {"matched", "Checkout"}, {"method", "js_dom"}}), "Checkout"},
      {"a tie goes to the first", "<button>Buy A</button><button>Buy B</button>", "buy",
       json({{"status", "clicked"}, {"matched", "Buy A"}, {"method", "js_dom"}}), "Buy A"},
      {"quotes and backslashes intact", "<button>Bob's \\ \"deal\"</button><button>Bob</button>",
       "bob's \\ \"deal\"", json({{"status", "clicked"}, {"matched", "Bob's \\ \"deal\""}, {"method", "js_dom"}}),
       "Bob's \\ \"deal\""},
      {"nothing clickable matches", "<p>Save</p><button>Open</button>", "save",
       json({{"error", "element not found in DOM"}}), ""},
  };
  int page = 0;
  testing::RecorderServices own;
  WindowRecorder recorder(WindowRecorder::liveEnvironment(), own.services());
  EmbeddingEngine noModel;
  FindEngine engine(FindEngine::liveEnvironment(recorder, noModel, SessionManager::shared()));
  for (const auto& c : cases) {
    // A new path for each case loads a fresh page, so clicked starts out empty. The listener stops
    // the default action, because following a link could change the page before clicked is read.
    openHtml("/click" + std::to_string(++page) + ".html",
             c.html + "<script>window.clicked = ''; document.addEventListener('click', "
                      "e => { e.preventDefault(); window.clicked = e.target.textContent; });</script>");
    EXPECT_EQ(engine.locateClickableText(c.query, "com.apple.Safari"), c.answer) << c.name;
    // Read from the page itself, so a reported match without a real click, or a click on another
    // element, fails here.
    EXPECT_EQ(mainWorld("window.clicked"), c.clicked) << c.name;
  }
  EXPECT_EQ(engine.cache(), Cache{}) << "clicking in the page leaves the find cache alone";
}

}  // namespace
}  // namespace vexa
