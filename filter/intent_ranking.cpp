// Which of the tool table's names the agent means: the similarity of each
// cached label to the request, weighed by what the page says about the tool
// (its container, its label, what it can do, its class, whether it links
// back to the page shown), then cut strictly so that no answer means no
// confident match.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "base/vector_math.h"
#include "filter/element_fields.h"
#include "filter/intent_words.h"
#include "filter/response_filter.h"
#include "filter/trace_timer.h"

namespace vexa::ResponseFilter {
namespace {

using filter::TraceTimer;
using filter::textField;

// The format must take exactly one double. snprintf cuts a result longer than 47 characters
// instead of overrunning the buffer.
std::string fixed(double value, const char* format) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The lower case matters to the callers' word tests, which compare the result with lower-cased
// labels.
std::string intentPurpose(std::string_view text) { return std::string(purposeCut(base::unicodeLower(text))); }

// Noisy words are tested first, so a signature holding a word of both kinds gets 0.85 and not 1.1.
// The words are found as plain substrings, and the signature must already be lower-cased, as
// toolFacts does. An unknown container is neutral.
float containerFactor(const std::string& signature) {
  if (signature.empty()) return 1.0f;
  for (std::string_view word : noisyContainerWords())
    if (signature.find(word) != std::string::npos) return 0.85f;
  for (std::string_view word : actionContainerWords())
    if (signature.find(word) != std::string::npos) return 1.1f;
  return 1.0f;
}

// One shared token is enough, and it also counts inside a longer word of the purpose. A label that
// yields no tokens counts as not mentioned.
bool labelMentioned(std::string_view purpose, std::string_view label) {
  for (const std::string& token : contentTokens(label))
    if (purpose.find(token) != std::string_view::npos) return true;
  return false;
}

float boilerplateLabelFactor(std::string_view purpose, std::string_view label) {
  std::string lower = base::unicodeLower(base::trimmedUnicodeWhiteSpace(label));
  if (lower.empty()) return 1.0f;
  // The first matching pattern settles it: a boilerplate label is marked down to 0.75 unless the
  // request itself mentions one of its words.
  for (const base::Regex& pattern : boilerplateLabelPatterns())
    if (pattern.matchesAnywhere(lower)) return labelMentioned(purpose, lower) ? 1.0f : 0.75f;
  return 1.0f;
}

std::set<std::string, std::less<>> tokenSet(std::string_view lowerText) {
  std::set<std::string, std::less<>> tokens;
  for (std::string_view run : base::alphanumericRuns(lowerText)) tokens.emplace(run);
  return tokens;
}

// Compares whole words, unlike labelMentioned. For a pair such as open and close, a request with
// "open" against a label with "close" gives 0.65, in either direction. If one side holds both
// words of a pair, that pair says nothing and the next is tried. Only the label is lower-cased
// here, so the purpose must arrive in lower case.
float oppositeWordFactor(std::string_view purpose, std::string_view label) {
  auto q = tokenSet(purpose);
  auto w = tokenSet(base::unicodeLower(label));
  if (q.empty() || w.empty()) return 1.0f;
  for (const auto& [a, b] : oppositeWordPairs()) {
    if ((q.contains(a) && q.contains(b)) || (w.contains(a) && w.contains(b))) continue;
    if ((q.contains(a) && w.contains(b)) || (q.contains(b) && w.contains(a))) return 0.65f;
  }
  return 1.0f;
}

// What the ranking reads of a scan's tools, by name; the first of a name wins.
struct ToolFacts {
  std::string signature;
  std::string label;
  std::vector<std::string> can;
};

// The key that identifies a tool depends on the kind of scan: "name" for web, "tool" otherwise.
// firstTool uses the same choice and also takes the first match, so the facts and the returned
// element belong together.
std::map<std::string, ToolFacts, std::less<>> toolFacts(const json& tools, bool isWeb) {
  std::map<std::string, ToolFacts, std::less<>> facts;
  for (const json& tool : tools) {
    const std::string* name = textField(tool, isWeb ? "name" : "tool");
    // An element that is no object has no name either, so it is skipped here, before find is
    // called on it.
    if (!name || facts.contains(*name)) continue;
    ToolFacts fact;
    if (const std::string* signature = textField(tool, "signature")) fact.signature = base::unicodeLower(*signature);
    const std::string* label = textField(tool, "label");
    // The title stands in only when there is no label string; an empty label is kept as it is.
    if (!label) label = textField(tool, "title");
    if (label) fact.label = *label;
    // The conversion to strings would throw on another type, so a list with even one such entry is
    // ignored as a whole and the abilities stay empty, which later counts as unknown.
    if (auto can = tool.find("can"); can != tool.end() && can->is_array() &&
                                     std::all_of(can->begin(), can->end(), [](const json& v) { return v.is_string(); }))
      fact.can = can->get<std::vector<std::string>>();
    facts.emplace(*name, std::move(fact));
  }
  return facts;
}

// The pointer leads into tools and is valid only as long as that array is unchanged.
const json* firstTool(const json& tools, bool isWeb, const std::string& name) {
  for (const json& tool : tools)
    if (const std::string* identity = textField(tool, isWeb ? "name" : "tool"); identity && *identity == name)
      return &tool;
  return nullptr;
}

}  // namespace

// The bar is 0.7 for up to 3 candidates and 0.8 for up to 50, then falls by 0.05 for each tenfold:
// 500 give 0.75 and 5000 reach the floor of 0.7, which holds from there on.
float scoreCutoff(size_t n) {
  if (n <= 3) return 0.7f;
  if (n <= 50) return 0.8f;
  return static_cast<float>(std::max(0.7, 0.8 - 0.05 * std::log10(static_cast<double>(n) / 50.0)));
}

// Collects the words that say what the shown page is about: the last path segment and the values
// of the known query keys. An address that is empty or cannot be parsed gives no words, which
// switches off the self-link factor in rankIntent.
std::set<std::string> urlTokens(std::string_view address) {
  if (address.empty()) return {};
  auto parts = url::parse(address);
  if (!parts) return {};
  auto spaced = [](std::string text) {
    std::replace(text.begin(), text.end(), '+', ' ');
    return text;
  };
  std::vector<std::string> texts;
  // A view into parts, shortened without copying. Trailing slashes go first, so "/shop/shoes/"
  // yields "shoes" and not an empty segment.
  std::string_view path = parts->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!path.empty()) {
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The plus signs are replaced after percent-decoding, so an encoded %2B in the path ends up as
    // a space as well.
    if (!last.empty()) texts.push_back(spaced(url::percentDecoded(last)));
  }
  if (parts->query)
    for (const auto& item : url::queryItems(*parts->query))
      if (urlQueryKeys().contains(base::unicodeLower(item.name)) && item.value && !item.value->empty())
        texts.push_back(spaced(*item.value));
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : " ") + text;
  auto tokens = contentTokens(joined);
  // The set is sorted and free of duplicates, which std::includes in rankIntent relies on.
  return {tokens.begin(), tokens.end()};
}

