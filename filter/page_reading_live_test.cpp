// The drill and the read of a real page with the page snapshot installed, as
// the running server has it, and with Tesseract reading the screenshot: a
// container's items and lines, and lines that only the pixels carry.
#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/chromium_page_test.h"
#include "filter/ax_container_builder.h"
#include "filter/dom_classifier_host.h"
#include "filter/snapshot_page_reader.h"
#include "platform/linux/tesseract_text_recognizer.h"
#include "platform/platform.h"

namespace vexa {
namespace {

// Lines drawn on canvases, each canvas in a DIV of its own size, and
// nothing of them in the DOM or the accessibility tree (the title names
// none of them: a line that holds a known name is known).
const char* const kCanvasLines[] = {"Harbour lights at dusk", "Seven ferries leave at noon",
                                    "Tickets cost four pounds",  "The pier closes in winter",
                                    "Fish market opens early",   "Lighthouse tours on Sunday"};

// The lines are joined into a JavaScript array literal such as ['a','b',]; the trailing comma adds
// no element there. Each text goes in between single quotes unescaped, so a line in kCanvasLines
// must hold no apostrophe or backslash, or the script would draw something else or nothing.
std::string canvasPage() {
  std::string lines = "[";
  for (const char* line : kCanvasLines) lines += std::string("'") + line + "',";
  lines += "]";
  return "<!doctype html><title>Drawn</title><body style='margin:0;background:#fff'>"
         "<script>for (const text of " + lines + ") {"
         "  const div = document.createElement('div');"
         "  div.style.cssText = 'width:640px;height:48px';"
         "  const canvas = document.createElement('canvas');"
         "  canvas.width = 640; canvas.height = 48; canvas.style.display = 'block';"
         "  const g = canvas.getContext('2d');"
         "  g.fillStyle = '#fff'; g.fillRect(0, 0, 640, 48);"
         "  g.fillStyle = '#000'; g.font = '28px DejaVu Sans'; g.fillText(text, 12, 34);"
         "  div.append(canvas); document.body.append(div);"
         "}</script>";
}

// The names and texts here are what the tests look up and compare. The toolbar's buttons have an
// aria-label but no text, so they are items without lines, and the shelf is a named region holding
// just a space, so it can be found and yet has nothing to read.
const char* const kShop =
    "<!doctype html><title>Shop</title>"
    "<nav aria-label='Site'><a href='#home'>Home page</a> <a href='#cart'>Your basket</a></nav>"
    "<main><h1>Garden tools for every season</h1>"
    "<p>Our spades are forged from a single piece of steel and last for decades.</p>"
    "<div role='toolbar' aria-label='Formatting'><button aria-label='Bold'></button>"
    "<button aria-label='Italic'></button></div>"
    "<section aria-label='Empty shelf'><span> </span></section>"
    "<button>Add the spade to the basket</button></main>";

class PageReadingLive : public testing::ChromiumPageTest {
 protected:
  // The base SetUp goes first because the session, the tab and the page server used here and in
  // the tests come from the base class. The session gets a pointer to snapshots_, a member of this
  // fixture, so scans must run while the fixture lives.
  void SetUp() override {
    ChromiumPageTest::SetUp();
    session().analysePagesWith({.snapshots = &snapshots_});
    pages_.addRoute("/shop.html", "text/html", kShop);
    pages_.addRoute("/harbour.html", "text/html", canvasPage());
  }
  // ASSERT_TRUE needs a function that returns void. On a failed load it leaves show alone: the
  // failure is recorded and the calling test goes on to its next statement.
  void show(const std::string& path) { ASSERT_TRUE(testing::loadDocument(*tab_->client, pages_.url(path))); }
  // Fetches the tree anew on each call, so the id belongs to the page shown now. The first node
  // matching both role and name wins; with no match the test is marked failed but continues with
  // an empty id.
  std::string nodeOf(std::string_view role, std::string_view name) {
    json nodes = tab_->client->send("Accessibility.getFullAXTree")["nodes"];
    for (const json& node : nodes)
      if (AXContainerBuilder::roleOf(node) == role && AXContainerBuilder::nameOf(node) == name)
        return std::string(AXContainerBuilder::nodeIdOf(node));
    ADD_FAILURE() << "no " << role << " named " << name;
    return "";
  }
  // An entry without the key gives an empty string, so the result has one value per entry and
  // positions still match. A list that is missing from the reply is null, which iterates as empty.
  static std::vector<std::string> field(const json& list, const char* key) {
    std::vector<std::string> values;
    for (const json& entry : list) values.push_back(entry.value(key, ""));
    return values;
  }

  platform::ScopedBackend<platform::TextRecognizer> recognizer_{
      std::make_shared<platform::TesseractTextRecognizer>()};

