// What a recognised point resolves to: on headless Chromium, the element
// behind each point of a fixture whose boxes sit where the test points; on a
// scripted endpoint, probe answers of the wrong shape.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/json.h"
#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/chromium_page_test.h"
#include "browser/testing/scripted_session.h"

namespace vexa {
namespace {

// Points from the common test data directory to the vision fixtures beside it, so the path holds
// wherever the tests are started.
const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/vision";

class PointResolution : public testing::ChromiumPageTest {
 protected:
  PointResolution() : ChromiumPageTest(kFixtures) {}

  // The rounded centre of the first match, in CSS pixels of the viewport.
  std::pair<int64_t, int64_t> centre(const std::string& selector) {
    // The selector goes through JSON to become a quoted JavaScript string, so the single quotes in
    // a[href='/edit'] arrive unchanged. Rounding gives integers, which the click takes and which
    // an expected retarget must equal exactly.
    json box = mainWorld("(() => { const r = document.querySelector(" + json(selector).dump() +
                         ").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), "
                         "Math.round(r.top + r.height / 2)]; })()");
    EXPECT_TRUE(box.is_array()) << selector;
    // A selector without an element is reported as a failure by the line above; the point (-1, -1)
    // merely lets the test go on with the remaining cases.
    return box.is_array() ? std::pair<int64_t, int64_t>{box[0], box[1]} : std::pair<int64_t, int64_t>{-1, -1};
  }
  json resolve(std::pair<int64_t, int64_t> point, const std::string& intent, const std::string& ocr) {
    return session().input().clickOCRPoint(*tab_->client, point.first, point.second, intent, ocr);
  }
};

// The answer with the element's number from the scan left out.
json withoutScanId(json answer) {
  // The number depends on the scan and would make the expected answers brittle. The check for
  // "element" matters, as a pixel fallback has none: indexing would insert a null, and erasing a
  // key from a null throws.
  if (answer.contains("element")) answer["element"].erase("vexa_id");
  return answer;
}

json retarget(std::pair<int64_t, int64_t> point) { return {{"x", point.first}, {"y", point.second}}; }

TEST_F(PointResolution, TheElementBehindEachPoint) {
  load("/points.html");
  // Centres are measured after the load, in the same page the probe sees, so the expected
  // retargets follow the layout and are not fixed numbers.
  auto edit = centre("#row a[href='/edit']");
  auto quoted = centre("#quoted a[href='/quoted']");
  auto help = centre("#near a");
  // The verb found here is "add", inside "address". The warning quotes the intent as given, not
  // its lower-cased form.
  const std::string verbWarning =
      "action_verb_hit_link: intent 'Edit address' resolved to <a href=\"/address\"> — likely a navigation link, not "
      "the action button. Click dispatched anyway; verify state before assuming success.";
  // Describes the same link in its variants; a null role means that the key is absent. The
  // description keeps the role as the page wrote it, MenuItem, while the link check compares it in
  // lower case.
  auto link = [](const char* id, const char* role) {
    json element = {
        {"tag", "A"}, {"href", "/address"}, {"text", "Edit address"}, {"id", id}, {"resolution", "closest"}};
    if (role) element["role"] = role;
    return element;
  };
  struct Case {
    const char* what;
    std::pair<int64_t, int64_t> point;
    std::string intent;
    std::string ocr;
    json expected;
  };
  // Points at column 30 or 40 fall on a container's padding, left of its link, and so lead to the
  // child and a retarget. Taken within reach, the Help link is then compared by its words and
  // contradicts "Totals"; out of reach, nothing is left but the pixel. Warnings quote the
  // element's text in lower case, "free returns", while the description keeps "Free RETURNS". A
  // fallback's point_tag likewise keeps the DOM's own case, as "rect" and "CANVAS" show.
  const Case cases[] = {
      {"outside the viewport",
       {-10, -10},
       "docs",
       "docs",
       {{"click_path", "pixel_fallback"},
        {"warning", "no_element_at_point: elementFromPoint returned null (coord outside viewport?)"}}},
      {"plain text inside a link",
       centre("#docs b"),
       "docs",
       "Read the docs",
       {{"click_path", "dom_validated"},
        {"element",
         {{"tag", "A"}, {"href", "/docs"}, {"text", "Read the docs"}, {"id", "docs"}, {"resolution", "closest"}}}}},
      {"a list item's padding: the child the intent names, before a nearer one",
       {40, centre("#row").second},
       "Edit",
       "Edit",
       {{"click_path", "dom_validated"},
        {"retarget", retarget(edit)},
        {"element", {{"tag", "A"}, {"href", "/edit"}, {"text", "Edit"}, {"resolution", "child"}}}}},
      {"a quote and a backslash of the recognised text reach the page",
       {40, centre("#quoted").second},
       "click the link",
       "it's a \\ path",
       {{"click_path", "dom_validated"},
        {"retarget", retarget(quoted)},
        {"element", {{"tag", "A"}, {"href", "/quoted"}, {"text", "it's a \\ path"}, {"resolution", "child"}}}}},
      {"a child matching nothing, within reach",
       {30, centre("#near").second},
       "Totals",
       "Totals",
       {{"click_path", "dom_mismatch"},
        {"retarget", retarget(help)},
        {"warning",
         "text_contradicts_element: OCR matched 'Totals' but element at pixel reads 'help' — OCR likely hit a sibling "
         "text run. Not clicked."},
        {"element", {{"tag", "A"}, {"href", "/help"}, {"text", "Help"}, {"resolution", "child"}}}}},
      {"a child matching nothing, out of reach",
       {30, centre("#far").second},
       "Totals",
       "Totals",
       {{"click_path", "pixel_fallback"},
        {"point_tag", "DIV"},
        {"warning",
         "no_interactive_ancestor: OCR pixel landed on <div> with no clickable parent (canvas region, decorative text, "
         "or icon font)"}}},
      {"an action verb inside a word, on a link",
       centre("#address"),
       "Edit address",
       "Edit address",
       {{"click_path", "dom_mismatch"}, {"warning", verbWarning}, {"element", link("address", nullptr)}}},
      {"the same link as a button",
       centre("#address-button"),
       "Edit address",
       "Edit address",
       {{"click_path", "dom_validated"}, {"element", link("address-button", "button")}}},
      {"the same link as a menu item",
       centre("#address-menu"),
       "Edit address",
       "Edit address",
       {{"click_path", "dom_validated"}, {"element", link("address-menu", "MenuItem")}}},
      {"an anchor without an address",
       centre("#address-nohref"),
       "Edit address",
       "Edit address",
       {{"click_path", "dom_validated"},
        {"element", {{"tag", "A"}, {"text", "Edit address"}, {"id", "address-nohref"}, {"resolution", "closest"}}}}},
      {"text that shares no word with the element",
       centre("#returns"),
       "Shipping",
       "Shipping",
       {{"click_path", "dom_mismatch"},
        {"warning",
         "text_contradicts_element: OCR matched 'Shipping' but element at pixel reads 'free returns' — OCR likely hit "
         "a sibling text run. Not clicked."},
        {"element", {{"tag", "BUTTON"}, {"text", "Free RETURNS"}, {"id", "returns"}, {"resolution", "closest"}}}}},
      {"words of one or two letters are no evidence",
       centre("#returns"),
       "Go",
       "Go to it",
       {{"click_path", "dom_validated"},
        {"element", {{"tag", "BUTTON"}, {"text", "Free RETURNS"}, {"id", "returns"}, {"resolution", "closest"}}}}},
      {"an element without text or label",
       centre("#icon"),
       "Shipping",
       "Shipping",
       {{"click_path", "dom_validated"},
        {"element", {{"tag", "BUTTON"}, {"text", ""}, {"id", "icon"}, {"resolution", "closest"}}}}},
      {"the label speaks for an empty element",
       centre("#labelled"),
       "Shipping",
       "Shipping",
       {{"click_path", "dom_validated"},
        {"element",
         {{"tag", "BUTTON"},
          {"text", ""},
          {"aria", "Shipping options"},
          {"id", "labelled"},
          {"resolution", "closest"}}}}},
      {"a drawing's shape keeps the DOM's lower case",
       centre("svg rect"),
       "Chart",
       "Chart",
       {{"click_path", "pixel_fallback"},
        {"point_tag", "rect"},
        {"warning",
         "no_interactive_ancestor: OCR pixel landed on <rect> with no clickable parent (canvas region, decorative "
         "text, or icon font)"}}},
      {"a drawing's link in upper case",
       centre("svg text"),
       "Drawn link",
       "Drawn link",
       {{"click_path", "dom_validated"},
        {"element", {{"tag", "A"}, {"href", "/drawn"}, {"text", "Drawn link"}, {"resolution", "closest"}}}}},
      {"a canvas",
       centre("canvas"),
       "Chart",
       "Chart",
       {{"click_path", "pixel_fallback"},
        {"point_tag", "CANVAS"},
        {"warning",
         "no_interactive_ancestor: OCR pixel landed on <canvas> with no clickable parent (canvas region, decorative "
         "text, or icon font)"}}},
  };
  for (const Case& c : cases) {
    // The first case lies outside the viewport and the others inside it, so every point is
    // resolved against the same loaded page without a click in between.
    json answer = resolve(c.point, c.intent, c.ocr);
    EXPECT_EQ(withoutScanId(answer), c.expected) << c.what << ": " << answer.dump();
    EXPECT_FALSE(answer.contains("error")) << c.what;
  }
  // The scan numbered the buttons and links; the description carries the number.
  EXPECT_TRUE(resolve(centre("#returns"), "x", "x")["element"]["vexa_id"].is_string());
}

TEST(PointProbeAnswers, ValuesOfTheWrongTypeCountAsMissing) {
  testing::ScriptedSession scripted;
  auto& session = *scripted.session;
  // Asked before the event below announces a world, the probe has nowhere to run. The answer is
  // then an ordinary pixel fallback and not an exception.
  EXPECT_EQ(session.input().clickOCRPoint(*scripted.client, 5, 5, "Save", "Save"),
            json({{"click_path", "pixel_fallback"}, {"warning", "dom_lookup_failed: evaluate returned no result"}}))
      << "no world of the agent yet";

  // Announces a world under the agent's name, which lets the calls below reach the scripted
  // replies. It has to come after the first expectation, which relies on there being none.
  scripted.emit({testing::event("Runtime.executionContextCreated",
                                {{"context", {{"id", 7}, {"name", "vexa"}, {"auxData", {{"frameId", "F"}}}}}})});
  struct Case {
    const char* what;
    json probe;
    json expected;
  };
  // The string "yes" and the number 1 are not the Boolean true, so neither passes its check. In
  // the third case the text is a number and is dropped, which leaves no words to compare and so no
  // contradiction. In the last one the intent "Save" is an action and the tag becomes "A", but
  // without an href the link check does not apply.
  const Case cases[] = {
      {"a hit that is no Boolean",
       {{"point_hit", "yes"}},
       {{"click_path", "pixel_fallback"},
        {"warning", "no_element_at_point: elementFromPoint returned null (coord outside viewport?)"}}},
      {"no tag at the point",
       {{"point_hit", true}, {"has_interactive", 1}, {"point_tag", nullptr}},
       {{"click_path", "pixel_fallback"},
        {"warning",
         "no_interactive_ancestor: OCR pixel landed on <?> with no clickable parent (canvas region, decorative text, "
         "or icon font)"}}},
      {"a centre off the pixel grid gives no retarget; nulls and empty texts are left out",
       {{"point_hit", true},
        {"has_interactive", true},
        {"resolution", "child"},
        {"tag", "button"},
        {"role", nullptr},
        {"href", ""},
        {"id", ""},
        {"text", 4},
        {"center_x", 10.5},
        {"center_y", 3}},
       {{"click_path", "dom_validated"}, {"element", {{"tag", "BUTTON"}, {"resolution", "child"}}}}},
      {"no resolution reads as the ancestor's: no retarget",
       {{"point_hit", true}, {"has_interactive", true}, {"tag", "a"}, {"center_x", 10}, {"center_y", 3}},
       {{"click_path", "dom_validated"}, {"element", {{"tag", "A"}}}}},
  };
  for (const Case& c : cases) {
    // Wraps the probe as an object returned by value, the form a function call's result has in the
    // protocol. Each round replaces the reply of the one before.
    scripted.answer("Runtime.callFunctionOn", {{"result", {{"type", "object"}, {"value", c.probe}}}});
    EXPECT_EQ(session.input().clickOCRPoint(*scripted.client, 5, 5, "Save", "Save"), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vexa
