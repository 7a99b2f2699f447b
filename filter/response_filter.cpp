/*
 * Turns a raw scan response into the short answer for the agent: page context, suggestions,
 * matched intent and, when they apply, a hint and a form recipe. Both public filter calls end in
 * filterScanResponseCore, which picks the page or native list, narrows it by element kind and then
 * ranks it by words or, with the engine ready, by embeddings. On the engine's path the labels must
 * be cached before the ranking, because the ranking reads the engine's table and not the list of
 * labels. The helpers below cut the context phrase, derive the verb, shrink elements to
 * suggestions and read the top score back for the hint. The filter holds only its services, so
 * state that outlasts a call is theirs.
 */
#include "filter/response_filter.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string>

#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "embedding/vexa_catalog.h"
#include "filter/candidate_label.h"
#include "filter/element_fields.h"
#include "filter/form_recipe.h"
#include "filter/intent_words.h"
#include "filter/scan_dump.h"
#include "filter/trace_timer.h"

namespace vexa::ResponseFilter {
namespace {

using filter::textField;

constexpr std::array<std::string_view, 8> kDiagnosticKeys{
    "class_candidates", "class_landmarks", "containers", "landmarks",
    "ui_libraries",     "library_playbook", "detected_widgets", "page_fingerprint"};

// This mark contains kDash, which is why purposeCut has to look for it first.
constexpr std::string_view kOnPage = " \u2014 on page ";
constexpr std::string_view kDash = " \u2014 ";

// An empty array passes, so callers that need elements test for emptiness themselves.
bool isArrayOfObjects(const json& value) {
  if (!value.is_array()) return false;
  for (const json& entry : value)
    if (!entry.is_object()) return false;
  return true;
}

// The pointer reaches into the object and holds only while that object lives unchanged. A key
// whose value is JSON null is still found; null means no such key or no object at all.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Rounding here has an effect later, because topScore reads this text back: 0.8496 becomes "0.850"
// and then counts as confident at 0.85.
std::string threeDecimals(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string contentAdvice(std::string_view searchPhrase) {
  return "If this page is content-heavy (search results, articles, product grid), call `web { action: \"content\", "
         "search_phrase: \"" +
         std::string(searchPhrase) +
         "\" }` for ranked paragraphs \u2014 then use the top paragraph's product/item name as `near_text` on "
         "`vision_click`.";
}

// Chooses among three texts: nothing found in a pool under 10, nothing found in a larger pool, and
// suggestions that are only doubtful. The small pool gets no advice on reading the page's content,
// since there the likelier cause is a page that has not finished loading or a wrong element kind.
std::string hintFor(const json& suggestions, size_t pool, float top, const std::string& poolText,
                    const std::string& context) {
  std::string advice = contentAdvice(contentSearchPhrase(context));
  if (suggestions.empty() && pool < 10)
    return "No tool cleared the confidence floor \u2014 " + poolText +
           ". Page may be under-hydrated, or the element class may not apply here. If the target is visible on "
           "screen, try `web vision_click { search_phrase: \"<visible label>\" }` (or add `dry_run: true` to "
           "discover its vexa_id without clicking). Otherwise wait and re-scan, try a different `element`, or "
           "`search_available_tools { query }`.";
  if (suggestions.empty())
    return "No tool cleared the confidence floor in a pool of " + poolText +
           ". If the target is visible on screen, the fastest recovery is `web vision_click { search_phrase: "
           "\"<visible label>\" }` \u2014 matches OCR text to a DOM element regardless of element-prefix or "
           "embedding-label mismatch (use `dry_run: true` to discover vexa_id without clicking, e.g. for an input "
           "you want to fill). Otherwise try a shorter 2-3 word purpose, a different `element`, or "
           "`search_available_tools { query }`. " +
           advice;
  return "No tool cleared the confident-match threshold (top " + threeDecimals(top) + " in a pool of " + poolText +
         "). Suggestions below may still be right \u2014 sanity-check them. If the visible label is unambiguous, "
         "`web vision_click { search_phrase: \"<label>\" }` is often a higher-precision route. " +
         advice;
}

// True for an empty list, so answer() checks for at least two suggestions before it relies on
// this.
bool everyToolFills(const json& suggestions) {
  for (const json& suggestion : suggestions) {
    const std::string* tool = textField(suggestion, "tool");
    if (!tool || !tool->starts_with("fill_")) return false;
  }
  return true;
}

// The page's context, the suggestions, what they were matched against and,
// for form fields only, the recipe that fills them in one call.
json answer(const json& response, const json& list, json suggestions, const std::string& phrase) {
  json out = dumpScanContext(response, list);
  // Decided before the suggestions are moved into the answer; from then on they are read from
  // there.
  bool recipe = suggestions.size() >= 2 && everyToolFills(suggestions);
  out["suggestions"] = std::move(suggestions);
  if (!phrase.empty()) out["matched_intent"] = phrase;
  if (recipe)
    if (auto built = buildFormRecipe(out["suggestions"], list)) out["recipe"] = *built;
  return out;
}

}  // namespace

// The functions capture the classifier and the catalogue by reference and the engine is kept as a
// pointer, so all three must outlive the services and each filter made from them.
Services servicesWith(EmbeddingEngine& engine, const DOMClassifierHost& classifier, VexaCatalog& catalog) {
  Services services;
  services.engine = &engine;
  services.classifier = &classifier;
  services.exemplarCenter = [&catalog](const std::string& key, const Embedding& query) -> std::optional<Embedding> {
    // A catalogue that is not ready gives no centre, and the ranking then has nothing to pull the
    // query toward.
    if (!catalog.isReady()) return std::nullopt;
    return catalog.exemplarCenter(key, query, 10);
  };
  services.queryIntent = [&classifier](std::string_view request, int64_t k) {
    return classifier.scoreQueryIntent(request, k);
  };
  return services;
}

// Works on a copy and removes the keys from the top level only; a response that is no object comes
// back as it is.
json stripDiagnostics(const json& response) {
  json out = response;
  if (out.is_object())
    for (std::string_view key : kDiagnosticKeys) out.erase(std::string(key));
  return out;
}

// "web button — Add to cart — on page 'Shop'" loses the page first and then the kind, which leaves
// "Add to cart". The order matters for a phrase without a kind: "buy — on page 'Shop'" would
// otherwise be cut at the page's own dash and leave "on page 'Shop'". The result is a view into
// the caller's text, which has to outlive it.
std::string_view purposeCut(std::string_view phrase) {
  if (auto at = phrase.find(kOnPage); at != std::string_view::npos) phrase = phrase.substr(0, at);
  if (auto at = phrase.find(kDash); at != std::string_view::npos) phrase.remove_prefix(at + kDash.size());
  return phrase;
}

// Looks up the element kind by the query's last word and then by the whole query, so "add to cart
// button" is a button and a kind of several words, such as "date picker", can still be found. A
// verb in the purpose beats the kind's own: a link meant to "turn on alerts" gives "toggle".
// Nothing comes back when neither names a verb.
std::optional<std::string> intentVerb(std::string_view lowerQuery, std::string_view phrase) {
  std::string t = base::unicodeLower(base::trimmedUnicodeWhiteSpace(lowerQuery));
  // A view into t, which therefore must stay unchanged until the lookups are done.
  std::string_view last = t;
  if (auto at = last.find_last_of(base::kWhiteSpace); at != std::string_view::npos) last.remove_prefix(at + 1);
  const WordMap& prefixes = elementKindPrefixes();
  std::optional<std::string_view> prefix;
  if (auto it = prefixes.find(last); it != prefixes.end())
    prefix = it->second;
  else if (auto whole = prefixes.find(t); whole != prefixes.end())
    prefix = whole->second;
  auto kindVerb = prefix ? verbForPrefix(*prefix) : std::nullopt;
  // Kept in a variable of its own because purposeCut returns a view into it.
  std::string lowerPhrase = base::unicodeLower(phrase);
  if (auto purposeVerb = verbFromWords(purposeCut(lowerPhrase))) return purposeVerb;
  return kindVerb;
}

std::string contentSearchPhrase(std::string_view context) {
  return std::string(base::trimmedUnicodeBlanks(purposeCut(context)));
}

// Relies on the suggestions being best first and reads only the first one. An empty list, a score
// that is no text and a text that is not wholly a number all give 0, which the hint treats as not
// confident.
float topScore(const json& suggestions) {
  if (!suggestions.is_array() || suggestions.empty()) return 0.0f;
  const std::string* score = textField(suggestions.front(), "score");
  if (!score) return 0.0f;
  float value = 0.0f;
  auto [end, failure] = std::from_chars(score->data(), score->data() + score->size(), value);
  if (failure != std::errc() || end != score->data() + score->size()) return 0.0f;
  return value;
}

// The kind's count is named only when it differs from the total, as in "12 tools of this class
// (340 total)". The set holds distinct names, so repeated names make it smaller than the number of
// elements.
std::string poolDescription(const std::optional<NameSet>& prefixAllowed, const json& list) {
  size_t total = list.is_array() ? list.size() : 0;
  if (prefixAllowed && prefixAllowed->size() != total)
    return std::to_string(prefixAllowed->size()) + " tools of this class (" + std::to_string(total) + " total)";
  return std::to_string(total) + " tools";
}

// Writes the scan dump each time it is called; answer() calls it once per answer.
json dumpScanContext(const json& response, const json& list) {
  json out = json::object();
  for (std::string_view key : {"url", "title", "app", "bundle_id", "window_title"})
    if (const json* value = member(response, key)) out[std::string(key)] = *value;
  writeScanDump(list, response);
  return out;
}

// Page tools come first, but an empty list or one with an entry that is no object falls through to
// the native elements. filterScanResponseCore differs: there an empty "tools" array still counts
// as the page's list and ends the filtering.
std::optional<json> elementList(const json& response) {
  for (std::string_view key : {"tools", "interactive_elements"})
    if (const json* list = member(response, key); list && !list->empty() && isArrayOfObjects(*list)) return *list;
  return std::nullopt;
}

// The prefixes keep a node id "7" and a tool named "7" apart. The label is taken even when empty,
// and an element with none of the three gets a fresh key on each call, so such a key cannot find
// the element again.
std::string elementKey(const json& element) {
  if (const std::string* id = textField(element, "ax_node_id"); id && !id->empty()) return "ax:" + *id;
  if (const std::string* tool = textField(element, "tool"); tool && !tool->empty()) return "tool:" + *tool;
  if (const std::string* label = textField(element, "label")) return *label;
  return base::uuidString();
}

json compactSuggestion(const json& element, const std::optional<std::string>& verb) {
  json out = json::object();
  // Takes the first key that exists, whatever its value, and keeps the value's type: a number
  // stays a number, and an empty label is not replaced by the title.
  auto copyFirst = [&](std::string_view to, std::initializer_list<std::string_view> from) {
    for (std::string_view key : from)
      if (const json* value = member(element, key)) {
        out[std::string(to)] = *value;
        return;
      }
  };
  copyFirst("ax_node_id", {"ax_node_id"});
  copyFirst("label", {"label", "title"});
  copyFirst("tool", {"name", "tool"});
  copyFirst("value", {"value"});
  copyFirst("vexa_id", {"vexa_id"});
  // Without a verb the list is copied whole. With one it shrinks to that verb, or is left out when
  // the element does not offer it: ["click","hover"] becomes ["click"] for "click" and disappears
  // for "type". One entry that is no text drops the list in either case.
  if (const json* can = member(element, "can"); can && can->is_array()) {
    bool allText = true;
    bool hasVerb = false;
    for (const json& entry : *can) {
      allText = allText && entry.is_string();
      hasVerb = hasVerb || (verb && entry.is_string() && entry.get_ref<const std::string&>() == *verb);
    }
    if (allText && !verb)
      out["can"] = *can;
    else if (allText && hasVerb)
      out["can"] = json::array({*verb});
  }
  return out;
}

// The one text serves both as the element kind and as the phrase to match; an absent query is the
// same as an empty one.
json Filter::filterScanResponse(const json& response, const std::optional<std::string>& query) const {
  std::string text = query.value_or("");
  return filterScanResponseCore(response, text, text);
}

json Filter::filterScanResponseWithContext(const json& response, const std::string& query,
                                           const std::string& context) const {
  return filterScanResponseCore(response, query, context);
}

json Filter::filterScanResponseCore(const json& response, const std::string& query, const std::string& context) const {
  // 1. Every return, the early ones too, says how long the filter took.
  filter::TraceTimer timer("filterScanResponseCore total ms=");

  // 2–3. Without elements only the diagnostics go; without the engine too,
  // unless the agent asked for something, which words can still find.
  bool modelReady = s_.engine && s_.engine->ready();
  std::string q(base::trimmedUnicodeBlanks(query));
  std::string c(base::trimmedUnicodeBlanks(context));
  // The context outranks the bare query, which is then used for the element kind and the verb. The
  // reference is bound to one of the two locals above, so neither may be changed from here on.
  const std::string& phrase = c.empty() ? q : c;
  if (!modelReady && phrase.empty()) return stripDiagnostics(response);
  const json* tools = member(response, "tools");
  // From here isWeb also decides whether names are read from "name" or from "tool". An empty
  // "tools" array makes it true, and the response then goes back without its diagnostics even if
  // native elements are present.
  bool isWeb = tools && isArrayOfObjects(*tools);
  const json* list = isWeb ? tools : member(response, "interactive_elements");
  if (!list || list->empty() || !isArrayOfObjects(*list)) return stripDiagnostics(response);
  std::string lowerQuery = base::unicodeLower(q);
  auto prefixAllowed = prefixAllowedSet(lowerQuery, *list, isWeb);
  if (!modelReady) {
    json suggestions = wordRankedSuggestions(phrase, *list, isWeb, prefixAllowed, intentVerb(lowerQuery, phrase));
    json out = answer(response, *list, std::move(suggestions), phrase);
    // The suggestions were moved into the answer, so they are looked up there.
    out["hint"] = wordRankingHint(out["suggestions"].empty());
    return out;
  }

  // 4. Classes too common on this page to tell its elements apart.
  WordSet dynamic = dynamicSkipSet(*list);
  WordSet skipSet = baseSkipClasses();
  skipSet.insert(dynamic.begin(), dynamic.end());
  if (!dynamic.empty()) {
    std::string members;
    for (const std::string& label : dynamic) members += (members.empty() ? "" : ",") + label;
    Log::info("filter-trace", "dynamic skipSet additions: " + members);
  }

  // 5–6. One line of text per element, the ones without any dropped.
  static const DOMClassifierHost noClassifier(std::vector<std::filesystem::path>{});
  const DOMClassifierHost& classifier = s_.classifier ? *s_.classifier : noClassifier;
  std::vector<EmbeddingEngine::NamedText> labels;
  size_t totalChars = 0;
  size_t maxChars = 0;
  for (const json& element : *list) {
    auto candidate = isWeb ? webCandidateLabel(element, skipSet, classifier)
                           : nativeCandidateLabel(element, skipSet, classifier);
    if (!candidate) continue;
    // Measured before the label is moved into the list below.
    size_t chars = base::graphemeCount(candidate->label);
    totalChars += chars;
    maxChars = std::max(maxChars, chars);
    labels.emplace_back(std::move(candidate->identifier), std::move(candidate->label));
  }
  Log::info("filter-trace", "elements=" + std::to_string(list->size()) + " labels=" + std::to_string(labels.size()) +
                                " totalLabelChars=" + std::to_string(totalChars) +
                                " maxLabelChars=" + std::to_string(maxChars));

  // 7–8. The pools: the element kind's prefix, then the words of the request.
  auto lexicalAllow = lexicalAllowSet(phrase, *list, isWeb, prefixAllowed, 30);
  // Shows an absent scope as -1, so that the log tells "no restriction" from an empty set, 0.
  auto sizeOf = [](const std::optional<NameSet>& set) { return set ? std::to_string(set->size()) : "-1"; };
  Log::info("filter-trace", "prefixAllowed=" + sizeOf(prefixAllowed) + " lexicalAllow=" + sizeOf(lexicalAllow));

  // 9. The ranking reads the vectors from the engine's tool table.
  s_.engine->cacheToolEmbeddings(labels, lexicalAllow);

  // 10. The suggestions, each node once.
  json suggestions = json::array();
  if (!q.empty() || !c.empty()) {
    const std::string* url = textField(response, "url");
    // Only the prefix scope is passed on; the word scope did its part when the embeddings were
    // cached.
    Ranked ranked = rankIntent(lowerQuery, phrase, *list, isWeb, 3, prefixAllowed, url ? *url : "");
    auto verb = intentVerb(lowerQuery, phrase);
    std::set<std::string> seenNodes;
    for (const auto& [element, score] : ranked) {
      json suggestion = compactSuggestion(element, verb);
      suggestion["score"] = threeDecimals(score);
      if (const std::string* node = textField(suggestion, "ax_node_id"); node && !node->empty())
        if (!seenNodes.insert(*node).second) continue;
      suggestions.push_back(std::move(suggestion));
    }
  }

  // 11–13, 17.
  json out = answer(response, *list, std::move(suggestions), phrase);

  // 14–16. A hint when nothing was found, or when a large pool left only
  // doubtful matches.
  const json& kept = out["suggestions"];
  float top = topScore(kept);
  bool confident = top >= 0.85f;
  // The pool is the named kind when there is one, so 12 buttons among 340 tools count as 12 and
  // doubtful matches among them bring no hint.
  size_t pool = prefixAllowed ? prefixAllowed->size() : list->size();
  if (kept.empty() || (pool >= 100 && !confident))
    out["hint"] = hintFor(kept, pool, top, poolDescription(prefixAllowed, *list), context);
  return out;
}

}  // namespace vexa::ResponseFilter
