/*
 * Works out which page element a click on a recognised text would reach and how well that element
 * fits the intent. A probe function runs in the agent's world of the page, and its answer is read
 * field by field, a value of the wrong type counting as missing. Without a usable element the
 * result is a pixel fallback with a warning. Otherwise the element is described, perhaps with a
 * better point to click, and two checks follow in order: an action that resolved to a link, then
 * words that contradict the element. The first that applies decides the result.
 */
#include <algorithm>

#include "base/json_fields.h"
#include "base/text.h"
#include "browser/runtime_values.h"
#include "browser/trusted_input.h"
#include "resources/resource.h"

namespace vexa {
namespace {

// A text of the probe's answer; null and other types count as missing.
std::string textOr(const json& answer, const char* key, std::string fallback = "") {
  return base::textField(answer, key).value_or(std::move(fallback));
}

// The tag is upper-cased because a link inside a drawing reports "a", and the link check compares
// with "A". Texts in the first group stay even when empty; an empty href or id is left out.
json elementDescription(const json& probe) {
  json element = {{"tag", base::unicodeUpper(textOr(probe, "tag"))}};
  for (const char* key : {"role", "aria", "text", "vexa_id", "resolution"})
    if (auto text = base::textField(probe, key)) element[key] = *text;
  for (const char* key : {"href", "id"})
    if (auto text = base::textField(probe, key); text && !text->empty()) element[key] = *text;
  return element;
}

// Only a child needs a new point, because the recognised pixel lies outside it. Both coordinates
// must be integers: a centre of 10.5 and 3 gives no retarget at all.
std::optional<json> retargetOf(const json& probe) {
  if (textOr(probe, "resolution", "closest") != "child") return std::nullopt;
  auto x = base::integerField(probe, "center_x"), y = base::integerField(probe, "center_y");
  if (!x || !y) return std::nullopt;
  return json{{"x", *x}, {"y", *y}};
}

json fallback(std::string warning) { return json{{"click_path", "pixel_fallback"}, {"warning", std::move(warning)}}; }

// Also true when either set is empty, so the caller must rule that out first.
bool sharesNoWord(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::none_of(a.begin(), a.end(), [&](const std::string& word) { return b.contains(word); });
}

// The probe as a function of the point, the texts and whether to watch the
// element it finds for the click that follows.
const std::string& pointProbeDeclaration() {
  // The resource has to be a function expression, as it is wrapped in parentheses and called.
  // Point and texts travel as arguments and are not pasted into the source, so quotes in them need
  // no escaping.
  static const std::string declaration =
      "function(x, y, ocrText, intent, watch) { return (" + std::string(resources::resource("page-agent/point_probe.js")) +
      ")(x, y, ocrText, intent, watch ? " + TrustedInput::clickWitnessScript() + " : null, " +
      TrustedInput::clickAimScript() + "); }";
  return declaration;
}

// The lower-cased pieces between characters that are no letter or digit,
// those of more than two characters.
std::set<std::string> wordTokens(std::string_view text) {
  // Needs a name of its own: the runs below are views into this string, and the set copies them.
  std::string lowered = base::unicodeLower(text);
  std::set<std::string> words;
  for (std::string_view run : base::alphanumericRuns(lowered))
    if (base::graphemeCount(run) > 2) words.emplace(run);
  return words;
}

// Verbs of an action whose target should be a button, not a link.
const std::vector<std::string>& actionVerbs() {
  static const std::vector<std::string> verbs = {"add",      "save",     "submit",   "create", "remove", "delete",
                                                 "buy",      "order",    "checkout", "send",   "post",   "sign up",
                                                 "signup",   "register", "confirm",  "place",  "apply",  "subscribe",
                                                 "purchase", "book",     "pay"};
  return verbs;
}

// A plain substring search, so "edit address" counts as an action because "address" contains
// "add". The intent must already be in lower case.
bool intentMentionsVerb(std::string_view loweredIntent, std::string_view verb) {
  return loweredIntent.find(verb) != std::string_view::npos;
}

}  // namespace

json TrustedInput::clickOCRPoint(CDPClient& client, int64_t x, int64_t y, const std::string& intent,
                                 const std::string& ocrText, bool watch) {
  auto probe =
      resultObject(callInAgentWorld(client, pointProbeDeclaration(), json::array({x, y, ocrText, intent, watch})));
  if (!probe) return fallback("dom_lookup_failed: evaluate returned no result");
  // Compared with true, so a missing or non-Boolean value also counts as no hit.
  if (base::booleanField(*probe, "point_hit") != true)
    return fallback("no_element_at_point: elementFromPoint returned null (coord outside viewport?)");
  if (base::booleanField(*probe, "has_interactive") != true) {
    auto tag = base::textField(*probe, "point_tag");
    json answer = fallback("no_interactive_ancestor: OCR pixel landed on <" + (tag ? base::unicodeLower(*tag) : "?") +
                           "> with no clickable parent (canvas region, decorative text, or icon font)");
    if (tag) answer["point_tag"] = *tag;
    return answer;
  }

  json element = elementDescription(*probe);
  std::string tag = element["tag"];
  std::string href = element.value("href", "");
  std::string text = base::unicodeLower(textOr(*probe, "text"));
  std::string aria = base::unicodeLower(textOr(*probe, "aria"));
  std::string role = base::unicodeLower(textOr(*probe, "role"));
  auto retarget = retargetOf(*probe);
  // Adds the new point and the disabled element to mismatches as well as to validated answers.
  auto answer = [&](const char* path, std::optional<std::string> warning) {
    json result = {{"click_path", path}, {"element", element}};
    if (retarget) result["retarget"] = *retarget;
    if (warning) result["warning"] = std::move(*warning);
    if (base::booleanField(*probe, "disabled") == true)
      result["disabled"] = base::textField(*probe, "disabled_element").value_or(base::unicodeLower(tag));
    return result;
  };

  std::string loweredIntent = base::unicodeLower(intent);
  bool actionIntent = std::any_of(actionVerbs().begin(), actionVerbs().end(),
                                  [&](const std::string& verb) { return intentMentionsVerb(loweredIntent, verb); });
  // Runs before the word check, so a link reached by an action verb gets this warning even if its
  // text disagrees too. An anchor without href, or one acting as a button or menu item, passes.
  if (actionIntent && tag == "A" && !href.empty() && role != "button" && role != "menuitem")
    return answer("dom_mismatch", "action_verb_hit_link: intent '" + intent + "' resolved to <a href=\"" + href +
                                      "\"> — likely a navigation link, not the action button. Click dispatched "
                                      "anyway; verify state before assuming success.");

  auto ocrWords = wordTokens(ocrText);
  auto elementWords = wordTokens(text + " " + aria);
  // Needs words on both sides: "Go to it" has none longer than two characters and so contradicts
  // nothing. "Shipping" against "free returns" shares no word and is a mismatch; a match in either
  // text or label is enough.
  if (!ocrWords.empty() && !elementWords.empty() && sharesNoWord(ocrWords, elementWords))
    return answer("dom_mismatch", "text_contradicts_element: OCR matched '" + ocrText +
                                      "' but element at pixel reads '" +
                                      base::graphemePrefix(text.empty() ? aria : text, 80) +
                                      "' — OCR likely hit a sibling text run. Not clicked.");
  return answer("dom_validated", std::nullopt);
}

}  // namespace vexa
