// The text-recognition coverage and its layout mapping over a scripted page
// whose screenshot reads as the test says, and the mapping on real pages of
// a headless Chromium with recognised texts placed where the test puts them.
#include <gtest/gtest.h>

#include "browser/cdp_bridge.h"
#include "browser/page/ocr_test_page.h"
#include "browser/page_snapshot_reader.h"
#include "browser/testing/chromium_page_test.h"

namespace vexa {
namespace {

using testing::FakeLine;
using testing::LayoutBox;

// Each text made here has confidence 0.9, so the mapping tests vary nothing but wording and place.
// The four numbers are pixels of the screenshot, relative to the viewport and not to the page.
OCRElement recognised(const std::string& text, int64_t x, int64_t y, int64_t w, int64_t h) {
  return OCRElement(text, 0.9f, x, y, w, h);
}

// Keys come in the object's own iteration order. Comparing the list with an alphabetical one
// therefore fails on a missing key, an extra key and a key in another place.
std::vector<std::string> keysOf(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The full set of keys a successful mapping has, in alphabetical order. It is compared as a whole,
// so a new metric must be entered here at its sorted place, and it has to be present even when no
// text was given.
const std::vector<std::string> kMappingKeys = {
    "canvas_count",       "canvas_samples",    "canvas_tag_hits",   "coarse_samples",
    "css_viewport_height", "css_viewport_width", "dpr",              "floated",
    "floated_samples",    "layout_rect_count", "layout_rect_density_per_Mpx", "leaf_max_per_node",
    "leaf_strings_per_node_avg", "leaf_tag_hits", "leaf_unique_nodes", "mapped_canvas",
    "mapped_coarse",      "mapped_leaf",       "mapped_weak",       "max_canvas_area_ratio",
    "novel_on_coarse",    "novel_on_leaf",     "scroll_x",          "scroll_y",
    "svg_count",          "viewport_area_px"};

// The class one text falls in, with the tag it was counted on.
std::string classOf(const json& mapping) {
  // Works for a mapping of exactly one text: a class matches only at a count of 1, and a missing
  // key reads as 0.
  for (const char* key : {"mapped_leaf", "mapped_coarse", "mapped_canvas", "mapped_weak", "floated"})
    if (mapping.value(key, 0) == 1) {
      std::string name = key;
      // With a single text counted, the tag table holds one entry, so its first key is the tag
      // that took the text.
      if (name == "mapped_leaf") return "leaf " + mapping["leaf_tag_hits"].begin().key();
      if (name == "mapped_canvas") return "canvas " + mapping["canvas_tag_hits"].begin().key();
      return name;
    }
  // Reached when no class counted the text exactly once; no case expects this word, so such a text
  // fails its case.
  return "none";
}

TEST(LayoutMetrics, ClassifiesEachTextByTheBoxesOverIt) {
  // The text covers 100 × 10 = 1000 square pixels, so a box's left edge sets its share directly.
  // An edge at 50 leaves 50 of 100 columns, a share of 0.5 and a leaf; an edge at 51 leaves 0.49,
  // which is only weak.
  OCRElement text = recognised("Quarterly figures", 0, 0, 100, 10);
  struct Case {
    const char* name;
    std::vector<LayoutBox> boxes;
    std::string expected;
  };
  // Among full covers the smaller area wins, 1200 for the SPAN against 250000 for the DIV, and
  // equal areas keep the earlier box. For drawn content the rule differs: a later CANVAS from
  // column 70 covers 0.3 and changes nothing, while one from column 69 covers 0.31 and replaces
  // the IMG, although the IMG covers the text in full. The lower-case svg is reported as SVG.
  const std::vector<Case> cases = {
      {"a paragraph over exactly half", {{"P", 50, 0, 100, 10, 2}}, "leaf P"},
      {"a paragraph over 0.49, nothing else", {{"P", 51, 0, 100, 10, 2}}, "mapped_weak"},
      {"a large and a small full cover", {{"DIV", 0, 0, 500, 500, 2}, {"SPAN", 0, 0, 120, 10, 3}}, "leaf SPAN"},
      {"two full covers of one area", {{"SPAN", 0, 0, 120, 10, 2}, {"EM", 0, 0, 120, 10, 3}}, "leaf SPAN"},
      {"the body alone", {{"HTML", 0, 0, 1280, 800, 1}, {"BODY", 0, 0, 1280, 800, 2}}, "mapped_coarse"},
      {"an image no other box covers", {{"IMG", 0, 0, 300, 200, 2}}, "canvas IMG"},
      {"an image under a caption that holds the text",
       {{"IMG", 0, 0, 300, 200, 2}, {"FIGCAPTION", 0, 0, 300, 20, 3}},
       "leaf FIGCAPTION"},
      {"a later canvas over exactly 0.3 keeps the first candidate",
       {{"IMG", 0, 0, 300, 200, 2}, {"CANVAS", 70, 0, 100, 10, 3}},
       "canvas IMG"},
      {"a later canvas over more than 0.3 takes over",
       {{"IMG", 0, 0, 300, 200, 2}, {"CANVAS", 69, 0, 100, 10, 3}},
       "canvas CANVAS"},
      {"a canvas beats a weak box", {{"P", 80, 0, 100, 10, 2}, {"svg", 0, 0, 100, 10, 3}}, "canvas SVG"},
      {"no box at all", {{"P", 400, 400, 100, 10, 2}}, "floated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each case, so that no boxes or scripted replies carry over from the case
    // before.
    testing::OcrTestPage page;
    page.boxes = c.boxes;
    page.script();
    // The last argument lists the texts already known. It is empty here because the class of a
    // text is read from counts that do not depend on novelty.
    json mapping = ViewportReading::layoutMetrics(page.client(), {text}, {});
    EXPECT_EQ(keysOf(mapping), kMappingKeys);
    EXPECT_EQ(classOf(mapping), c.expected) << mapping.dump();
  }
}

TEST(LayoutMetrics, TalliesSamplesAndGeometry) {
  testing::OcrTestPage page;
  page.viewportWidth = 1000;
  page.viewportHeight = 500;
  // Boxes lie in page coordinates and texts in viewport coordinates, so 100 is added to each
  // text's row before they are compared. Alpha at row 5 covers page rows 105 to 125, inside the
  // first P at 100 to 140.
  page.scrollY = 100;
  // The VIDEO starts at row 2000, below the visible rows 100 to 600. It still counts among the six
  // layout boxes but adds nothing to the canvas area ratio.
  page.boxes = {{"BODY", 0, 0, 1000, 400, 1},      {"P", 0, 100, 500, 40, 2},       {"P", 0, 150, 500, 40, 3},
                {"CANVAS", 0, 400, 1000, 300, 4},  {"SVG", 900, 0, 50, 50, 5},      {"VIDEO", 0, 2000, 400, 300, 6}};
  page.script();
  // In page rows, Beta lies at 110 to 130, Gamma at 155 to 175 and Chart at 450 to 470. Delta
  // shares Alpha's rows but starts at column 700, past the right edge of both paragraphs at 500,
  // so only BODY holds it.
  std::vector<OCRElement> texts = {
      recognised("Alpha", 10, 5, 100, 20),   recognised("Beta", 10, 10, 100, 20),     // both on the first P
      recognised("Gamma", 10, 55, 100, 20),  recognised("Delta", 700, 5, 100, 20),     // second P; BODY
      recognised("Chart", 10, 350, 100, 20), recognised("Empty", 10, 5, 0, 20),        // the canvas; no area
  };
  // Known texts are given in lower case and match whatever the case of the recognised text. Alpha
  // is thus known, which leaves Beta and Gamma as the two novel texts on leaves.
  json mapping = ViewportReading::layoutMetrics(page.client(), texts, {"alpha", "delta"});
  EXPECT_EQ(mapping["mapped_leaf"], 3);
  EXPECT_EQ(mapping["leaf_tag_hits"], json({{"P", 3}}));
  EXPECT_EQ(mapping["leaf_unique_nodes"], 2);
  EXPECT_EQ(mapping["leaf_max_per_node"], 2);
  // Three texts on two paragraphs give 3 / 2 = 1.5, and the fuller paragraph holds two of them.
  EXPECT_EQ(mapping["leaf_strings_per_node_avg"], 1.5);
  EXPECT_EQ(mapping["novel_on_leaf"], 2);
  EXPECT_EQ(mapping["mapped_coarse"], 1);
  EXPECT_EQ(mapping["novel_on_coarse"], 0) << "Delta is known";
  EXPECT_EQ(mapping["coarse_samples"], json({"Delta"}));
  EXPECT_EQ(mapping["canvas_tag_hits"], json({{"CANVAS", 1}}));
  EXPECT_EQ(mapping["canvas_samples"], json({"Chart"}));
  // The text of width 0 is in no class at all, not even this one: three leaves, one coarse and one
  // canvas account for the other five.
  EXPECT_EQ(mapping["floated"], 0);
  EXPECT_EQ(mapping["canvas_count"], 1);
  EXPECT_EQ(mapping["svg_count"], 1);
  EXPECT_EQ(mapping["viewport_area_px"], 500000.0);
  EXPECT_EQ(mapping["layout_rect_count"], 6);
  // Six boxes on 500000 square pixels, half a megapixel, give 6 / 0.5 = 12.
  EXPECT_EQ(mapping["layout_rect_density_per_Mpx"], 12.0);
  // The canvas shows 1000 × 200 of its height in the viewport from row 100 to 600.
  EXPECT_EQ(mapping["max_canvas_area_ratio"], 0.4);
  EXPECT_EQ(mapping["scroll_y"], 100.0);
  EXPECT_EQ(mapping["dpr"], 1.0);
}

// With no texts the average per leaf has no nodes to divide by and must come out as 0. The tag
// table stays an object and the samples stay an array, so a reader of the mapping meets the same
// types as usual.
TEST(LayoutMetrics, NoTextsStillGiveTheGeometry) {
  testing::OcrTestPage page;
  page.boxes = {{"BODY", 0, 0, 1280, 800, 1}};
  page.script();
  json mapping = ViewportReading::layoutMetrics(page.client(), {}, {});
  EXPECT_EQ(keysOf(mapping), kMappingKeys);
  for (const char* key : {"mapped_leaf", "mapped_coarse", "mapped_canvas", "mapped_weak", "floated", "leaf_unique_nodes",
                          "leaf_max_per_node", "novel_on_leaf", "novel_on_coarse"})
    EXPECT_EQ(mapping[key], 0) << key;
  EXPECT_EQ(mapping["leaf_strings_per_node_avg"], 0.0);
  EXPECT_EQ(mapping["leaf_tag_hits"], json::object());
  EXPECT_EQ(mapping["floated_samples"], json::array());
  EXPECT_EQ(mapping["css_viewport_width"], 1280.0);
}

// A ratio counts only if it is a positive number. An error, a 0, a negative value or the string
// "2" from the page passes the choice on to the viewport's scale, and a missing scale or one of 0
// ends at 1.
TEST(LayoutMetrics, RatioFallsBackToTheViewportScaleThenOne) {
  struct Case {
    json evaluated;
    json scale;
    double expected;
  } cases[] = {
      {testing::numberValue(3), 2, 3.0},
      {json{{"error", {{"message", "gone"}}}}, 2, 2.0},
      {testing::numberValue(0), 1.5, 1.5},
      {json{{"result", {{"type", "string"}, {"value", "2"}}}}, json(), 1.0},
      {testing::numberValue(-1), 0, 1.0},
  };
  for (const Case& c : cases) {
    testing::OcrTestPage page;
    page.script();
    json visual = {{"pageX", 0}, {"pageY", 0}};
    // A null in the table stands for a reply without the field, which is not the same as a field
    // holding null.
    if (!c.scale.is_null()) visual["scale"] = c.scale;
    // These answers come after script() so that they replace the ones it set up. The reply names
    // only the visual viewport, so the layout viewport has no size and the area is reported as 1,
    // not 0.
    page.scripted.answer("Page.getLayoutMetrics", {{"cssVisualViewport", visual}});
    page.scripted.answer("Runtime.evaluate", c.evaluated);
    json mapping = ViewportReading::layoutMetrics(page.client(), {}, {});
    EXPECT_EQ(mapping["dpr"], c.expected) << c.evaluated << " " << c.scale;
    EXPECT_EQ(mapping["viewport_area_px"], 1.0) << "no layout viewport";
  }
}

TEST(LayoutMetrics, ASnapshotWithoutItsTablesFails) {
  // Three ways to have no usable snapshot: a protocol error, an empty list of documents, and a
  // document that is an empty object. Each one gives the error alone, without partial metrics.
  for (json reply : {json{{"error", {{"message", "timed out"}}}}, json{{"documents", json::array()}, {"strings", json::array()}},
                     json{{"documents", {json::object()}}}}) {
    testing::OcrTestPage page;
    page.script();
    page.scripted.answer("DOMSnapshot.captureSnapshot", reply);
    EXPECT_EQ(ViewportReading::layoutMetrics(page.client(), {recognised("x", 0, 0, 5, 5)}, {}),
              json({{"error", "snapshot failed"}}));
  }
}

// The coverage, with a DOM snapshot of the test's own making where it needs one.
class OcrShadow : public ::testing::Test {
 protected:
  // A page snapshot that is always the one given.
  struct FixedSnapshot final : PageSnapshotReader {
    SnapshotFusion::Index index;
    // The methods that build views, lines and items answer with empty values, for the coverage
    // takes its data from capture() alone.
    PageSnapshotView view(CDPClient&, const PageNodes&, const std::optional<std::string>&, int) override { return {}; }
    // Returns a copy of the index on each call and never reports a failed capture, even when a
    // test has left the index empty.
    std::optional<SnapshotFusion::Index> capture(CDPClient&) override { return index; }
    json buildLines(const json&, const std::optional<std::string>&, const std::optional<std::string>&, int,
                    const SnapshotFusion::Index*, const std::vector<AXContainerBuilder::ExtraLine>&) override {
      return json::array();
    }
    json drillItems(const json&, const std::string&, const std::optional<std::string>&, int,
                    const SnapshotFusion::Index*) override {
      return json::array();
    }
  };
  // The session receives a pointer to the fixture's member, not a copy. A test that skips this
  // call leaves the session with its own reader, which then works on the scripted DOMSnapshot
  // reply.
  void useSnapshot(SnapshotFusion::Index index) {
    snapshot.index = std::move(index);
    session().analysePagesWith({.snapshots = &snapshot});
  }
  // Sets the accessibility reply right before the run, so the nodes passed in are the ones this
  // coverage sees.
  json run(const json& axNodes) {
    page.scripted.answer("Accessibility.getFullAXTree", {{"nodes", axNodes}});
    return session().viewport().ocrShadow();
  }
  CDPBridge& session() { return *page.scripted.session; }
  // Members are destroyed in reverse order of declaration. Moved below page, this one would go
  // first and leave the session holding a dangling pointer while it is torn down.
  FixedSnapshot snapshot;  // outlives the session it is handed to
  testing::OcrTestPage page;
};

TEST_F(OcrShadow, SplitsRecognisedTextsIntoKnownAndNovel) {
  // Each line tests one way to match. SIGN IN is part of a longer accessible name in another case,
  // the welcome line contains a shorter text run, and Opening hours equals a title attribute. The
  // last two lines are meant to stay novel.
  page.recognized = {{"SIGN IN", 10, 10, 100, 20, 0.875f},
                     {"Welcome back, friend", 10, 40, 300, 20},
                     {"Opening hours", 10, 70, 300, 20},
                     {"Quarterly chart", 400, 300, 200, 30, 0.5f},
                     {"Go", 10, 100, 30, 20}};
  page.boxes = {{"BODY", 0, 0, 320, 200, 1}, {"CANVAS", 380, 280, 300, 100, 2}};
  page.script();
  SnapshotFusion::Index index;
  index.textRuns = {{"welcome back", 5, 4, 1}, {"  ", 6, 4, 2}};
  // Only the title counts here. The empty alt is dropped, and the id is not searched, so Quarterly
  // chart remains novel although an id spells it out.
  index.attrsByBackendId[7] = {{"title", "Opening Hours"}, {"alt", ""}, {"id", "quarterly chart"}};
  useSnapshot(index);
  json nodes = testing::namedAxNodes({{"button", "Sign in to continue"},
                                      {"Button", "Sign up"},
                                      {"link", "Home"},
                                      {"link", "Home"},
                                      {"generic", " \t "}});
  json shadow = run(nodes);

  EXPECT_EQ(keysOf(shadow), (std::vector<std::string>{"attr_count", "ax_interactive_count",
                                                      "ax_interactive_density_per_Mpx", "ax_name_count", "dom_run_count",
                                                      "dom_run_density_per_Mpx", "known_union_count", "mapping",
                                                      "novel", "novel_count", "ocr_count", "overlap", "timings_ms"}));
  EXPECT_EQ(shadow["ocr_count"], 5);
  EXPECT_EQ(shadow["overlap"], 3) << shadow["novel"];
  EXPECT_EQ(shadow["novel_count"], 2);
  EXPECT_EQ(shadow["novel"], json::parse(R"([
      {"text": "Quarterly chart", "confidence": 0.5, "x": 400, "y": 300, "w": 200, "h": 30},
      {"text": "Go", "confidence": 0.9, "x": 10, "y": 100, "w": 30, "h": 20}])"))
      << "a blank name matches nothing";
  EXPECT_EQ(shadow["ax_name_count"], 4) << "the blank name counts as the empty text, Home once";
  EXPECT_EQ(shadow["ax_interactive_count"], 3) << "every node counts, and Button is no role";
  EXPECT_EQ(shadow["dom_run_count"], 1);
  EXPECT_EQ(shadow["attr_count"], 1);
  // The distinct names are "sign in to continue", "sign up", "home" and the empty text; with one
  // text run and one attribute that makes 4 + 1 + 1 = 6.
  EXPECT_EQ(shadow["known_union_count"], 6);
  // Three interactive nodes over 1.024 megapixels, about 2.93.
  EXPECT_EQ(shadow["ax_interactive_density_per_Mpx"], 3 * 1e6 / (1280.0 * 800.0));
  EXPECT_EQ(shadow["mapping"]["canvas_samples"], json({"Quarterly chart"}));
  EXPECT_EQ(shadow["mapping"]["novel_on_coarse"], 1) << "Go lands on BODY";
  // Durations differ from run to run, so only their type is checked.
  for (const char* key : {"screenshot", "ocr", "mapping"}) EXPECT_TRUE(shadow["timings_ms"][key].is_number_integer());
}

TEST_F(OcrShadow, FailuresOfEachStep) {
  page.recognized = {{"Total", 10, 10, 100, 20}};
  page.script();
  // No fixed snapshot is handed over, so this error reaches both the mapping and the DOM text
  // runs. With the tree failing too, nothing is known and Total counts as novel.
  page.scripted.answer("DOMSnapshot.captureSnapshot", {{"error", {{"message", "snapshot timed out"}}}});
  page.scripted.answer("Accessibility.getFullAXTree", {{"error", {{"message", "no tree"}}}});
  json shadow = session().viewport().ocrShadow();
  EXPECT_EQ(shadow["mapping"], json({{"error", "snapshot failed"}}));
  EXPECT_EQ(shadow["ax_name_count"], 0);
  EXPECT_EQ(shadow["dom_run_count"], 0);
  EXPECT_EQ(shadow["novel_count"], 1);
  EXPECT_EQ(shadow["dom_run_density_per_Mpx"], 0.0);

  // A failed recognition reads as a page without texts and not as an error, even though the line
  // set above is still there.
  page.recognizer->answer.outcome = platform::TextRecognition::Outcome::failed;
  shadow = session().viewport().ocrShadow();
  EXPECT_EQ(shadow["ocr_count"], 0);
  EXPECT_EQ(shadow["novel"], json::array());

  // Without a picture there is nothing to recognise, so data that is not base64 and a protocol
  // error both end the whole coverage, unlike the failures before.
  for (json reply : {json{{"data", "%%%"}}, json{{"error", {{"message", "Target closed"}}}}}) {
    page.scripted.answer("Page.captureScreenshot", reply);
    EXPECT_EQ(session().viewport().ocrShadow(), json({{"error", "screenshot failed"}}));
  }
  // Comes last because nothing can be asked of the client afterwards. The failing screenshot reply
  // is still in force, so the different message shows that the connection is checked first.
  page.scripted.client->disconnect();
  EXPECT_EQ(session().viewport().ocrShadow(), json({{"error", "CDP not connected"}}));
}

// Real pages, with recognised texts where the test puts them.
class LayoutMetricsLive : public testing::ChromiumPageTest {
 protected:
  // The return type has to be void for ASSERT_TRUE, which leaves only this helper when it fails;
  // the calling test goes on.
  void show(const std::string& html) {
    pages_.addRoute("/page", "text/html", html);
    ASSERT_TRUE(testing::loadDocument(*tab_->client, pages_.url("/page")));
  }
};

// Traces one text through both conversions: device row 100 / 2 = CSS row 50, plus the scroll of
// 500 gives page row 550, where the EM starts. The STRONG at page row 100 would be hit if the raw
// row were used unconverted.
TEST_F(LayoutMetricsLive, DevicePixelsAtRatioTwoAfterAScrollOf500) {
  tab_->client->send("Emulation.setDeviceMetricsOverride",
                     json{{"width", 800}, {"height", 600}, {"deviceScaleFactor", 2}, {"mobile", false}});
  std::string html =
      "<!doctype html><body style='margin:0;height:3000px'>"
      "<em style='position:absolute;left:0;top:550px;width:400px;height:20px'>x</em>"
      "<strong style='position:absolute;left:0;top:100px;width:400px;height:20px'>y</strong>";
  show(html);
  mainWorld("window.scrollTo(0, 500)");
  // Stops the test if the page did not scroll, since the expectations below all assume the 500.
  ASSERT_EQ(mainWorld("window.scrollY"), 500);
  // Row 100 of the screenshot, 2 device pixels to a CSS pixel.
  json mapping = ViewportReading::layoutMetrics(*tab_->client, {recognised("Row", 20, 100, 200, 30)}, {});
  EXPECT_EQ(mapping["dpr"], 2.0);
  EXPECT_EQ(mapping["scroll_y"], 500.0);
  EXPECT_EQ(mapping["leaf_tag_hits"], json({{"EM", 1}})) << mapping.dump();
  EXPECT_EQ(mapping["css_viewport_width"], mainWorld("document.documentElement.clientWidth")) << "beside the scroll bar";
}

// The caption lies over the image and holds its text at rows 165 to 185, so the leaf is preferred
// to the IMG. The VIDEO fills the viewport and sets the area ratio to 1, yet it is not included in
// canvas_count.
TEST_F(LayoutMetricsLive, AVideoOverTheWholeViewportAndACaptionedImage) {
  std::string html =
      "<!doctype html><body style='margin:0'>"
      "<video style='position:fixed;left:0;top:0;width:100vw;height:100vh;background:#000'></video>"
      "<figure style='position:absolute;left:0;top:0;margin:0'>"
      "<img style='display:block;width:300px;height:200px' src='data:image/gif;base64,R0lGODlhAQABAAAAACw='>"
      "<figcaption style='position:absolute;left:0;top:160px;width:300px;height:40px'>Caption</figcaption>"
      "</figure>";
  show(html);
  json mapping = ViewportReading::layoutMetrics(
      *tab_->client, {recognised("Caption", 10, 165, 100, 20), recognised("On the film", 600, 400, 100, 20)}, {});
  EXPECT_EQ(mapping["max_canvas_area_ratio"], 1.0) << mapping.dump();
  EXPECT_EQ(mapping["canvas_count"], 0);
  EXPECT_EQ(mapping["leaf_tag_hits"], json({{"FIGCAPTION", 1}}));
  EXPECT_EQ(mapping["mapped_coarse"], 1) << "the film lies over the page's own BODY and HTML";
}

}  // namespace
}  // namespace vexa
