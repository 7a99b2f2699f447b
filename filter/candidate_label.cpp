/*
 * Builds the text by which a scanned tool or element is matched, and pairs it with the name that
 * identifies it. The web and native builders each check their required fields, choose a base text
 * and have it worded with the type or role. Both then pass it to appendClassPhrase, which asks
 * cachedPrediction for the classifier's stored answer and adds a phrase if that answer qualifies.
 * Nothing here runs the classifier or keeps results of its own.
 */
#include "filter/candidate_label.h"

#include <algorithm>

#include "base/regex.h"
#include "filter/element_fields.h"
#include "filter/label_builder.h"

namespace vexa::ResponseFilter {
namespace {

using filter::textField;
using filter::textOrEmpty;

// Treats an empty text like a missing one, so callers move on to their next source.
const std::string* nonEmptyText(const json& element, std::string_view key) {
  const std::string* text = textField(element, key);
  return text && !text->empty() ? text : nullptr;
}

// Drops one leading verb, matched with its case, and every double quote: Click "Buy now" becomes
// Buy now, while "click ..." keeps its verb.
std::string descriptionWithoutVerb(const std::string& description) {
  static const base::Regex leadingVerb =
      base::Regex::compile("^(Click |Navigate to |Fill |Toggle |Select from )").value();
  std::string text = leadingVerb.replaceAll(description, "");
  std::erase(text, '"');
  return text;
}

}  // namespace

std::optional<DOMClassifierHost::Prediction> cachedPrediction(const json& element,
                                                              const DOMClassifierHost& classifier) {
  if (const std::string* node = nonEmptyText(element, "ax_node_id"))
    if (auto prediction = classifier.predictionForFeature(*node)) return prediction;
  // A tool name without a prediction ends the search: "tool" names the same element.
  if (const std::string* name = nonEmptyText(element, "name")) return classifier.predictionForTool(*name);
  if (const std::string* tool = nonEmptyText(element, "tool")) return classifier.predictionForTool(*tool);
  return std::nullopt;
}

std::optional<Candidate> webCandidateLabel(const json& tool, const WordSet& skipSet,
                                           const DOMClassifierHost& classifier) {
  const std::string* name = textField(tool, "name");
  if (!name) return std::nullopt;
  std::string text;
  if (const std::string* signature = nonEmptyText(tool, "signature")) {
    text = *signature;
  } else {
    // Required even when "label" supplies the text: without a signature, a tool lacking a
    // description is no candidate.
    const std::string* description = textField(tool, "description");
    if (!description) return std::nullopt;
    const std::string* label = textField(tool, "label");
    std::string base = label ? *label : descriptionWithoutVerb(*description);
    text = LabelBuilder::kindPhrase(base, textOrEmpty(tool, "type"));
  }
  return Candidate{*name, appendClassPhrase(std::move(text), tool, skipSet, classifier)};
}

std::optional<Candidate> nativeCandidateLabel(const json& element, const WordSet& skipSet,
                                              const DOMClassifierHost& classifier) {
  const std::string* tool = textField(element, "tool");
  const std::string* title = textField(element, "title");
  if (!tool || !title) return std::nullopt;
  std::string text = LabelBuilder::rolePhrase(*title, textOrEmpty(element, "role"));
  return Candidate{*tool, appendClassPhrase(std::move(text), element, skipSet, classifier)};
}

std::string appendClassPhrase(std::string text, const json& element, const WordSet& skipSet,
                              const DOMClassifierHost& classifier) {
  auto prediction = cachedPrediction(element, classifier);
  // Only a confidence below the minimum is refused; one equal to it still counts.
  if (!prediction || prediction->confidence < DOMClassifierHost::minConfidence) return text;
  // The skip set holds raw class names, so this has to come before the class is put into words.
  if (skipSet.contains(prediction->label)) return text;
  std::string phrase;
  if (auto known = actionClassPhrases().find(prediction->label); known != actionClassPhrases().end()) {
    phrase = known->second;
  } else {
    // A class without a phrase of its own is still readable: "size_swatch_picker" becomes "size
    // swatch picker".
    phrase = prediction->label;
    std::replace(phrase.begin(), phrase.end(), '_', ' ');
  }
  return text + " \u00B7 " + phrase;
}

}  // namespace vexa::ResponseFilter
