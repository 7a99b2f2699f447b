#pragma once
// The one line of text by which a scan's tool is matched against a query:
// its most descriptive field, its kind or role in words, and the
// classifier's class after " · " when the classifier was confident.
#include <optional>
#include <string>

#include "base/json.h"
#include "filter/dom_classifier_host.h"
#include "filter/scan_vocabulary.h"

namespace vexa::ResponseFilter {

struct Candidate {
  std::string identifier;
  std::string label;
};

// A page scan's tool: needs a "name", and a signature or a description.
std::optional<Candidate> webCandidateLabel(const json& tool, const WordSet& skipSet,
                                           const DOMClassifierHost& classifier);
// An accessibility scan's element: needs a "tool" and a "title".
std::optional<Candidate> nativeCandidateLabel(const json& element, const WordSet& skipSet,
                                              const DOMClassifierHost& classifier);
// What the classifier last said of the element: by its accessibility node,
// else by its "name", else by its "tool".
std::optional<DOMClassifierHost::Prediction> cachedPrediction(const json& element, const DOMClassifierHost& classifier);
std::string appendClassPhrase(std::string text, const json& element, const WordSet& skipSet,
                              const DOMClassifierHost& classifier);

}  // namespace vexa::ResponseFilter