// Candidates come from the engine's tool embeddings, not from the scan. A first pass finds
// container factors and a second the similarities; both must be complete before scoring, because
// shares over all candidates and the top similarity decide which factors apply. The result is
// empty without an engine, a tools array, a query vector or cached tools.
Ranked Filter::rankIntent(const std::string& query, const std::string& embedText, const json& tools, bool isWeb,
                          int limit, const std::optional<NameSet>& prefixAllowed, const std::string& url) const {
  TraceTimer timer("rankIntent total ms=");
  if (!s_.engine || !tools.is_array()) return {};
  // No set means no restriction, while an empty set lets no name through.
  auto inScope = [&](const std::string& name) { return !prefixAllowed || prefixAllowed->contains(name); };

  // The request's vector, pulled toward the catalogue's nearest exemplars.
  const std::string& text = embedText.empty() ? query : embedText;
  auto embedStarted = TraceTimer::Clock::now();
  auto embedded = s_.engine->embed(text);
  if (!embedded) return {};
  Log::info("filter-trace", "query embed ms=" + std::to_string(TraceTimer::elapsedMillis(embedStarted)) +
                                " queryChars=" + std::to_string(base::graphemeCount(text)));
  // Scaled to length 1, so the vector's own length does not enter the similarities and the fixed
  // cutoffs.
  Embedding queryVector = base::normalized(*embedded);
  auto pullStarted = TraceTimer::Clock::now();
  // A centre shorter than the query vector is ignored; of a longer one only the leading components
  // are used.
  if (s_.exemplarCenter)
    if (auto centre = s_.exemplarCenter(text, queryVector); centre && centre->size() >= queryVector.size()) {
      Log::info("filter-trace",
                "VexaCatalog.exemplarCenter ms=" + std::to_string(TraceTimer::elapsedMillis(pullStarted)));
      Embedding blend(queryVector.size());
      for (size_t i = 0; i < queryVector.size(); ++i) blend[i] = 0.7f * queryVector[i] + 0.3f * (*centre)[i];
      // A blend of two unit vectors is shorter than 1 unless they point the same way: at right
      // angles its length is about 0.76. Without scaling it back, the similarities would shrink
      // against the cutoff.
      queryVector = base::normalized(std::move(blend));
    }

  // Where each candidate sits; a page whose tools mostly sit alike
  // learns nothing from it.
  auto facts = toolFacts(tools, isWeb);
  // Null for a cached name that is not in this scan. The pointer leads into facts, which is not
  // changed after this.
  auto factOf = [&](const std::string& name) -> const ToolFacts* {
    auto it = facts.find(name);
    return it == facts.end() ? nullptr : &it->second;
  };
  std::map<std::string, float, std::less<>> containerFactors;
  size_t c1 = 0, boosted = 0, penalised = 0;
  for (const auto& [name, vector] : s_.engine->toolEmbeddings()) {
    if (!inScope(name)) continue;
    const ToolFacts* fact = factOf(name);
    float factor = containerFactor(fact ? fact->signature : "");
    containerFactors[name] = factor;
    ++c1;
    boosted += factor > 1.0f ? 1 : 0;
    penalised += factor < 1.0f ? 1 : 0;
  }
  double boostShare = c1 ? static_cast<double>(boosted) / static_cast<double>(c1) : 0.0;
  double penaltyShare = c1 ? static_cast<double>(penalised) / static_cast<double>(c1) : 0.0;
  // A factor shared by 40 percent or more no longer tells candidates apart. With five of them, two
  // boosted switch the boost off and one leaves it on; below three candidates the share is not
  // judged.
  bool boostsNeutral = c1 >= 3 && boostShare >= 0.4;
  bool penaltiesNeutral = c1 >= 3 && penaltyShare >= 0.4;

  // What the request wants, its verb and its classes.
  std::string purpose = intentPurpose(text);
  size_t qWords = contentTokens(purpose).size();
  auto verb = verbFromWords(purpose);
  // The prefix of the original query is tried only when the purpose yields no verb.
  if (!verb) verb = verbFromQueryPrefix(query);
  std::vector<DOMClassifierHost::Prediction> predictions;
  if (s_.queryIntent) predictions = s_.queryIntent(purpose, 5);
  // The guesses count only when the first is at least 0.85 and leads the third by 0.15 or more:
  // 0.90, 0.85, 0.70 passes, 0.90, 0.85, 0.80 does not. A close second is no obstacle, as both of
  // the first two become intent classes.
  bool gate = predictions.size() >= 3 && predictions[0].confidence >= 0.85f &&
              predictions[0].confidence - predictions[2].confidence >= 0.15f;
  std::vector<std::string> intentClasses;
  if (gate) intentClasses = {predictions[0].label, predictions[1].label};
  auto isIntentClass = [&](const std::string& label) {
    return std::find(intentClasses.begin(), intentClasses.end(), label) != intentClasses.end();
  };
  auto cachedPrediction = [&](const std::string& name) -> std::optional<DOMClassifierHost::Prediction> {
    return s_.classifier ? s_.classifier->predictionForTool(name) : std::nullopt;
  };

  // How near each candidate's vector lies to the request's.
  auto cache = s_.engine->toolEmbeddings();
  if (cache.empty()) return {};
  std::vector<std::pair<std::string, float>> similarities;
  // Starting at 0 means that the top never drops below 0, even when all similarities are negative.
  float topSimilarity = 0.0f;
  for (const auto& [name, vector] : cache) {
    if (!inScope(name)) continue;
    // A vector of another length was made by another model: no likeness.
    float sim = vector.size() == queryVector.size() ? base::dot(queryVector, vector) : 0.0f;
    similarities.emplace_back(name, sim);
    topSimilarity = std::max(topSimilarity, sim);
  }

  // A class that most candidates share boosts none of them.
  auto classEligible = [&](const std::string& name, float sim) {
    if (intentClasses.empty() || topSimilarity - sim > 0.05f) return false;
    auto prediction = cachedPrediction(name);
    return prediction && prediction->confidence >= DOMClassifierHost::minConfidence &&
           isIntentClass(prediction->label);
  };
  size_t c2 = similarities.size();
  size_t eligible = 0;
  for (const auto& [name, sim] : similarities) eligible += classEligible(name, sim) ? 1 : 0;
  double classShare = c2 ? static_cast<double>(eligible) / static_cast<double>(c2) : 0.0;
  // The same rule as for containers: with ten candidates, four eligible ones cancel the boost for
  // all.
  bool classBoostSuppressed = c2 >= 3 && classShare >= 0.4;

  // Each candidate's likeness weighed by its container, label, abilities, class and address.
  auto addressTokens = urlTokens(url);
  std::vector<std::pair<std::string, float>> scored;
  scored.reserve(c2);
  for (const auto& [name, sim] : similarities) {
    const ToolFacts* fact = factOf(name);
    // Without facts the reference binds to a temporary, whose life it extends to the end of the
    // loop body.
    const std::string& label = fact ? fact->label : std::string();

    float container = 1.0f;
    // A name that the container pass did not see keeps the neutral 1.
    if (auto it = containerFactors.find(name); it != containerFactors.end()) container = it->second;
    if ((container > 1.0f && boostsNeutral) || (container < 1.0f && penaltiesNeutral)) container = 1.0f;

    // Both label penalties can apply together: 0.75 times 0.65 is about 0.49.
    float labelFactor = fact ? boilerplateLabelFactor(purpose, label) * oppositeWordFactor(purpose, label) : 1.0f;

    float capability = 1.0f;
    // Judged only when the request has a verb and the tool lists its abilities; otherwise not
    // knowing costs nothing. A missing ability costs far more than a present one earns.
    if (verb && fact && !fact->can.empty())
      capability = std::find(fact->can.begin(), fact->can.end(), *verb) != fact->can.end() ? 1.05f : 0.8f;

    float shortLabel = 1.0f;
    // A short request against a label of at most two content words, with none of them shared, is
    // thin evidence, so the score is marked down a little.
    if (qWords <= 3 && !label.empty() && contentTokens(label).size() <= 2 && !labelMentioned(purpose, label))
      shortLabel = 0.88f;

    float classBoost = !classBoostSuppressed && classEligible(name, sim) ? 1.25f : 1.0f;

    float selfLink = 1.0f;
    // A navigation whose label holds all the words of the current address probably leads back to
    // the same page. At least two words are required, since a single one would be matched too
    // easily.
    if (addressTokens.size() >= 2 && name.starts_with("navigate_") && !label.empty()) {
      auto labelTokens = contentTokens(base::unicodeLower(label));
      std::set<std::string> own(labelTokens.begin(), labelTokens.end());
      if (std::includes(own.begin(), own.end(), addressTokens.begin(), addressTokens.end())) selfLink = 0.8f;
    }

    // The product can exceed 1: 0.8 in an action container with the class boost gives 0.8 × 1.1 ×
    // 1.25 = 1.1. A noisy container takes the same 0.8 down to 0.68, below even the lowest cutoff.
    float score = sim * container * labelFactor * capability * shortLabel * classBoost * selfLink;
    scored.emplace_back(name, score);
  }

  // Best first; the class guesses are logged beside the winner.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (!predictions.empty()) {
    std::string classes;
    for (const auto& prediction : predictions)
      classes += (classes.empty() ? "" : ",") + prediction.label + ":" + fixed(prediction.confidence, "%.2f");
    std::string winner = "winner=none";
    if (!scored.empty()) {
      // This is the top score before the cutoff, so the log can name a winner that is not
      // returned.
      const auto& [name, score] = scored.front();
      auto prediction = cachedPrediction(name);
      winner = "winner='" + name + "' score=" + fixed(score, "%.3f") + " class=" +
               (prediction ? prediction->label + ":" + fixed(prediction->confidence, "%.2f") : "unknown") +
               " inTop2=" + (prediction && isIntentClass(prediction->label) ? "true" : "false");
    }
    Log::info("class-probe", "query='" + purpose + "' gate=" + (gate ? "true" : "false") + " classes=[" + classes +
                                 "] " + winner);
  }

  // Only confident names, mapped back to this scan's elements; a name
  // of an earlier page keeps its place and is then left out.
  float cut = scoreCutoff(scored.size());
  // A limit of 0 or less still allows one result.
  size_t keep = static_cast<size_t>(std::max(1, limit));
  Ranked ranked;
  // The scores are in descending order, so the first one below the cut ends the loop. Names
  // without an element use up places, so fewer than the limit may come back.
  for (size_t i = 0; i < scored.size() && i < keep && scored[i].second >= cut; ++i)
    if (const json* tool = firstTool(tools, isWeb, scored[i].first)) ranked.emplace_back(*tool, scored[i].second);
  return ranked;
}

}  // namespace vexa::ResponseFilter
