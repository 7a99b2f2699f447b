/*
 * Ranks the tools that a query may mean and answers with the best of them as JSON. Candidates come
 * from the browser page's scan, or from the session's scan when the page yields none, and the
 * tools of extensions join either. All are brought to one shape, filtered, and scored by shared
 * words, verb and container matches and an intent bonus, with embedding similarity added when the
 * engine is ready. The vectors are looked up by candidate name in the table that this search's own
 * caching call returned. The answer also tells how far to trust the ranking and how to refine the
 * query.
 */
#include "assist/tool_search_engine.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "ax/session_manager.h"
#include "base/text.h"
#include "browser/cdp_bridge.h"
#include "extensions/extension_manager.h"
#include "filter/label_builder.h"
#include "platform/chrome_family.h"

namespace vexa {
namespace {

using SearchCandidate = ToolSearchEngine::SearchCandidate;

// A best score under this is still answered, but marked as a weak match with a hint to rephrase.
constexpr float kWeakMatchBelow = 0.5f;
constexpr std::int64_t kMaxResults = 20;

// The query words that ask for each action type.
const std::map<std::string, std::set<std::string>>& verbTable() {
  // The keys are values that toolTypeOf returns. A candidate of a type without a row gains no verb
  // score from the query's words.
  static const std::map<std::string, std::set<std::string>> table = {
      {"fill", {"input", "field", "type", "enter", "search", "box"}},
      {"click", {"button", "click", "tap", "open", "submit", "continue"}},
      {"select", {"select", "dropdown", "choose", "option", "size"}},
      {"toggle", {"toggle", "switch", "checkbox", "enable"}},
      {"navigate", {"link", "go", "navigate", "page"}},
  };
  return table;
}

// One word of anyOf found in the query is enough to add all the phrases.
struct RolePhrases {
  std::vector<const char*> anyOf;
  std::vector<const char*> phrases;
};

// Phrases a query's words suggest, tried in this order.
const std::vector<RolePhrases>& rolePhraseRules() {
  static const std::vector<RolePhrases> rules = {
      {{"search"}, {"search input", "search box"}},
      {{"filter"}, {"filter dropdown", "filter checkbox"}},
      {{"menu"}, {"navigation menu"}},
      {{"submit", "checkout", "continue"}, {"primary action button"}},
  };
  return rules;
}

// An empty text is returned as a value, so callers that need some content must test for it
// themselves.
std::optional<std::string> textMember(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What a container filter is matched against: the container's id and label.
std::string containerText(const SearchCandidate& candidate) {
  return base::unicodeLower(candidate.containerId.value_or("") + " " + candidate.containerLabel.value_or(""));
}

// Matches any part of the text regardless of case. An empty filter would match everything, which
// is why callers test for that first.
bool inContainer(const SearchCandidate& candidate, const std::string& filter) {
  return contains(containerText(candidate), base::unicodeLower(filter));
}

std::string formatted(const char* format, float value) {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<double>(value));
  return text;
}

// A page that changed since its last scan is scanned again, so that the tool
// map read next is the live page's; the summary itself is not needed.
void rescanIfStale(CDPBridge& bridge) {
  if (!bridge.pageScans().isToolPoolFresh()) bridge.pageScans().pageSummary();
}

// The browser's page tools answer unless a native application is the target
// and no browser is in use.
bool pageToolsApply(SessionManager& session, CDPBridge& chrome) {
  auto target = session.targetAppSnapshot();
  if (!target) return true;
  const auto& id = target->bundleIdentifier;
  if (id && (*id == "com.apple.Safari" || platform::isChromeFamily(*id))) return true;
  // Even with another application as the target, any one sign of a browser in use lets the page
  // answer.
  return session.chromeSessionActiveSnapshot() || session.safariTabURLSnapshot().has_value() ||
         chrome.tabs().isConnected();
}

}  // namespace

// The order of the tests decides: "click_menu" is a click because its prefix is tried before the
// word "menu". Text that fits no test is returned in lower case and acts as a type of its own,
// which a filter can match only by the same word.
std::string ToolSearchEngine::toolTypeOf(const std::optional<std::string>& source) {
  if (!source || source->empty()) return "unknown";
  std::string s = base::unicodeLower(*source);
  if (s.starts_with("click_") || s == "button") return "click";
  if (s.starts_with("fill_") || contains(s, "text") || contains(s, "field")) return "fill";
  if (s.starts_with("select_") || contains(s, "dropdown") || contains(s, "popupbutton") || contains(s, "menu"))
    return "select";
  if (s.starts_with("toggle_") || contains(s, "checkbox") || contains(s, "switch")) return "toggle";
  if (s.starts_with("navigate_") || s == "link") return "navigate";
  return s;
}

// Words of a single character are dropped as too common to tell tools apart. Outside ASCII the
// length is counted in visible characters, since one "é" takes two bytes and would otherwise pass
// as two.
std::vector<std::string> ToolSearchEngine::tokenize(std::string_view text) {
  std::string lower = base::unicodeLower(text);
  std::vector<std::string> words;
  for (std::string_view run : base::alphanumericRuns(lower)) {
    // A run of ASCII letters and digits has one character per byte.
    bool ascii = std::all_of(run.begin(), run.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if ((ascii ? run.size() : base::graphemeCount(run)) >= 2) words.emplace_back(run);
  }
  return words;
}

// The query itself comes first and a phrase already present is not added again: "search box" gives
// "search box" and "search input". Words are looked for as parts of the text, so "research" brings
// in the search phrases too.
std::vector<std::string> ToolSearchEngine::queryVariants(const std::string& query) {
  std::vector<std::string> variants = {query};
  std::string lower = base::unicodeLower(query);
  for (const auto& rule : rolePhraseRules()) {
    bool applies = std::any_of(rule.anyOf.begin(), rule.anyOf.end(), [&](const char* word) { return contains(lower, word); });
    if (!applies) continue;
    for (const char* phrase : rule.phrases)
      if (std::find(variants.begin(), variants.end(), phrase) == variants.end()) variants.emplace_back(phrase);
  }
  return variants;
}

ToolSearchEngine::ToolVectors ToolSearchEngine::candidateEmbeddings(const std::vector<SearchCandidate>& candidates) {
  // Without an engine the map is empty, so every similarity stays at zero.
  if (!engine_.ready()) return {};
  std::vector<EmbeddingEngine::NamedText> labels;
  labels.reserve(candidates.size());
  for (const auto& candidate : candidates) labels.emplace_back(candidate.name, candidate.label);
  // The table this call installed: another search may install its own before
  // this one scores.
  return engine_.cacheToolEmbeddings(labels);
}

// The share of query words that the candidate's texts contain as whole words. If two of the three
// words in "save my file" are found, the result is 2/3; a word repeated in the query counts each
// time. A query without usable words gives 0, which also avoids a division by zero.
float ToolSearchEngine::keywordOverlap(const std::vector<std::string>& queryWords, const SearchCandidate& candidate) {
  if (queryWords.empty()) return 0.0f;
  auto words = tokenize(candidate.label + " " + candidate.description + " " + candidate.name + " " +
                        candidate.containerLabel.value_or(""));
  std::set<std::string> known(words.begin(), words.end());
  auto found = std::count_if(queryWords.begin(), queryWords.end(), [&](const auto& word) { return known.count(word) > 0; });
  return static_cast<float>(found) / static_cast<float>(queryWords.size());
}

// A type filter, when given, takes the place of guessing from the query's words. Without one,
// "open cart" gives a click candidate the full point because "open" is in the click row. The
// container adds another point, but the sum is capped at 1, so matching both earns no more than
// matching one.
float ToolSearchEngine::verbMatch(const std::vector<std::string>& queryWords,
                                  const std::optional<std::string>& toolTypeFilter,
                                  const std::optional<std::string>& containerFilter, const SearchCandidate& candidate) {
  float typePart = 0.0f;
  if (toolTypeFilter) {
    // search has already normalised the filter, and toolTypeOf leaves its own type names such as
    // "click" and "fill" unchanged, so applying it again does no harm.
    if (!toolTypeFilter->empty() && candidate.toolType == toolTypeOf(*toolTypeFilter)) typePart = 1.0f;
  } else if (auto row = verbTable().find(candidate.toolType); row != verbTable().end()) {
    bool asked = std::any_of(queryWords.begin(), queryWords.end(), [&](const auto& word) { return row->second.count(word) > 0; });
    if (asked) typePart = 1.0f;
  }
  float containerPart = containerFilter && !containerFilter->empty() && inContainer(candidate, *containerFilter) ? 1.0f : 0.0f;
  return std::min(typePart + containerPart, 1.0f);
}

std::optional<ToolSearchEngine::ScoredCandidate> ToolSearchEngine::scoreCandidate(
    const SearchCandidate& candidate, const std::vector<std::string>& queryWords,
    const std::optional<std::string>& toolTypeFilter, const std::optional<std::string>& containerFilter,
    const ToolVectors& toolVectors, const std::vector<Embedding>& queryEmbeddings, float minScore,
    const std::string& query, bool semantic) {
  float overlap = keywordOverlap(queryWords, candidate);
  float verb = verbMatch(queryWords, toolTypeFilter, containerFilter, candidate);
  // The best match among the query's variants counts. Starting from zero means that a negative
  // product, or a candidate without a vector, adds nothing and takes nothing away.
  float similarity = 0.0f;
  if (auto vector = toolVectors.find(candidate.name); vector != toolVectors.end())
    for (const auto& queryVector : queryEmbeddings)
      similarity = std::max(similarity, EmbeddingEngine::dot(vector->second, queryVector));
  float context = LabelBuilder::intentSlotBonus(query, candidate.description);
  // With similarity 0.7, overlap 0.5, a verb match, a container label and no bonus, the first form
  // gives 0.42 + 0.1 + 0.1 + 0.1 = 0.72. Without embeddings the same candidate gets 0.375 + 0.25 =
  // 0.625. The 0.1 for a container rewards having a label at all, not matching a filter.
  float score = semantic ? 0.6f * similarity + 0.2f * overlap + 0.1f * verb +
                               (candidate.containerLabel ? 0.1f : 0.0f) + context
                         : 0.75f * overlap + 0.25f * verb + context;
  // A score equal to the minimum is kept.
  if (score < minScore) return std::nullopt;
  return ScoredCandidate{candidate, score};
}

// A container without a textual label goes by its id, and one without an id is skipped, since
// elements refer to containers by id.
ToolSearchEngine::ContainerLabels ToolSearchEngine::containerLabels(const json& containers) {
  ContainerLabels labels;
  if (!containers.is_array()) return labels;
  for (const auto& container : containers) {
    auto id = textMember(container, "id");
    if (!id) continue;
    // Ids are unique within one scan; should one repeat, the first stays.
    labels.emplace(*id, textMember(container, "label").value_or(*id));
  }
  return labels;
}

std::optional<SearchCandidate> ToolSearchEngine::nativeCandidate(const json& element, const ContainerLabels& containers) {
  auto tool = textMember(element, "tool");
  auto title = textMember(element, "title");
  // The title may be empty, but both members must be texts, or the element is left out.
  if (!tool || !title) return std::nullopt;
  SearchCandidate candidate;
  candidate.name = *tool;
  candidate.description = *title;
  // A current value is shown after the title, so "Volume" with the value "40" reads "Volume (40)".
  if (auto value = textMember(element, "value"); value && !value->empty()) candidate.description += " (" + *value + ")";
  candidate.toolType = toolTypeOf(tool->empty() ? textMember(element, "role").value_or("") : *tool);
  candidate.label = LabelBuilder::label(element);
  candidate.containerId = textMember(element, "container");
  // An id that the scan does not explain is kept for the container filter, but adds no label and
  // so no container score.
  if (candidate.containerId)
    if (auto known = containers.find(*candidate.containerId); known != containers.end()) {
      candidate.label += " " + known->second;
      candidate.containerLabel = known->second;
    }
  auto enabled = element.find("enabled");
  // Only an explicit false disables a control; a missing or non-boolean member counts as enabled.
  candidate.enabled = enabled == element.end() || !enabled->is_boolean() || enabled->get<bool>();
  return candidate;
}

// The extension's id takes the place of a container, so a container filter can pick out one
// extension. The type is read from the upstream name, because toolTypeOf relies on how a name
// begins.
SearchCandidate ToolSearchEngine::extensionCandidate(const ImportedTool& tool) {
  return {tool.qualifiedName, tool.searchText(), tool.description, toolTypeOf(tool.upstreamName),
          std::nullopt,       tool.extensionId,  true};
}

std::vector<SearchCandidate> ToolSearchEngine::pageCandidates(CDPBridge& bridge) {
  // Map, elements and containers are fetched in one call and then joined: each tool to its element
  // by number, and each element to its container by id.
  auto [toolMap, elements, containers] = bridge.pageScans().scannedPage();
  auto labels = containerLabels(json(containers));
  std::vector<SearchCandidate> candidates;
  for (const auto& [name, tool] : toolMap) {
    // Another call's scan may have replaced the elements since the map was
    // written; a tool whose element is gone is left out.
    auto element = std::find_if(elements.begin(), elements.end(), [&](const json& e) {
      if (!e.is_object()) return false;
      auto id = e.find("id");
      return id != e.end() && id->is_number_integer() && id->get<std::int64_t>() == tool.elementId;
    });
    if (element == elements.end()) continue;
    SearchCandidate candidate;
    candidate.name = name;
    candidate.label = LabelBuilder::label(*element);
    candidate.description = textMember(*element, "label").value_or("");
    candidate.toolType = toolTypeOf(name);
    candidate.containerId = textMember(*element, "container");
    if (candidate.containerId)
      if (auto known = labels.find(*candidate.containerId); known != labels.end()) {
        candidate.label += " " + known->second;
        candidate.containerLabel = known->second;
      }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

bool ToolSearchEngine::passesFilters(const SearchCandidate& candidate, const std::optional<std::string>& toolTypeFilter,
                                     const std::optional<std::string>& containerFilter) {
  if (!candidate.enabled) return false;
  // The types are compared exactly, so the filter must already have been through toolTypeOf, as
  // search sees to.
  if (toolTypeFilter && candidate.toolType != *toolTypeFilter) return false;
  if (containerFilter && !containerFilter->empty() && !inContainer(candidate, *containerFilter)) return false;
  return true;
}

json ToolSearchEngine::search(const std::string& query, std::int64_t topK, const std::optional<std::string>& container,
                              const std::optional<std::string>& toolType, const std::optional<float>& minScore) {
  // Out-of-range requests are corrected, not refused: 0 or a negative number becomes 1, and 500
  // becomes 20.
  const auto k = static_cast<size_t>(std::clamp<std::int64_t>(topK, 1, kMaxResults));
  std::optional<std::string> typeFilter;
  // Normalising lets a caller name a control by its role, so "Button" filters for "click". An
  // empty type counts as no filter.
  if (toolType && !toolType->empty()) typeFilter = toolTypeOf(*toolType);
  // A container of blanks filters nothing but still counts as a filter given.
  std::optional<std::string> containerFilter;
  if (container) containerFilter = std::string(base::trimmedUnicodeBlanks(base::trimmed(*container)));

  std::vector<SearchCandidate> candidates;
  std::vector<std::string> sources;
  if (pageToolsApply(session_, chrome_)) {
    auto bridge = CDPBridge::current();
    if (bridge->isRunning()) {
      // Only a page that was scanned before is refreshed here; a search does not start the first
      // scan. The question is asked again below, so that candidates are read only if a scan is
      // still held afterwards.
      if (bridge->pageScans().hasScan()) rescanIfStale(*bridge);
      if (bridge->pageScans().hasScan()) {
        candidates = pageCandidates(*bridge);
        // Named as a source even if no candidate came of it. The session's scan is then read as
        // well, and the answer may list both.
        sources.emplace_back("cdp");
      }
    }
  }
  if (candidates.empty()) {
    json scan = session_.currentScanInfo();
    // One entry that is not an object makes the whole list count as empty, so the code below can
    // rely on objects alone.
    auto listOfObjects = [&](const char* key) {
      json list = scan.is_object() ? scan.value(key, json()) : json();
      bool ok = list.is_array() && std::all_of(list.begin(), list.end(), [](const json& e) { return e.is_object(); });
      return ok ? list : json::array();
    };
    json elements = listOfObjects("interactive_elements");
    auto labels = containerLabels(listOfObjects("containers"));
    for (const auto& element : elements)
      if (auto candidate = nativeCandidate(element, labels)) candidates.push_back(std::move(*candidate));
    if (!elements.empty()) sources.emplace_back("native");
  }
  // Added after the test for an empty list above, because extension tools alone would otherwise
  // keep the session's controls out of the search.
  auto imported = extensions_.importedTools();
  if (!imported.empty()) {
    for (const auto& tool : imported) candidates.push_back(extensionCandidate(tool));
    sources.emplace_back("extensions");
  }
  if (candidates.empty()) return json{{"error", "no tools available to search"}};

  // If every candidate is disabled the pool stays empty even after the fallback, and the answer
  // has no results, which differs from the error for having no tools at all.
  std::vector<SearchCandidate> pool;
  for (const auto& candidate : candidates)
    if (passesFilters(candidate, typeFilter, containerFilter)) pool.push_back(candidate);
  // Filters that keep nothing still shape the scores; the search goes on over
  // every enabled candidate.
  if (pool.empty())
    for (const auto& candidate : candidates)
      if (candidate.enabled) pool.push_back(candidate);

  auto queryWords = tokenize(query);
  auto variants = queryVariants(query);
  // Read once, so that the weights and the default minimum of this search belong together. Scores
  // without embeddings follow another formula and have a lower bar.
  const bool semantic = engine_.ready();
  const float minimum = minScore.value_or(semantic ? 0.35f : 0.25f);
  auto toolVectors = candidateEmbeddings(pool);
  std::vector<Embedding> queryEmbeddings;
  if (semantic)
    for (const auto& variant : variants)
      if (auto vector = engine_.embed(variant)) queryEmbeddings.push_back(std::move(*vector));

  std::vector<ScoredCandidate> kept;
  for (const auto& candidate : pool)
    if (auto scored = scoreCandidate(candidate, queryWords, typeFilter, containerFilter, toolVectors,
                                     queryEmbeddings, minimum, query, semantic))
      kept.push_back(std::move(*scored));
  // Equal scores are ordered by name, so the order does not depend on which source came first.
  std::sort(kept.begin(), kept.end(), [](const ScoredCandidate& a, const ScoredCandidate& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first.name < b.first.name;
  });

  const size_t shown = std::min(k, kept.size());
  json results = json::array();
  for (size_t i = 0; i < shown; ++i)
    results.push_back({{"tool", kept[i].first.name}, {"description", kept[i].first.description}});
  // has_more tells that further tools passed the minimum but were cut off by the limit.
  json answer = {{"query", query}, {"results", results}, {"has_more", shown < kept.size()}};
  if (!sources.empty()) answer["sources"] = sources;
  if (shown > 0) {
    float best = kept.front().second;
    answer["top_score"] = formatted("%.3f", best);
    if (best < kWeakMatchBelow) {
      answer["status"] = "weak_match";
      answer["match_hint"] = "Top result scored " + formatted("%.2f", best) + " (< " +
                             formatted("%.2f", kWeakMatchBelow) +
                             "). The page probably doesn't contain what you asked for. Try re-phrasing, scrolling "
                             "to load more, or checking `scan_file` directly.";
    }
  }
  // As the limit is at least 1, showing nothing means that no candidate reached the minimum. The
  // second hint looks at the number kept as well: one result shown out of ten kept is the caller's
  // own limit and gets no hint.
  if (shown == 0)
    answer["refine_hint"] = containerFilter || typeFilter
                                ? "Try broadening the query or removing filters."
                                : "Try a more specific query or add container/tool_type filters.";
  else if (shown <= 2 && kept.size() < 3)
    answer["refine_hint"] = "If this is too narrow, remove filters or lower min_score slightly.";
  // Clicking by selector needs a page, so the advice is given only when the page was one of the
  // sources.
  if (std::find(sources.begin(), sources.end(), "cdp") != sources.end())
    answer["fallback"] =
        "Can't find the right tool? Use `web { action: \"click_by_selector\", selector: \"CSS_SELECTOR\", text: "
        "\"visible text\" }` to click any element by CSS selector.";
  return answer;
}

}  // namespace vexa
