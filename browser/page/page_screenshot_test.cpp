// The screenshot and the page description over a scripted page whose
// screenshot reads as the test says.
#include <gtest/gtest.h>

#include "browser/cdp_bridge.h"
#include "browser/page/ocr_test_page.h"

namespace vexa {
namespace {

// The reply's data is passed on undecoded, so text that is no Base64 still comes back as the
// image. An error object has its message appended to the answer, while data that is missing or no
// string, such as 42, counts as no data.
TEST(PageScreenshot, AnswersTheReplysTextOrWhyThereIsNone) {
  struct Case {
    json reply;
    json expected;
  } cases[] = {
      {{{"data", "not even base64 %"}}, {{"__image__", "not even base64 %"}}},
      {{{"error", {{"message", "Target closed"}}}}, {{"error", "Screenshot failed: Target closed"}}},
      {json::object(), {{"error", "No screenshot data"}}},
      {{{"data", 42}}, {{"error", "No screenshot data"}}},
  };
  for (const Case& c : cases) {
    testing::ScriptedSession scripted;
    scripted.answer("Page.captureScreenshot", c.reply);
    EXPECT_EQ(scripted.session->viewport().screenshot(), c.expected) << c.reply;
  }
}

class DescribePage : public ::testing::Test {
 protected:
  DescribePage() {
    // Both confidences are exact binary fractions (31/32 and 1/2), so they compare equal to the
    // parsed JSON numbers without a tolerance.
    page.recognized = {{"Invoice 2026-114", 20, 30, 240, 24, 0.96875f}, {"Total due", 20, 80, 120, 20, 0.5f}};
    page.script();
    page.scripted.answer("Page.getLayoutMetrics",
                         {{"cssVisualViewport", {{"clientWidth", 1279.5}, {"clientHeight", 800}, {"scale", 1}}}});
  }
  // One answer for all three evaluations: the address, the title and the ratio.
  void evaluateTo(json reply) { page.scripted.answer("Runtime.evaluate", std::move(reply)); }
  CDPBridge& session() { return *page.scripted.session; }
  testing::OcrTestPage page;
};

TEST_F(DescribePage, SpansViewportAndIntegerTimings) {
  // The one number answers all three evaluations: it fits the ratio, so dpr is 2, but not the
  // address or the title, which stay empty.
  evaluateTo(testing::numberValue(2));
  json described = session().viewport().describePage(false);
  EXPECT_EQ(described["ocr_spans"], json::parse(R"([
      {"text": "Invoice 2026-114", "confidence": 0.96875, "bbox": {"x": 20, "y": 30, "w": 240, "h": 24}},
      {"text": "Total due", "confidence": 0.5, "bbox": {"x": 20, "y": 80, "w": 120, "h": 20}}])"));
  EXPECT_EQ(described["viewport"], json({{"w", 1279.5}, {"h", 800}, {"scale", 1.0}, {"dpr", 2}}));
  EXPECT_EQ(described["url"], "") << "a number is no address";
  EXPECT_EQ(described["title"], "");
  // The size is that of the decoded image, 13 bytes here, and not that of its Base64 text, which
  // would be 20 characters.
  EXPECT_EQ(described["image_bytes"], std::string("\x89PNG stand-in").size());
  // The durations differ from run to run, so only their type is checked.
  for (const char* key : {"screenshot", "ocr", "total"}) EXPECT_TRUE(described["timing_ms"][key].is_number_integer());
  EXPECT_FALSE(described.contains("image_png_base64"));
  // The exact count makes an extra or renamed field fail here: spans, viewport, address, title,
  // image size and timings.
  EXPECT_EQ(described.size(), 6u);
}

TEST_F(DescribePage, TheImageOnlyWhenAsked) {
  EXPECT_FALSE(session().viewport().describePage(false).contains("image_png_base64"));
  EXPECT_EQ(session().viewport().describePage(true)["image_png_base64"], base::base64Encode("\x89PNG stand-in"));
}

TEST_F(DescribePage, ReadsAddressAndTitleAsText) {
  evaluateTo({{"result", {{"type", "string"}, {"value", "https://example.test/a"}}}});
  json described = session().viewport().describePage(false);
  EXPECT_EQ(described["url"], "https://example.test/a");
  EXPECT_EQ(described["title"], "https://example.test/a");
  // A string is no ratio, so dpr is left out and not filled with a default.
  EXPECT_FALSE(described["viewport"].contains("dpr"));
}

TEST_F(DescribePage, WhatIsLeftWhenLaterStepsFail) {
  // Each step fails on its own: an error in place of the metrics costs only w, h and scale, and
  // the ratio is still reported.
  page.scripted.answer("Page.getLayoutMetrics", {{"error", {{"message", "gone"}}}});
  evaluateTo(testing::numberValue(1.25));
  EXPECT_EQ(session().viewport().describePage(false)["viewport"], json({{"dpr", 1.25}}));

  // A viewport object that is present but empty is not a failure: w and h become 0 and scale 1.0.
  // The failed evaluation now removes dpr.
  page.scripted.answer("Page.getLayoutMetrics", {{"cssVisualViewport", json::object()}});
  evaluateTo({{"error", {{"message", "gone"}}}});
  EXPECT_EQ(session().viewport().describePage(false)["viewport"], json({{"w", 0}, {"h", 0}, {"scale", 1.0}}));

  page.recognizer->answer = platform::fake::FakeTextRecognizer::recognized({{"  \t", 0, 0, 10, 10}});
  json described = session().viewport().describePage(false);
  EXPECT_EQ(described["ocr_spans"], json::array()) << "blank text is no span";
  EXPECT_EQ(described.size(), 6u);
}

TEST_F(DescribePage, ScreenshotFailures) {
  // Undecodable data, an error reply and an empty reply all give one fixed message here, whereas
  // screenshot() tells them apart.
  for (json reply : {json{{"data", "iVBOR w0"}}, json{{"error", {{"message", "Target closed"}}}}, json::object()}) {
    page.scripted.answer("Page.captureScreenshot", reply);
    EXPECT_EQ(session().viewport().describePage(true), json({{"error", "screenshot failed"}})) << reply;
  }
  // The disconnect comes last because no scripted reply can be reached after it.
  page.scripted.client->disconnect();
  EXPECT_EQ(session().viewport().describePage(true), json({{"error", "CDP not connected"}}));
  EXPECT_EQ(session().viewport().screenshot(), json({{"error", "CDP not connected"}}));
}

TEST(WholeMilliseconds, DropTheFraction) {
  // 0.0015 s is 1.5 ms and gives 1; 0.0009999 s is just under one millisecond and gives 0, so
  // nothing is rounded up.
  EXPECT_EQ(ViewportReading::wholeMilliseconds(0.0015), 1);
  EXPECT_EQ(ViewportReading::wholeMilliseconds(0.0009999), 0);
  EXPECT_EQ(ViewportReading::wholeMilliseconds(2.25), 2250);
}

}  // namespace
}  // namespace vexa