  // The lines and items keep their own order, as no model is loaded.
  EmbeddingEngine noModel_;
  // The scans teach it nothing: the items carry no classes.
  DOMClassifierHost classifier_;
  // Declared after the engine and the classifier it is built from, since members are initialised
  // in the order of their declaration.
  SnapshotPageReader snapshots_{noModel_, classifier_};
};

TEST_F(PageReadingLive, DrillListsTheContainersItemsWithAFewLines) {
  show("/shop.html");
  std::string nav = nodeOf("navigation", "Site");
  // The blank intent must act like none: the two links are expected in page order. The limit of 7
  // is above the two items, so nothing is cut.
  json drilled = session().pageScans().drill(nav, "", 7);
  EXPECT_EQ(drilled["container_id"], nav);
  EXPECT_EQ(drilled["item_count"], 2);
  EXPECT_EQ(field(drilled["items"], "label"), (std::vector<std::string>{"Home page", "Your basket"}));
  EXPECT_EQ(field(drilled["items"], "role"), (std::vector<std::string>{"link", "link"}));
  EXPECT_EQ(field(drilled["lines"], "text"), (std::vector<std::string>{"Home page", "Your basket"}));

  // The toolbar holds two buttons and the limit is 1, so item_count is the number of items
  // returned, not of those in the container.
  json toolbar = session().pageScans().drill(nodeOf("toolbar", "Formatting"), std::nullopt, 1);
  EXPECT_EQ(toolbar["item_count"], 1) << toolbar;
  EXPECT_EQ(field(toolbar["items"], "label"), (std::vector<std::string>{"Bold"}));
  EXPECT_FALSE(toolbar.contains("lines")) << "buttons without text give no line";

  std::string button = nodeOf("button", "Add the spade to the basket");
  // A container that is itself a control and has no controls inside gives one item: itself.
  json one = session().pageScans().drill(button, std::nullopt, 7);
  // Fatal, because the next line indexes the first item.
  ASSERT_EQ(one["items"].size(), 1u) << one;
  EXPECT_EQ(one["items"][0]["description"], "Click \"Add the spade to the basket\" button");
}

// An id taken from one document is used after another has replaced it. The comparison covers the
// whole reply, so a lost container must give an empty items list and the hint, with no item_count
// and no lines.
TEST_F(PageReadingLive, AContainerOfAnEarlierPageIsNotFound) {
  show("/shop.html");
  std::string nav = nodeOf("navigation", "Site");
  show("/harbour.html");
  json drilled = session().pageScans().drill(nav, std::nullopt, 7);
  EXPECT_EQ(drilled, json({{"container_id", nav},
                           {"items", json::array()},
                           {"hint",
                            "container_id not found or subtree has no named interactives. Re-scan to get fresh "
                            "containers[] and retry."}}));
}

TEST_F(PageReadingLive, ReadsTheWholePageOrOneContainer) {
  show("/shop.html");
  // No container means the whole page, and the reply then has no container_id key at all.
  json page = session().pageScans().readContainer(std::nullopt, "", 10);
  EXPECT_FALSE(page.contains("container_id"));
  EXPECT_EQ(page["line_count"], page["lines"].size());
  auto texts = field(page["lines"], "text");
  ASSERT_GE(texts.size(), 2u) << page;
  // The navigation links stand before the heading in the markup, yet the heading is expected
  // first, so their text must not lead the page's lines.
  EXPECT_EQ(texts[0], "Garden tools for every season") << "tree order without an intent";
  EXPECT_EQ(texts[1], "Our spades are forged from a single piece of steel and last for decades.");
  EXPECT_EQ(field(page["lines"], "source")[0], "ax");

  // This container exists, unlike the one of an earlier page, so the reply keeps its id and
  // reports zero lines with a hint of its own.
  std::string shelf = nodeOf("region", "Empty shelf");
  json empty = session().pageScans().readContainer(shelf, std::nullopt, 10);
  EXPECT_EQ(empty["container_id"], shelf);
  EXPECT_EQ(empty["line_count"], 0);
  EXPECT_EQ(empty["hint"],
            "No readable content lines found. Container may be empty or a chrome-only landmark (nav/banner). Try "
            "scan for page-scope lines, or drill for the interactives.");
}

TEST_F(PageReadingLive, LinesOnlyThePixelsCarryComeFromTheScreenshot) {
  show("/harbour.html");
  // Set up before the read, as the message checked at the end is logged during it.
  testing::LogCapture log;
  json read = session().pageScans().readContainer(std::nullopt, std::nullopt, 10);
  auto texts = field(read["lines"], "text");
  // The limit of 10 leaves room for all six lines, and the comparison is exact in text and order:
  // the canvases are stacked, so the order is top to bottom. A misread letter fails here too.
  EXPECT_EQ(texts, std::vector<std::string>(std::begin(kCanvasLines), std::end(kCanvasLines))) << read.dump(1);
  // Text from the pixels has no accessibility node of its own, so its role is the plain "text" and
  // its breadcrumb must end at the DIV around the canvas.
  for (const json& line : read["lines"]) {
    EXPECT_EQ(line["source"], "ocr");
    EXPECT_EQ(line["role"], "text");
    EXPECT_TRUE(line["breadcrumb"].get<std::string>().ends_with("div")) << line;
  }
  // The 6 is the number of entries in kCanvasLines, so a line added there changes this text as
  // well.
  EXPECT_TRUE(log.contains("[ocr-read] fused 6 novel leaves (ratio=1.0)")) << log.text();
}

}  // namespace
}  // namespace vexa
