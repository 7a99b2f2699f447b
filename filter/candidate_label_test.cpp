/*
 * Checks the candidate texts for web tools and native elements, first without predictions and then
 * with some placed straight into the classifier host. Injecting them by tool name or node id makes
 * label and confidence exact, so no model has to run. The tables cover the choice of base text,
 * the confidence floor, the skipped classes and the order in which predictions are looked up.
 */
#include "filter/candidate_label.h"

#include <gtest/gtest.h>

#include "filter/label_builder.h"

namespace vexa::ResponseFilter {
namespace {

// Keeps "no candidate" apart from an empty label. The default host has no predictions, so the text
// comes back without a class phrase.
std::optional<std::string> webLabel(const char* tool, const DOMClassifierHost& classifier = DOMClassifierHost()) {
  auto candidate = webCandidateLabel(json::parse(tool), baseSkipClasses(), classifier);
  if (!candidate) return std::nullopt;
  return candidate->label;
}

TEST(CandidateLabel, WebTextFromSignatureDescriptionOrLabel) {
  struct Case {
    const char* tool;
    std::optional<std::string> label;
  };
  // Only a verb at the very start goes: "Navigate to Home Click here" keeps its inner "Click". A
  // signature wins over everything and gets no kind word, while an empty one falls back to the
  // label. "Click " leaves an empty base, and the result is " button" with its space.
  const Case cases[] = {
      {R"({"name":"click_buy","description":"Click \"Buy now\"","type":"button"})", "Buy now button"},
      {R"({"name":"click_buy","description":"click \"Buy now\"","type":"button"})", "click Buy now button"},
      {R"({"name":"navigate_home","description":"Navigate to Home Click here","type":"link"})",
       "Home Click here link"},
      {R"({"name":"fill_q","signature":"fill_q(text) search box","description":"x","label":"Q"})",
       "fill_q(text) search box"},
      {R"({"name":"fill_q","signature":"","description":"Fill search","label":"Query","type":"input"})",
       "Query text input"},
      {R"({"name":"fill_q","signature":"","label":"Query"})", std::nullopt},
      {R"({"name":"fill_q","description":7,"label":"Query"})", std::nullopt},
      {R"({"label":"Buy","description":"Click Buy"})", std::nullopt},
      {R"({"name":"click_x","description":"Click ","type":"button"})", " button"},
  };
  for (const Case& c : cases) EXPECT_EQ(webLabel(c.tool), c.label) << c.tool;
}

TEST(CandidateLabel, NativeCandidates) {
  DOMClassifierHost none;
  auto candidate = nativeCandidateLabel(json::parse(R"({"tool":"fill_name","title":"Name","role":"textfield"})"),
                                        baseSkipClasses(), none);
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->identifier, "fill_name");
  EXPECT_EQ(candidate->label, "Name text input field");
  EXPECT_FALSE(nativeCandidateLabel(json::parse(R"({"tool":"fill_name","role":"textfield"})"), baseSkipClasses(), none));
  EXPECT_FALSE(nativeCandidateLabel(json::parse(R"({"title":"Name"})"), baseSkipClasses(), none));
}

TEST(CandidateLabel, ClassPhraseFromInjectedPredictions) {
  const char* tool = R"({"name":"click_add","description":"Click Add","type":"button"})";
  struct Case {
    const char* name;
    DOMClassifierHost::Prediction prediction;
    std::string label;
  };
  // The skipped class has confidence 0.99, so only the skip set can hold it back. The pair 0.6 and
  // 0.65 brackets the floor and shows that the floor itself passes.
  const Case cases[] = {
      {"confident class", {"cart_action", 0.9f}, "Add button \u00B7 add to cart"},
      {"skipped class", {"main_landmark", 0.99f}, "Add button"},
      {"below the floor", {"cart_action", 0.6f}, "Add button"},
      {"at the floor", {"cart_action", 0.65f}, "Add button \u00B7 add to cart"},
      {"unknown class", {"size_swatch_picker", 0.8f}, "Add button \u00B7 size swatch picker"},
  };
  for (const Case& c : cases) {
    DOMClassifierHost classifier;
    // The key has to equal the tool's "name", since the element carries no node id.
    classifier.replaceToolPredictions({{"click_add", c.prediction}});
    EXPECT_EQ(webLabel(tool, classifier), c.label) << c.name;
  }
}

TEST(CandidateLabel, PredictionLookupOrder) {
  DOMClassifierHost classifier;
  // Each source gives a different class, so the phrase in the result tells which lookup answered.
  classifier.replaceFeaturePredictions({{"41", {"buy_action", 0.9f}}});
  classifier.replaceToolPredictions({{"click_add", {"cart_action", 0.9f}}, {"click_ok", {"submit_action", 0.9f}}});
  struct Case {
    const char* element;
    std::string label;
  };
  // Node "41" has a prediction and beats the name. Node "99" has none, an empty id counts as
  // absent and the number 41 is not text, so these three fall back to the name. An empty name
  // likewise lets "tool" answer.
  const Case cases[] = {
      {R"({"name":"click_add","label":"Add","ax_node_id":"41"})", "Add \u00B7 buy now"},
      {R"({"name":"click_add","label":"Add","ax_node_id":"99"})", "Add \u00B7 add to cart"},
      {R"({"name":"click_add","label":"Add","ax_node_id":""})", "Add \u00B7 add to cart"},
      {R"({"name":"click_add","label":"Add","ax_node_id":41})", "Add \u00B7 add to cart"},
      // A name without prediction ends the search: its "tool" is not tried.
      {R"({"name":"click_new","label":"Add","tool":"click_ok"})", "Add"},
      {R"({"name":"","label":"Add","tool":"click_ok"})", "Add \u00B7 submit"},
      {R"({"tool":"click_ok","title":"OK","role":"button"})", "OK \u00B7 submit"},
  };
  for (const Case& c : cases) {
    json element = json::parse(c.element);
    // Calling appendClassPhrase directly lets web and native elements share one table, including
    // those without the description a web candidate needs.
    EXPECT_EQ(appendClassPhrase(LabelBuilder::label(element), element, baseSkipClasses(), classifier), c.label)
        << c.element;
  }
}

// Replacing swaps the whole table instead of merging into it, so a tool from an earlier scan
// cannot lend its class to a later one.
TEST(CandidateLabel, ReplacedPredictionsLeaveNoneOfTheEarlierOnes) {
  DOMClassifierHost classifier;
  classifier.replaceToolPredictions({{"click_add", {"cart_action", 0.9f}}});
  classifier.replaceToolPredictions({{"click_buy", {"buy_action", 0.9f}}});
  EXPECT_FALSE(classifier.predictionForTool("click_add"));
  EXPECT_TRUE(classifier.predictionForTool("click_buy"));
}

}  // namespace
}  // namespace vexa::ResponseFilter
