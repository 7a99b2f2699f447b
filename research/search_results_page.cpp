// The results page of the search engine: its address, loading it into a
// tab of the research window, and reading its AI overview and its results.
#include <algorithm>

#include "base/regex.h"
#include "base/text.h"
#include "base/url.h"
#include "research/page_scripts.h"
#include "research/research_pipeline.h"

namespace vexa::research {

SearchEngine SearchEngine::at(const std::string& base) {
  SearchEngine engine;
  engine.base = base;
  auto parts = url::parse(base);
  engine.domain = parts && parts->host ? *parts->host : base;
  return engine;
}

std::string SearchEngine::resultsPageAddress(const std::string& query) const {
  // Every character but the unreserved ones escaped: "&", "=", "+" and "#"
  // stay inside the one value.
  return base + (base.find('?') == std::string::npos ? "?q=" : "&q=") + url::percentEncoded(query);
}

std::optional<std::string> scriptText(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  if (auto raw = base::textField(answer, "raw")) return raw;
  if (answer.size() == 1 && answer.contains("error")) return std::nullopt;
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ResearchPipeline::marker() const { return window_.currentTabUrl().value_or(search_.domain); }

void ResearchPipeline::navigateTab(const std::string& address, const std::string& marker) {
  auto tab = window_.loadInTab(address, marker);
  auto parts = url::parse(address);
  if (!parts || !parts->host) return;
  if (tab) window_.setCurrentTab(*parts->host, *tab);
  else window_.setCurrentTab(*parts->host);
}

std::optional<std::string> ResearchPipeline::extractAIOverview() {
  auto text = scriptText(window_.executeInTab(overviewScript(), marker()));
  if (!text || text->empty() || base::graphemeCount(*text) <= 100) return std::nullopt;
  // Source chips: a site name, a plus sign and a count, on a line of their own.
  static const auto chips = base::Regex::compile("(?m)^\\w[\\w\\s]*\\+\\d+$");
  std::string overview = chips ? chips->replaceAll(*text, "") : *text;
  if (overview.ends_with("Show all")) overview.resize(overview.size() - 8);
  return std::string(base::trimmedUnicodeWhiteSpace(overview));
}

std::vector<json> ResearchPipeline::extractSearchResults(int64_t limit) {
  auto text = scriptText(window_.executeInTab(resultsScript(std::max<int64_t>(limit, 0), search_.domain, search_.youtubeDomain), marker()));
  if (!text) return {};
  auto parsed = base::parseJson(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<json> results;
  for (const auto& entry : *parsed) {
    if (!entry.is_object()) return {};
    for (const auto& [key, value] : entry.items())
      if (!value.is_string()) return {};
    results.push_back(entry);
  }
  return results;
}

}  // namespace vexa::research
