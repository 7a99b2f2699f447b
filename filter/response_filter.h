#pragma once
// The last step of every scan on its way to the agent: the raw element list
// and the diagnostic material become at most three scored suggestions for
// what the agent asked, the intent that was matched, a hint when nothing is
// confident and a fill recipe for forms. Nothing is kept between calls; what
// lasts lives in the services it feeds (the embedding engine's tool table and
// the scan dump). It never fails and never reports an error.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "embedding/embedding_engine.h"
#include "filter/dom_classifier_host.h"
#include "filter/scan_filter.h"
#include "filter/scan_vocabulary.h"

namespace vexa {
class VexaCatalog;
}

namespace vexa::ResponseFilter {

using NameSet = std::set<std::string>;
// A scan element with its score, best first.
using Ranked = std::vector<std::pair<json, float>>;

// What the filter asks of the rest of the program; servicesWith() takes the
// process's own, tests stand fakes in.
struct Services {
  EmbeddingEngine* engine = nullptr;
  const DOMClassifierHost* classifier = nullptr;
  // The catalogue's exemplar centre near a unit query vector, or nothing
  // when the catalogue cannot answer.
  std::function<std::optional<Embedding>(const std::string& key, const Embedding& query)> exemplarCenter;
  // The classes a request most likely names, best first.
  std::function<std::vector<DOMClassifierHost::Prediction>(std::string_view request, int64_t k)> queryIntent;
};

class Filter final : public ScanFilter {
 public:
  explicit Filter(Services services) : s_(std::move(services)) {}

  json filterScanResponse(const json& response, const std::optional<std::string>& query) const override;
  json filterScanResponseWithContext(const json& response, const std::string& query,
                                     const std::string& context) const override;
  json filterScanResponseCore(const json& response, const std::string& query, const std::string& context) const;

  // The names the agent most likely means among the tool table's, mapped
  // back to the elements of `tools`; at most max(1, limit), each at or above
  // the cut-off for the number of candidates.
  Ranked rankIntent(const std::string& query, const std::string& embedText, const json& tools, bool isWeb,
                    int limit, const std::optional<NameSet>& prefixAllowed, const std::string& url) const;

  // The classes that label more than a quarter of the confidently classified
  // elements: on such a page their phrase no longer tells elements apart.
  WordSet dynamicSkipSet(const json& list) const;

  // The group listing of the "session" tool's "info".
  json listGroup(const json& scanInfo, const std::string& group) const;
  // Sessions leave nothing in the filter.
  void resetSession() const {}

 private:
  Services s_;
};

// The classifier and catalogue the filter is handed, with the engine it ranks with.
Services servicesWith(EmbeddingEngine& engine, const DOMClassifierHost& classifier, VexaCatalog& catalog);

// Without the eight keys meant for the system itself.
json stripDiagnostics(const json& response);
json compactSuggestion(const json& element, const std::optional<std::string>& verb);
std::optional<std::string> intentVerb(std::string_view lowerQuery, std::string_view phrase);
// The purpose of a context phrase, case kept: what an agent would search the
// page's text for.
std::string contentSearchPhrase(std::string_view context);
float topScore(const json& suggestions);
std::string poolDescription(const std::optional<NameSet>& prefixAllowed, const json& list);
// "url", "title", "app", "bundle_id" and "window_title" as the response has
// them; leaves the scan dump of the list on the way.
json dumpScanContext(const json& response, const json& list);
std::optional<json> elementList(const json& response);
std::string elementKey(const json& element);

// The text before the first " — on page ", then the text after its first
// " — ": what the agent wants, without the element kind or the page.
std::string_view purposeCut(std::string_view phrase);

// The tools of the element kind the query names, or nothing when it names none.
std::optional<NameSet> prefixAllowedSet(std::string_view lowerQuery, const json& list, bool isWeb);
// The `limit` tools sharing the most significant words with the phrase,
// widened to the prefix scope when that leaves fewer than five.
std::optional<NameSet> lexicalAllowSet(std::string_view phrase, const json& list, bool isWeb,
                                       const std::optional<NameSet>& prefixAllowed, size_t limit);

// An element's label, signature and tool name as one lower-cased text, the
// name's underscores read as blanks.
std::string elementSearchText(const json& element, bool isWeb);
// Without the model: at most three elements, of the kind the request names
// when any of that kind shares a word with the purpose, that share the most
// words with it; each scored by the share of the purpose's words it holds.
json wordRankedSuggestions(std::string_view phrase, const json& list, bool isWeb,
                           const std::optional<NameSet>& prefixAllowed, const std::optional<std::string>& verb);
// Says the answer was ranked by words, and what to try when nothing matched.
std::string wordRankingHint(bool nothingFound);

// The lowest score kept among n candidates.
float scoreCutoff(size_t n);
// The content words of the page address's last path piece and search query.
std::set<std::string> urlTokens(std::string_view url);

}  // namespace vexa::ResponseFilter
