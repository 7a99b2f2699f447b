/*
 * Turns an intent and its queries into one Markdown report. Once the request has been checked, the
 * intent embedded and the window opened, each query appends its records to one shared list in a
 * fixed order: the AI overview, pages read over HTTP, then pages the browser had to read. The set
 * of addresses already taken is shared too, so a later query does not take them again. At the end
 * the list is walked in that order and the earlier source wins: later repeats are dropped, and the
 * report stops at six sections.
 */
#include "research/research_pipeline.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <thread>

#include "base/error_result.h"
#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "research/content_cleaning.h"

namespace vexa::research {
namespace {

// With this cap a query asks for at most 15 results and selects at most 7 of them to read.
constexpr int64_t kMaxResultsCap = 5;
constexpr int64_t kDepthCap = 3;
constexpr size_t kMaxSections = 6;
// Compared with a strict greater-than, so a similarity of exactly 0.82f still counts as a
// different source.
constexpr float kDuplicateSimilarity = 0.82f;

using base::error;

// An integer member, capped; any other JSON type counts as absent.
int64_t cappedInteger(const json& arguments, const char* key, int64_t fallback, int64_t cap) {
  auto found = arguments.find(key);
  if (found == arguments.end()) return fallback;
  // This check must come before the integer one, which is true for unsigned numbers too. Capping
  // as uint64_t ahead of the cast keeps a huge value from turning negative: 2^63 with a cap of 5
  // gives 5.
  if (found->is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(found->get<uint64_t>(), cap));
  // There is no lower bound, so zero and negative numbers pass through; runQuery turns them into a
  // request for zero results.
  if (found->is_number_integer()) return std::min(found->get<int64_t>(), cap);
  return fallback;
}

// The queries when they are a non-empty list of texts, else the intent alone.
std::vector<std::string> queriesOf(const json& arguments, const std::string& intent) {
  auto found = arguments.find("queries");
  if (found == arguments.end() || !found->is_array() || found->empty()) return {intent};
  std::vector<std::string> queries;
  for (const auto& query : *found) {
    // One element that is not a text discards the whole list, including the texts before it.
    if (!query.is_string()) return {intent};
    queries.push_back(query.get<std::string>());
  }
  return queries;
}

std::string cut(const std::string& text, size_t characters) { return base::graphemePrefix(text, characters); }

std::string count(size_t n) { return std::to_string(n); }

// The shortest decimal that reads back as the same float.
std::string shortest(float value) {
  char text[32];
  // The shortest form of a float fits well within 32 characters, so the error code is not looked
  // at. to_chars writes no terminating zero, which is why the string is built up to the end
  // pointer.
  auto [end, failed] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

std::string field(const json& object, const char* key) { return base::textField(object, key).value_or(""); }

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : separator) + parts[i];
  return out;
}

}  // namespace

// The state of one request, local to run() and handed to runQuery by reference, so that a later
// query sees what earlier ones found.
struct ResearchPipeline::Run {
  std::string intent;
  Embedding intentEmbedding;
  std::vector<std::string> queries;
  int64_t maxResults = 3;
  int64_t depth = 1;
  std::vector<json> sources;
  // Addresses are compared as exact text and entered before the fetch, so one that failed is not
  // tried again by a later query.
  std::set<std::string> seen;
  std::string windowMarker;
};

std::function<bool(const std::string&)> ResearchPipeline::browserRequestGuard(const SearchEngine& search,
                                                                             AddressGuard guard) {
  if (guard.allowPrivate) return nullptr;
  auto origin = [](const std::string& url) -> std::optional<std::string> {
    auto parts = url::parse(url);
    if (!parts || !parts->scheme || !parts->host) return std::nullopt;
    return base::asciiLower(*parts->scheme) + "://" + base::asciiLower(*parts->host) + ":" + parts->port.value_or("");
  };
  // Everything is captured by value, so the returned function may outlive both arguments. The
  // origin of the results page is worked out once, here.
  return [guard = std::move(guard), results = origin(search.base), origin](const std::string& url) {
    // Without the test on results, a base that has no origin would match every URL that has none,
    // since two empty optionals compare equal.
    return (results && origin(url) == results) || guard.admitsURL(url);
  };
}

