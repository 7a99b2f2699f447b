#pragma once
// One research request in one call: each query is searched in the private
// research window, the results closest in meaning to it are read (over HTTP
// where that gives enough text, else in the window), the relevant parts are
// kept, repeats are dropped, and one Markdown report comes back.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "embedding/embedding_engine.h"
#include "research/address_guard.h"
#include "research/research_coordinator.h"

namespace vexa::research {

// The search engine is configuration of the component, not a user setting.
struct SearchEngine {
  static constexpr const char* kStandardBase = "https://www.google.com/search";

  std::string base;    // the results page; "q" and the query follow
  std::string domain;  // the base's host: no result link points there; the default marker
  std::string youtubeDomain = "youtube.com";

  static SearchEngine at(const std::string& base);
  // The results page of a query, the query encoded as a form value.
  std::string resultsPageAddress(const std::string& query) const;
};

// The fixed pauses of a run, in which pages load and render.
struct ResearchWaits {
  std::chrono::milliseconds afterOpen{1000};
  std::chrono::milliseconds afterSearch{2000};
  std::chrono::milliseconds batchLoads{5000};  // at most, once per batch
};

struct HttpPage {
  std::string title;
  std::string markdown;
};

struct PageExtract {
  std::string title;
  std::string url;
  std::vector<std::string> paragraphs;  // best first
  json links = json::array();           // objects with "url" and "text"
};

class ResearchPipeline {
 public:
  static constexpr const char* kUserAgent =
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36";

  ResearchPipeline(ResearchCoordinator& window, EmbeddingEngine& engine,
                   SearchEngine search = SearchEngine::at(SearchEngine::kStandardBase), AddressGuard guard = {},
                   ResearchWaits waits = {});

  // What the research window's own requests are held to: the results page's
  // origin always, as the page the user configured; every other URL by the
  // guard. None for a guard that has opted out.
  static std::function<bool(const std::string& url)> browserRequestGuard(const SearchEngine& search,
                                                                         AddressGuard guard);

  // {"content": report} or {"error": text}; blocks for the whole run.
  json run(const json& arguments);

  // The results page.
  void navigateTab(const std::string& address, const std::string& marker);
  std::optional<std::string> extractAIOverview();
  // Objects with the texts "url", "title" and "snippet".
  std::vector<json> extractSearchResults(int64_t limit);

  // Reading pages.
  std::optional<HttpPage> fetchHTTP(const std::string& address);
  std::vector<PageExtract> fetchChromeBatch(const std::vector<std::string>& addresses, const Embedding& query);
  PageExtract fetchPage(const std::string& address, const std::string& fallbackMarker, const Embedding& query);
  PageExtract extractWithChrome(const std::string& url, const std::string& fallbackMarker, const Embedding& query);

 private:
  static constexpr const char* kTag = "auto-research";
  // Characters of cleaned text that make an HTTP page worth keeping.
  static constexpr size_t kEnoughCleanText = 200;

  struct Run;
  void runQuery(Run& run, size_t index);
  std::string marker() const;

  ResearchCoordinator& window_;
  EmbeddingEngine& engine_;
  SearchEngine search_;
  AddressGuard guard_;
  ResearchWaits waits_;
};

// A page script's answer as text: "raw", or the object it gave as JSON;
// none for an error.
std::optional<std::string> scriptText(const json& answer);

}  // namespace vexa::research
