/*
 * Reads the rendered text of a page, or of one element in it, over the DevTools protocol and turns
 * it into a JSON answer. content() reads the session's current tab; given a non-empty url or title
 * pattern it hands over to contentOfTarget(), which reads another tab over a separate connection.
 * Both go through readContentText() for the text and readingResult() for the answer: an error,
 * ranked paragraphs or the plain text. Ranking compares embeddings when the engine is ready and
 * counts shared words otherwise. Plain text over the inline limit is written to a file, and the
 * answer names that file instead.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "base/file_util.h"
#include "base/json_fields.h"
#include "base/paragraphs.h"
#include "base/text.h"
#include "base/vector_math.h"
#include "browser/cdp_chrome_launcher.h"
#include "browser/page_scans.h"
#include "browser/runtime_values.h"
#include "embedding/embedding_engine.h"

namespace vexa {
namespace {

constexpr auto kContainerPoll = std::chrono::milliseconds(200);
constexpr size_t kSlugLength = 40;
// Upper end of the range topK is clamped to: 50 gives 20 entries, 0 or -3 gives one.
constexpr int64_t kMostRanked = 20;

constexpr std::string_view kWordRankingHint =
    "Ranked by the words of search_phrase: ranking by meaning needs the embedding model, which is not loaded.";
constexpr std::string_view kNoWordMatchHint =
    "No paragraph holds a word of search_phrase, so the whole text follows; ranking by meaning needs the embedding "
    "model, which is not loaded.";

// An absent pattern and an empty one both count as not given.
bool nonEmpty(const PageScans::Text& text) { return text && !text->empty(); }

using Scores = std::vector<std::pair<size_t, float>>;

// Each paragraph's closeness to the goal; nothing when the goal has no vector.
std::optional<Scores> meaningScores(EmbeddingEngine& engine, const std::vector<std::string>& paragraphs,
                                    const std::string& goal) {
  auto goalVector = engine.embed(goal);
  if (!goalVector) return std::nullopt;
  // Both sides are scaled to unit length, so the dot product below is their cosine.
  std::vector<float> g = base::normalized(std::move(*goalVector));
  std::vector<std::optional<Embedding>> vectors = engine.embedBatch(paragraphs);
  Scores scored;
  // A paragraph without a vector is left out rather than scored zero. The index i is kept, so
  // positions still refer to the full list.
  for (size_t i = 0; i < paragraphs.size() && i < vectors.size(); ++i)
    if (vectors[i]) {
      auto v = base::normalized(std::move(*vectors[i]));
      // Vectors of another model say nothing of this goal.
      scored.emplace_back(i, v.size() == g.size() ? base::dot(v, g) : 0.0f);
    }
  return scored;
}

// The paragraphs holding words of the goal (more than two characters), each
// scored by the share of those words it holds.
Scores wordScores(const std::vector<std::string>& paragraphs, const std::string& goal) {
  // The goal and the paragraphs are lowered by the same function, so case never matters. The words
  // are views into this string, which must stay unchanged until scoring ends.
  std::string lowerGoal = base::unicodeLower(goal);
  std::vector<std::string_view> words;
  for (std::string_view run : base::alphanumericRuns(lowerGoal))
    if (base::graphemeCount(run) > 2) words.push_back(run);
  Scores scored;
  if (words.empty()) return scored;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    std::string lower = base::unicodeLower(paragraphs[i]);
    size_t hits = 0;
    // A substring search: "plum" is also found in "plums". A word counts once per paragraph
    // however often it occurs there, so for "pear orchard" a paragraph with only "orchard" scores
    // 1/2 = 0.5.
    for (std::string_view word : words) hits += lower.find(word) != std::string::npos ? 1 : 0;
    if (hits > 0) scored.emplace_back(i, static_cast<float>(hits) / static_cast<float>(words.size()));
  }
  return scored;
}

// One reading of the page's text. A DevTools failure (an error reply, a
// time-out, a lost connection) is kept apart from a page that threw or
// answered no text: the first is reported, the second reads as empty.
struct Reading {
  std::string text;
  std::optional<std::string> failure;
};

// Asks for the result by value, so the reply carries the string itself and not a handle to an
// object in the page.
Reading readOnce(CDPClient& client, const std::string& expression) {
  json reply = client.send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}});
  if (auto failure = base::textField(reply, "error")) return {"", failure};
  return {evaluatedString(reply).value_or(""), std::nullopt};
}

bool blank(const std::string& text) { return base::trimmedUnicodeWhiteSpace(text).empty(); }

// The body's text, or a container's, waiting while the container is still blank.
Reading readContentText(CDPClient& client, const PageScans::Text& container, int64_t timeoutMs) {
  // A selector that matches nothing yields null, and the expression below then reads the body, so
  // a missing container does not by itself cause a wait. A malformed selector throws instead,
  // reads as empty and is waited on.
  std::string root = container ? PageScans::contentRootExpression(*container) : "document.body";
  std::string expression = "((" + root + ") || document.body).innerText";
  Reading reading = readOnce(client, expression);
  // Only a blank container with a positive limit is read again. A failed reading has empty text
  // too, so it is also retried, and a later success replaces it.
  if (!container || !blank(reading.text) || timeoutMs <= 0) return reading;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The limit is checked before each sleep, so the last reading may start up to one poll after it.
  // With 700 ms, readings fall at about 0, 200, 400, 600 and 800 ms.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kContainerPoll);
    reading = readOnce(client, expression);
    if (!blank(reading.text)) break;
  }
  return reading;
}

// The failure is tested first; otherwise its empty text would pass for a page without text.
json readingResult(EmbeddingEngine& engine, const Reading& reading, const PageScans::Text& container,
                   const PageScans::Text& goal, int64_t topK, const PageIdentity& page) {
  if (reading.failure) return json{{"error", *reading.failure}};
  if (nonEmpty(goal)) return PageScans::rankParagraphs(engine, reading.text, *goal, topK, container, page);
  return PageScans::readToResult(reading.text, page);
}

// The piece holds no slash, so it stays a single file name. A URL ending in a slash gives an empty
// piece.
std::string lastPathPiece(const std::string& url) {
  auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::string quotedHint(const char* name, const std::string& pattern) { return std::string(name) + "~\"" + pattern + "\""; }

}  // namespace

// The selector becomes a quoted, escaped script literal, so its quotes, backslashes and line
// breaks reach querySelector unchanged.
std::string PageScans::contentRootExpression(const std::string& selector) {
  return "document.querySelector(" + jsStringLiteral(selector) + ")";
}

// Falls back to the plain reading when the text has no paragraphs, the goal has no vector, or no
// paragraph holds one of its words.
json PageScans::rankParagraphs(EmbeddingEngine& engine, const std::string& text, const std::string& goal, int64_t topK,
                               const Text& container, const PageIdentity& page) {
  std::vector<std::string> paragraphs = base::splitParagraphs(text);
  if (paragraphs.empty()) return readToResult(text, page);
  std::optional<std::vector<std::pair<size_t, float>>> scored;
  if (engine.ready()) {
    scored = meaningScores(engine, paragraphs, goal);
    if (!scored) return readToResult(text, page);
  } else {
    scored = wordScores(paragraphs, goal);
    if (scored->empty()) {
      json whole = readToResult(text, page);
      if (!whole.contains("error")) whole["hint"] = std::string(kNoWordMatchHint);
      return whole;
    }
  }
  // The stable sort keeps equal scores in page order, so the cut at k below favours earlier
  // paragraphs.
  std::stable_sort(scored->begin(), scored->end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  // Clamped while still signed: a negative topK cast first would become a huge count.
  auto k = static_cast<size_t>(std::clamp<int64_t>(topK, 1, kMostRanked));
  json entries = json::array();
  for (size_t n = 0; n < scored->size() && n < k; ++n) {
    auto [position, value] = (*scored)[n];
    char score[32];
    std::snprintf(score, sizeof score, "%.3f", static_cast<double>(value));
    entries.push_back(json{{"text", paragraphs[position]}, {"score", score}, {"position", position}});
  }
  json result{{"status", "ranked"},       {"goal", goal},          {"paragraphs", std::move(entries)},
              {"total_paragraphs", paragraphs.size()}, {"url", page.url}, {"title", page.title},
              {"source", "cdp"}};
  if (container) result["container"] = *container;
  if (!engine.ready()) result["hint"] = std::string(kWordRankingHint);
  return result;
}

// Returns an empty path when there is no private folder, which the caller must check before
// writing.
std::filesystem::path PageScans::contentFilePath(const std::string& pageUrl) {
  std::filesystem::path folder = base::privateTempDir();
  if (folder.empty()) return {};
  return folder / "vexa" / ("content_" + base::graphemePrefix(lastPathPiece(pageUrl), kSlugLength) + ".txt");
}

// The length counts graphemes, not bytes, so accented letters weigh the same as plain ones against
// the limit.
json PageScans::readToResult(const std::string& text, const PageIdentity& page) {
  size_t length = base::graphemeCount(text);
  json result{{"status", "read"}, {"url", page.url}, {"title", page.title}, {"length", length}, {"source", "cdp"}};
  if (length <= kInlineContentLimit) {
    result["text"] = text;
    return result;
  }
  // A result must never name a file that is not there.
  std::filesystem::path path = contentFilePath(page.url);
  if (path.empty()) return json{{"error", "No private temporary folder for the page's text"}};
  // Errors here are dropped because the write below fails, and is reported, if the folder is
  // unusable.
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ignored);
  if (auto written = base::writeFileAtomically(path, text, 0600); !written)
    return json{{"error", "Could not write the page's text to " + path.string() + ": " + written.error()}};
  result["file"] = path.string();
  return result;
}

json PageScans::content(EmbeddingEngine& engine, const Text& container, int64_t timeoutMs, const Text& url,
                        const Text& title, const Text& goal, int64_t topK) {
  if (nonEmpty(url) || nonEmpty(title)) return contentOfTarget(engine, container, timeoutMs, url, title, goal, topK);
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  Reading reading = readContentText(*client, container, timeoutMs);
  PageIdentity page = link_.currentPage();
  return readingResult(engine, reading, container, goal, topK, page);
}

// Expects patterns already in lower case; only the target's fields are lowered here. Both patterns
// must hold, and an empty one holds for every target.
bool PageScans::pageTargetMatches(const json& target, const Text& urlPattern, const Text& titlePattern) {
  if (!urlPattern && !titlePattern) return false;
  auto holds = [&](const char* key, const Text& pattern) {
    if (!nonEmpty(pattern)) return true;
    return base::unicodeLower(base::textField(target, key).value_or("")).find(*pattern) != std::string::npos;
  };
  return holds("url", urlPattern) && holds("title", titlePattern);
}

json PageScans::contentOfTarget(EmbeddingEngine& engine, const Text& container, int64_t timeoutMs, const Text& url,
                                const Text& title, const Text& goal, int64_t topK) {
  if (!link_.launcher.isRunning()) return json{{"error", "CDP Chrome not running"}};
  auto lowered = [](const Text& pattern) -> Text {
    return pattern ? Text(base::unicodeLower(*pattern)) : std::nullopt;
  };
  Text urlPattern = lowered(url), titlePattern = lowered(title);
  std::optional<json> match;
  for (const auto& target : link_.launcher.targets()) {
    // Service workers and other targets have URLs as well, so they are skipped before matching.
    if (base::textField(target, "type") != "page") continue;
    if (pageTargetMatches(target, urlPattern, titlePattern)) {
      match = target;
      break;
    }
  }
  // No match and a match without an id end in the same error.
  std::string targetId = match ? base::textField(*match, "id").value_or("") : "";
  if (targetId.empty()) {
    std::vector<std::string> hints;
    if (url) hints.push_back(quotedHint("url", *url));
    if (title) hints.push_back(quotedHint("title", *title));
    std::string joined;
    for (const auto& hint : hints) joined += (joined.empty() ? "" : " ") + hint;
    return json{{"error", "No page target matching " + joined}};
  }
  // A connection of its own: the session's tab, connection and page record stay as they are.
  auto connected = link_.launcher.connectToTarget(targetId);
  if (!connected) return json{{"error", "Failed to attach to matched target"}};
  std::shared_ptr<CDPClient> other = *connected;
  Reading reading = readContentText(*other, container, timeoutMs);
  // The text is already held in reading, so the connection can close before the answer is built.
  other->disconnect();
  // Identity comes from the target's entry in the list, since the session's page record describes
  // a different tab.
  PageIdentity page{base::textField(*match, "url").value_or(""), base::textField(*match, "title").value_or("")};
  return readingResult(engine, reading, container, goal, topK, page);
}

}  // namespace vexa