// The window and the engine are held by reference and must outlive the pipeline.
ResearchPipeline::ResearchPipeline(ResearchCoordinator& window, EmbeddingEngine& engine, SearchEngine search,
                                   AddressGuard guard, ResearchWaits waits)
    : window_(window), engine_(engine), search_(std::move(search)), guard_(std::move(guard)), waits_(waits) {}

json ResearchPipeline::run(const json& arguments) {
  Run run;
  run.intent = arguments.is_object() ? field(arguments, "intent") : "";
  if (run.intent.empty()) return error("research requires 'intent'");
  run.maxResults = cappedInteger(arguments, "max_results", 3, kMaxResultsCap);
  run.depth = cappedInteger(arguments, "depth", 1, kDepthCap);

  auto intentEmbedding = engine_.ready() ? engine_.embed(run.intent) : std::nullopt;
  // An engine that is ready but yields no embedding for this intent gets the same answer. These
  // checks come before the window is opened, so their returns leave nothing to close.
  if (!intentEmbedding) return error("embedding engine not ready \u2014 try again in a few seconds");
  run.intentEmbedding = std::move(*intentEmbedding);
  run.queries = queriesOf(arguments, run.intent);

  if (!window_.openWindow(static_cast<int>(run.queries.size()))) return error("failed to open incognito Chrome window");
  std::this_thread::sleep_for(waits_.afterOpen);
  run.windowMarker = window_.currentTabUrl().value_or(ResearchCoordinator::kFallbackMarker);
  Log::info(kTag, "Starting: '" + cut(run.intent, 60) + "' (" + count(run.queries.size()) + " queries, " +
                      std::to_string(run.maxResults) + "/query, depth=" + std::to_string(run.depth) + ")");

  for (size_t i = 0; i < run.queries.size(); ++i) runQuery(run, i);

  std::vector<std::string> sections;
  std::vector<Embedding> kept;
  for (const auto& source : run.sources) {
    // Sections are counted, not sources: an empty or repeated source takes up none of the six
    // places.
    if (sections.size() >= kMaxSections) break;
    std::string content = field(source, "content");
    if (content.empty()) continue;
    std::string title = field(source, "title");
    // The title and the first 300 characters stand for the whole source. If the engine gives no
    // embedding, the source is kept without a comparison, and later ones are not compared with it.
    if (auto embedding = engine_.embed(title + " " + cut(content, 300))) {
      bool repeats = std::any_of(kept.begin(), kept.end(), [&](const Embedding& other) {
        return EmbeddingEngine::dot(*embedding, other) > kDuplicateSimilarity;
      });
      if (repeats) {
        Log::info(kTag, "  Skipping duplicate source: " + cut(title, 50));
        continue;
      }
      kept.push_back(std::move(*embedding));
    }
    sections.push_back(title.empty() ? content : "# " + title + "\n\n" + content);
  }

  window_.closeWindow();
  std::string report = joined(sections, "\n\n---\n\n");
  Log::info(kTag, "Done: " + count(sections.size()) + " sources, " + count(base::graphemeCount(report)) +
                      " chars from " + count(run.queries.size()) + " queries");
  return json{{"content", report}};
}

void ResearchPipeline::runQuery(Run& run, size_t index) {
  const std::string& query = run.queries[index];
  Log::info(kTag, "Query " + count(index + 1) + "/" + count(run.queries.size()) + ": '" + cut(query, 60) + "'");
  // A query that cannot be embedded is ranked by the intent's meaning instead.
  Embedding queryEmbedding = engine_.embed(query).value_or(run.intentEmbedding);

  std::string tabMarker = index == 0 ? ResearchCoordinator::kFallbackMarker : "vexa-tab" + std::to_string(index);
  navigateTab(search_.resultsPageAddress(query), tabMarker);
  std::this_thread::sleep_for(waits_.afterSearch);

  if (auto overview = extractAIOverview()) {
    Log::info(kTag, "  AI Overview: " + count(base::graphemeCount(*overview)) + " chars");
    run.sources.push_back(json{{"title", "Google AI Overview: " + query},
                               {"url", "google-ai-overview"},
                               {"content", *overview},
                               {"fetch", "ai-overview"}});
  }

  // Three candidates are requested for each wanted result, so that the ranking has a choice. The
  // condition also avoids multiplying a very large negative number, which would overflow.
  auto results = extractSearchResults(run.maxResults > 0 ? 3 * run.maxResults : 0);
  if (results.empty()) {
    Log::info(kTag, "  No results for query " + count(index + 1));
    return;
  }

  std::vector<std::pair<json, float>> scored;
  for (auto& result : results) {
    auto embedding = engine_.embed(field(result, "title") + " " + field(result, "snippet"));
    // A result without an embedding gets a middling 0.5 and stays in the running.
    scored.emplace_back(std::move(result), embedding ? EmbeddingEngine::dot(*embedding, queryEmbedding) : 0.5f);
  }
  // The sort is stable, so results with equal scores keep the search engine's order.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Two spares are added for pages that turn out unreadable: 2 wanted results select up to 4. A
  // negative maximum does not get this far, as its empty result list has already returned.
  size_t selected = std::min<size_t>(scored.size(), static_cast<size_t>(run.maxResults + 2));
  Log::info(kTag, "  " + count(scored.size()) + " results \u2192 " + count(selected) +
                      " selected (top score: " + shortest(scored.front().second) + ")");

  std::vector<json> httpRecords;
  std::vector<std::string> fallback;
  for (size_t i = 0; i < selected; ++i) {
    auto address = base::textField(scored[i].first, "url");
    // An address already taken still uses up its selected place; no lower-ranked result moves up.
    if (!address || run.seen.contains(*address)) continue;
    run.seen.insert(*address);
    auto page = fetchHTTP(*address);
    if (!page) {
      fallback.push_back(*address);
      continue;
    }
    std::string cleaned = cleanContent(page->markdown, queryEmbedding, engine_);
    size_t characters = base::graphemeCount(cleaned);
    // The length is measured after cleaning, so a page made long by its menus and links can still
    // go to the browser.
    if (characters < kEnoughCleanText) {
      Log::info(kTag, "  HTTP thin (" + count(characters) + " chars), Chrome fallback: " + cut(*address, 60));
      fallback.push_back(*address);
      continue;
    }
    Log::info(kTag, "  HTTP: " + cut(*address, 60) + " (" + count(characters) + " chars)");
    httpRecords.push_back(json{{"title", page->title}, {"url", *address}, {"content", cleaned}, {"fetch", "http"}});
  }
  // HTTP pages go ahead of the browser's whatever their scores, which decides who survives as a
  // repeat or at the section limit.
  run.sources.insert(run.sources.end(), httpRecords.begin(), httpRecords.end());

  if (!fallback.empty()) {
    Log::info(kTag, "  Chrome batch: " + count(fallback.size()) + " pages");
    for (auto& page : fetchChromeBatch(fallback, queryEmbedding))
      run.sources.push_back(json{{"title", page.title},
                                 {"url", page.url},
                                 {"content", joined(page.paragraphs, "\n\n")},
                                 {"fetch", "chrome"}});
  }

  if (run.depth <= 1) return;
  // Records appended by this pass are not visited.
  size_t end = run.sources.size();
  size_t begin = end - std::min(end, selected);
  for (size_t r = begin; r < end; ++r) {
    json linkList = run.sources[r].value("links", json());
    if (!linkList.is_array()) continue;
    bool dictionariesOfTexts = std::all_of(linkList.begin(), linkList.end(), [](const json& link) {
      return link.is_object() && std::all_of(link.begin(), link.end(), [](const json& v) { return v.is_string(); });
    });
    if (!dictionariesOfTexts) continue;
    for (size_t l = 0; l < linkList.size() && l < 2; ++l) {
      auto address = base::textField(linkList[l], "url");
      if (!address || run.seen.contains(*address)) continue;
      run.seen.insert(*address);
      Log::info(kTag, "    Deep: " + cut(*address, 60));
      auto page = fetchPage(*address, run.windowMarker, queryEmbedding);
      if (!page.paragraphs.empty())
        run.sources.push_back(
            json{{"title", page.title}, {"url", page.url}, {"content", joined(page.paragraphs, "\n\n")}});
    }
  }
}

}  // namespace vexa::research
