// The vision click: its scoring and floor over synthetic candidates, and the
// whole click on headless Chromium pages read by the real Tesseract, whose
// listeners record every press, release and click that reached them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/log_capture.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "base/text.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/chromium_page_test.h"
#include "browser/testing/scripted_session.h"
#include "browser/testing/slow_start.h"
#include "embedding/embedding_engine.h"
#include "platform/fake/fake_text_recognizer.h"
#include "platform/linux/tesseract_text_recognizer.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using Candidate = TrustedInput::Candidate;

// The ".." steps out of the common test data directory into the pages kept beside these tests; the
// fixture class serves this set, and the popup test serves the next one itself.
const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/vision";
const std::string kClickFixtures = vexa::testing::testDataDir() + "/../page/testdata/clicks";

// A recognised text whose centre is (x, y).
OCRElement textAt(const std::string& text, int64_t x, int64_t y) {
  // The box is 40 by 20, so backing off by half of each puts the centre on the point asked for:
  // (100, 260) gives a box from (80, 250) to (120, 270).
  return OCRElement(text, 0.9f, x - 20, y - 10, 40, 20);
}

// A score lowered for a distance d on a diagonal of 500.
float penalised(double d) { return 1.0f - static_cast<float>(0.4 * std::min(1.0, d / 500)); }

// Both floors are inclusive: 0.75 normally, 0.55 once a near text has placed the candidates.
// std::nextafter gives the closest float below a floor, so a comparison turned from "below" to "at
// or below" fails here.
TEST(VisionClickScoring, TheFloorDeclinesOnlyScoresBelowIt) {
  const json resolved = {
      {"near_text", "Red teapot"}, {"resolved", true}, {"anchor_source", "dom"}, {"anchor_matches", 1}};
  // A near text that was given but placed nothing must not lower the floor, so 0.6 passes with the
  // info above and is declined with this one.
  const json unresolved = {{"near_text", "Red teapot"}, {"resolved", false}, {"reason", "no_ocr_match"}};
  struct Case {
    const char* what;
    float score;
    std::optional<json> nearText;
    const char* declinedAt;  // the floor's text, or none when it passes
  };
  const Case cases[] = {
      {"exactly the floor", 0.75f, std::nullopt, nullptr},
      {"just below the floor", std::nextafter(0.75f, 0.0f), std::nullopt, "0.75"},
      {"0.6 without a near text", 0.6f, std::nullopt, "0.75"},
      {"0.6 placed by a near text", 0.6f, resolved, nullptr},
      {"exactly the near-text floor", 0.55f, resolved, nullptr},
      {"just below the near-text floor", std::nextafter(0.55f, 0.0f), resolved, "0.55"},
      {"0.6 with a near text that placed nothing", 0.6f, unresolved, "0.75"},
  };
  for (const Case& c : cases) {
    std::vector<Candidate> candidates = {{textAt("Save draft", 10, 10), c.score}};
    // An empty result means the click may go ahead; a filled one is the reply to hand back instead
    // of clicking.
    auto declined = TrustedInput::belowConfidenceFloor("Save", candidates, c.nearText, std::nullopt);
    // A mismatch ends the test here, and the next line skips the passing cases, so the empty
    // optional is not dereferenced below.
    ASSERT_EQ(declined.has_value(), c.declinedAt != nullptr) << c.what;
    if (!declined) continue;
    EXPECT_EQ((*declined)["status"], "low_confidence_no_click") << c.what;
    EXPECT_EQ((*declined)["floor"], c.declinedAt) << c.what;
    // The near-text info is reported whenever it was given, even when it resolved nothing, so the
    // caller can see why the higher floor applied.
    EXPECT_EQ(declined->contains("near_text_info"), c.nearText.has_value()) << c.what;
  }
}

// Six candidates go in, scored 0.61, 0.51 and so on down to 0.11; the sixth has to be missing from
// the summary.
TEST(VisionClickScoring, ADeclineSummarisesTheFirstFiveCandidatesAndLogsTheNumbersShort) {
  testing::LogCapture log;
  std::vector<Candidate> candidates;
  for (int i = 0; i < 6; ++i)
    candidates.push_back({textAt("Save " + std::to_string(i), 10, 10 + 30 * i), 0.61f - 0.1f * i});
  // The scope is opaque to the floor: it has to come back in the reply exactly as passed.
  json scope = {{"container_id", "42"}, {"elements_in_scope", 6}, {"elements_total", 9}};
  auto declined = TrustedInput::belowConfidenceFloor("Save it", candidates, std::nullopt, scope);
  ASSERT_TRUE(declined);
  // The whole object is compared, so an added or renamed key fails too. Scores are strings with
  // three decimals, which hides the float error of 0.61f - 0.1f * i.
  EXPECT_EQ(*declined,
            json({{"status", "low_confidence_no_click"},
                  {"intent", "Save it"},
                  {"best_match", "Save 0"},
                  {"best_score", "0.610"},
                  {"floor", "0.75"},
                  {"candidates",
                   {{{"text", "Save 0"}, {"score", "0.610"}},
                    {{"text", "Save 1"}, {"score", "0.510"}},
                    {{"text", "Save 2"}, {"score", "0.410"}},
                    {{"text", "Save 3"}, {"score", "0.310"}},
                    {{"text", "Save 4"}, {"score", "0.210"}}}},
                  {"hint",
                   "No match cleared the confidence floor. For duplicate labels, pass `near_text: "
                   "'<anchor>'` to disambiguate spatially. For icon-only targets, try `click_by_text { text: "
                   "'<aria-label>' }`. Or refine `intent` with a more specific phrase."},
                  {"scope", scope}}));
  // The log writes the same score without trailing zeros, 0.61 where the reply says "0.610".
  EXPECT_TRUE(log.contains("[cdp-bridge] Vision click declined: 'Save it' → best 'Save 0' at 0.61 < 0.75"))
      << log.text();
}

// An anchor comes from the page's own probe if that is usable, otherwise from recognised matches
// scoring at least 0.95. Each candidate then loses up to 0.4 by its distance from the anchor, as a
// share of the diagonal.
TEST(VisionClickScoring, ANearTextReordersTheCandidatesByDistance) {
  // Centres reach (300, 400): the diagonal is 500.
  const std::vector<OCRElement> scope = {textAt("Remove", 100, 100), textAt("Remove", 100, 300),
                                         textAt("Red teapot", 100, 260), textAt("Footer", 300, 400)};
  // Equal scores leave the distance alone to decide the order. The footer is no candidate and is
  // there to stretch the diagonal to 500.
  const std::vector<Candidate> ranked = {{scope[0], 1.0f}, {scope[1], 1.0f}};
  // Exactly 0.95 is enough for a recognised anchor; the last case shows that the next float below
  // is not.
  const std::vector<Candidate> teapotMatch = {{scope[2], 0.95f}};
  // Builds the probe's reply for a place found on the page, with its centre in CSS pixels.
  auto found = [](double x, double y, double width, double height) {
    return json{{"found", true}, {"scrolled", false}, {"in_view", true},  {"center_x", x},
                {"center_y", y}, {"width", width},    {"height", height}, {"zero_rect_skipped", 0}};
  };
  const json notFound = {{"found", false}, {"scrolled", false}, {"in_view", false}, {"zero_rect_skipped", 2}};
  struct Case {
    const char* what;
    std::optional<json> probe;
    std::vector<Candidate> ocrMatches;
    // Screenshot pixels per CSS pixel. The probe's centre is multiplied by it, while recognised
    // texts are in screenshot pixels already.
    double ratio;
    json info;
    std::vector<std::string> order;  // by the text's centre y
    std::vector<float> scores;
  };
  // The recognised teapot at (100, 260) is 40 from the lower label and 160 from the upper: 0.968
  // against 0.872, so they swap. The page's place (50, 50) at ratio 2 is (100, 100), right on the
  // upper label: 1.0 against 0.84. That case also passes a teapot match, which would have reversed
  // the order had both anchors counted. With no usable anchor, scores and order stay as they were,
  // and the probe's reply is still reported under "dom_anchor".
  const Case cases[] = {
      {"a recognised match: the nearer of two equal scores comes first",
       std::nullopt,
       teapotMatch,
       1,
       {{"near_text", "Red teapot"}, {"resolved", true}, {"anchor_source", "ocr"}, {"anchor_matches", 1}},
       {"300", "100"},
       {penalised(40), penalised(160)}},
      {"the page's own place, in screenshot pixels, alone",
       found(50, 50, 60, 20),
       teapotMatch,
       2,
       {{"near_text", "Red teapot"},
        {"resolved", true},
        {"anchor_source", "dom"},
        {"anchor_matches", 1},
        {"dom_anchor", found(50, 50, 60, 20)}},
       {"100", "300"},
       {1.0f, penalised(200)}},
      {"a place without an area falls back to the recognised match",
       found(50, 50, 0, 0),
       teapotMatch,
       2,
       {{"near_text", "Red teapot"},
        {"resolved", true},
        {"anchor_source", "ocr"},
        {"anchor_matches", 1},
        {"dom_anchor", found(50, 50, 0, 0)}},
       {"300", "100"},
       {penalised(40), penalised(160)}},
      {"a place at the origin falls back too",
       found(0, 0, 60, 20),
       {},
       1,
       {{"near_text", "Red teapot"},
        {"resolved", false},
        {"reason", "no_ocr_match"},
        {"dom_anchor", found(0, 0, 60, 20)}},
       {"100", "300"},
       {1.0f, 1.0f}},
      {"nothing found, a match just below 0.95",
       notFound,
       {{scope[2], std::nextafter(0.95f, 0.0f)}},
       1,
       {{"near_text", "Red teapot"}, {"resolved", false}, {"reason", "no_ocr_match"}, {"dom_anchor", notFound}},
       {"100", "300"},
       {1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    // placeNearText rescores and reorders its argument in place, so each case starts from a fresh
    // copy.
    auto candidates = ranked;
    json info = TrustedInput::placeNearText(candidates, "Red teapot", c.probe, c.ocrMatches, scope, c.ratio);
    EXPECT_EQ(info, c.info) << c.what;
    std::vector<std::string> order;
    std::vector<float> scores;
    for (const auto& [element, score] : candidates) {
      order.push_back(std::to_string(element.centerY()));
      scores.push_back(score);
    }
    EXPECT_EQ(order, c.order) << c.what;
    // The floats are compared exactly, so penalised() has to round as the code under test does:
    // compute in double, narrow to float, then subtract.
    EXPECT_EQ(scores, c.scores) << c.what;
  }
}

// The penalty grows linearly to 0.4 at one full diagonal and stops there. With a diagonal of 1000,
// the centre (300, 400) is 500 away and loses 0.4 * 0.5 = 0.2; (6000, 8000) is ten diagonals away
// and still keeps 0.6.
TEST(VisionClickScoring, DistanceTakesAtMostTheFullPenalty) {
  const std::vector<TrustedInput::AnchorPoint> anchor = {{0, 0}};
  struct Case {
    const char* what;
    OCRElement text;
    float expected;
  } cases[] = {
      {"on the anchor", textAt("a", 0, 0), 1.0f},
      {"half the diagonal", textAt("b", 300, 400), 0.8f},
      {"at the diagonal", textAt("c", 600, 800), 0.6f},
      {"beyond it", textAt("d", 6000, 8000), 0.6f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TrustedInput::scoreOCRCandidate({c.text, 1.0f}, anchor, 1000).second, c.expected) << c.what;
  // Without anchors the distance is infinite rather than zero, so a missing anchor cannot pass for
  // a perfect hit.
  EXPECT_EQ(TrustedInput::nearestAnchorDistance(textAt("x", 3, 4), {}), std::numeric_limits<double>::infinity());
  // The nearest anchor counts, not the first listed: (3, 4) is 5 from the origin, which comes
  // second here.
  EXPECT_EQ(TrustedInput::nearestAnchorDistance(textAt("x", 3, 4), {{100, 100}, {0, 0}}), 5.0);
}

// The bounds are passed as left, right, top, bottom, and all four are inclusive. Just the centre
// is tested: the text centred on (10, 20) begins at x = -10, outside the container, and still
// belongs to it. One pixel beyond an edge, as at (9, 100) or (60, 221), is outside.
TEST(VisionClickScoring, AContainerHoldsTheCentresOnItsEdges) {
  struct Case {
    int64_t x, y;
    bool inside;
  } cases[] = {{10, 20, true}, {110, 220, true}, {60, 100, true}, {9, 100, false}, {60, 221, false}};
  for (const Case& c : cases)
    EXPECT_EQ(TrustedInput::ocrHitInsideContainer(textAt("t", c.x, c.y), 10, 110, 20, 220), c.inside) << c.x << "," << c.y;
}

// A recogniser may join two neighbouring links into one line, whose centre would then fall on
// neither or on the wrong one. phraseWords narrows the line to the part the phrase names.
TEST(VisionClickAim, TheClickAimsAtThePhrasesOwnWordsWithinTheLine) {
  // The line runs from 8 to 258. Its words leave a gap between "page", ending at 112, and
  // "Download", starting at 131, which tells the two links apart.
  OCRElement placed("Second page Download notes", 0.9f, 8, 20, 250, 30);
  placed.words = {{"Second", 8, 20, 60, 30}, {"page", 72, 22, 40, 28}, {"Download", 131, 20, 80, 30},
                  {"notes", 215, 20, 43, 30}};
  // This line has no word boxes, so the position has to be estimated from the text: "Second page"
  // is 11 of 26 characters, hence 0 to 110.
  OCRElement unplaced("Second page Download notes", 0.9f, 0, 20, 260, 30);
  struct Case {
    const char* what;
    // A reference, so the lines above must outlive the cases.
    const OCRElement& line;
    std::string phrase;
    std::optional<std::string> text;  // none: the whole line
    // The edges expected of the narrowed box. They are not compared when no text is expected,
    // since the caller then keeps the line as it is.
    int64_t left, right;
  };
  const Case cases[] = {
      {"the recogniser's word boxes", placed, "Second page", "Second page", 8, 112},
      {"in any case, and the other link", placed, "download NOTES", "Download notes", 131, 258},
      {"one word of two", placed, "page", "page", 72, 112},
      // 26 characters over 260 pixels: ten each.
      {"a share of the line by its characters", unplaced, "Second page", "Second page", 0, 110},
      {"the phrase is the whole line", placed, "second page download notes", std::nullopt, 8, 258},
      {"no word of the phrase", placed, "Checkout", std::nullopt, 8, 258},
  };
  for (const Case& c : cases) {
    auto words = TrustedInput::phraseWords(c.line, c.phrase);
    ASSERT_EQ(words.has_value(), c.text.has_value()) << c.what;
    if (!words) continue;
    // The text comes back as the line spells it, not as the phrase does: "download NOTES" yields
    // "Download notes".
    EXPECT_EQ(words->text, *c.text) << c.what;
    EXPECT_EQ(words->x, c.left) << c.what;
    EXPECT_EQ(words->x + words->width, c.right) << c.what;
  }
}

// One vector per keyword: equal labels score equally, the names of items match only themselves.
std::optional<Embedding> keywordEmbedding(const std::string& text) {
  // Each keyword has an axis of its own, so two texts have similarity 1 when they share a keyword
  // and 0 when they do not. The list order decides for a text with several: "Remove teapot" would
  // land on the axis of "remove".
  static const std::vector<std::string> keywords = {"remove", "teapot", "kettle", "mug"};
  std::string lower = base::asciiLower(text);
  for (size_t k = 0; k < keywords.size(); ++k)
    if (lower.find(keywords[k]) != std::string::npos) {
      Embedding vector(EmbeddingEngine::dims, 0.0f);
      vector[k] = 1.0f;
      return vector;
    }
  // A text without a keyword has no embedding at all, rather than a zero vector.
  return std::nullopt;
}

// Runs whole clicks on a real page: the page is drawn, its screenshot read by Tesseract, and the
// result checked against the events the page itself recorded.
class VisionClick : public testing::ChromiumPageTest {
 protected:
  VisionClick() : ChromiumPageTest(kFixtures) {}

  // Ranks with whatever engine ranking_ points to at the time of the call, so a test changes it
  // before clicking.
  json click(const std::string& phrase, std::optional<std::string> container = std::nullopt,
             std::optional<std::string> nearText = std::nullopt, bool dryRun = false) {
    return session().input().visionClick(phrase, container, nearText, dryRun, *ranking_);
  }
  // Keeps the target names of clicks, leaving out presses and releases; the list starts afresh
  // with each page load.
  json events() { return mainWorld("events.filter((e) => e[0] === 'click').map((e) => e[1])"); }
  // Looks up the accessibility node id that visionClick takes as a container. The first node with
  // this role and name wins. Ids belong to the loaded page, so call it after load(). A missing
  // node fails the test without stopping it and returns an empty id.
  std::string axNode(const std::string& role, const std::string& name) {
    json tree = tab_->client->send("Accessibility.getFullAXTree");
    for (const json& node : tree["nodes"])
      if (node.value("role", json::object()).value("value", "") == role &&
          node.value("name", json::object()).value("value", "") == name)
        return node.value("nodeId", "");
    ADD_FAILURE() << "no " << role << " named " << name;
    return "";
  }

  // Installs the real recogniser for as long as the fixture lives.
  platform::ScopedBackend<platform::TextRecognizer> recognizer_{std::make_shared<platform::TesseractTextRecognizer>()};

  // Word matching, as no model is loaded, unless a test ranks by its own vectors.
  EmbeddingEngine noModel_;
  // Not owned: an engine set here must stay alive until the test's last click.
  EmbeddingEngine* ranking_ = &noModel_;
};

// Covers the ways a recognised text can be clicked: through the DOM element beneath it, or as a
// bare pixel click when there is none, judged by whether the page changed afterwards.
TEST_F(VisionClick, ADomButtonAndTextDrawnOnACanvas) {
  testing::LogCapture log;
  struct Case {
    const char* phrase;
    const char* status;
    const char* path;
    const char* title;   // the page's title after the click
    const char* target;  // what the click reached
  };
  // Both canvas texts receive the click. "Show summary" changes the page and counts as clicked;
  // "Quarterly chart" changes nothing and is reported as "no_effect", although its listener heard
  // the event.
  const Case cases[] = {
      {"Publish draft", "clicked", "dom_validated", "Published", "publish"},
      {"Show summary", "clicked", "pixel_fallback", "Vision", "live"},
      {"Quarterly chart", "no_effect", "pixel_fallback", "Vision", "inert"},
  };
  for (const Case& c : cases) {
    // A fresh load for each case clears the title and the events the previous click left behind.
    load("/vision.html");
    json result = click(c.phrase);
    EXPECT_EQ(result.value("status", ""), c.status) << c.phrase << ": " << result.dump();
    EXPECT_EQ(result.value("click_path", ""), c.path) << c.phrase;
    EXPECT_EQ(result.value("matched", ""), c.phrase) << c.phrase;
    EXPECT_EQ(result.value("confidence", ""), "1.000") << c.phrase;
    EXPECT_EQ(mainWorld("document.title"), c.title) << c.phrase;
    EXPECT_EQ(events(), json::array({c.target})) << c.phrase;
    EXPECT_FALSE(result.contains("alternatives")) << "word matching yields one candidate";
  }
  load("/vision.html");
  json button = click("Publish draft");
  EXPECT_EQ(button["element"]["tag"], "BUTTON");
  EXPECT_EQ(button["element"]["id"], "publish");
  EXPECT_FALSE(button.contains("error"));
  // "ocr_point" is reported when the click went somewhere other than the recognised text, which is
  // not so here.
  EXPECT_FALSE(button.contains("ocr_point"));
  // The log line carries the point actually clicked, so it is built from the reply instead of
  // being fixed to one font's layout.
  std::string at =
      "(" + std::to_string(button["x"].get<int64_t>()) + "," + std::to_string(button["y"].get<int64_t>()) + ")";
  EXPECT_TRUE(log.contains("[cdp-bridge] Vision click: 'Publish draft' → 'Publish draft' at " + at +
                           " score=1.000 path=dom_validated"))
      << log.text();

  load("/vision.html");
  json canvas = click("Quarterly chart");
  EXPECT_EQ(canvas["point_tag"], "CANVAS");
  EXPECT_EQ(canvas["error"], "pixel click at (" + std::to_string(canvas["x"].get<int64_t>()) + "," +
                                 std::to_string(canvas["y"].get<int64_t>()) +
                                 ") dispatched but DOM fingerprint unchanged — OCR hit had no interactive DOM "
                                 "ancestor and the click landed on nothing. Try `click_by_text { text: "
                                 "'<aria-label>' }` or re-scan for a tool-backed target.");

  load("/vision.html");
  // The extra words bring the match down to 0.6, below the floor of 0.75, so the button that was
  // found is named in the reply but not pressed.
  json declined = click("Publish draft now please");
  EXPECT_EQ(declined.value("status", ""), "low_confidence_no_click") << declined.dump();
  EXPECT_EQ(declined["best_score"], "0.600");
  EXPECT_EQ(events(), json::array());
  EXPECT_TRUE(
      log.contains("[cdp-bridge] Vision click declined: 'Publish draft now please' → best 'Publish draft' "
                   "at 0.6 < 0.75"))
      << log.text();
}

// Both links sit on one recognised line, so this is the narrowing of phraseWords seen through a
// whole click.
TEST_F(VisionClick, APhraseBesideAnotherLinkOnOneLineIsClickedOnItsOwnWords) {
  load("/side_by_side.html");
  // The dry run comes first to check the aim while the page is still untouched.
  json dry = click("Second page", std::nullopt, std::nullopt, true);
  ASSERT_EQ(dry.value("status", ""), "dry_run") << dry.dump();
  EXPECT_EQ(dry["element"]["id"], "second") << dry.dump();
  EXPECT_EQ(dry["click_path"], "dom_validated");
  // An element's id is also a global variable of the page, so "second" is the link itself. The aim
  // has to fall between its own left and right edges.
  json box = mainWorld("(() => { const r = second.getBoundingClientRect(); return [r.left, r.right]; })()");
  EXPECT_GE(dry["x"].get<double>(), box[0].get<double>()) << dry.dump();
  EXPECT_LE(dry["x"].get<double>(), box[1].get<double>()) << dry.dump();

  json clicked = click("Second page");
  EXPECT_EQ(clicked.value("status", ""), "clicked") << clicked.dump();
  EXPECT_EQ(events(), json::array({"second"}));

  // What the screen shows there is not what the element is: nothing is clicked.
  json other = click("Renew plan");
  EXPECT_EQ(other.value("status", ""), "not_clicked") << other.dump();
  EXPECT_EQ(other["click_path"], "dom_mismatch");
  EXPECT_EQ(other["error"], "the element under 'Renew plan' reads 'Cancel subscription', not the phrase: nothing was clicked. Try "
                            "`click_by_text { text: 'Renew plan' }`.");
  // The page was not reloaded, so the earlier click is still listed; a second entry would mean
  // that the mismatch was clicked.
  EXPECT_EQ(events(), json::array({"second"}));
}

TEST_F(VisionClick, ADryRunSendsNoInputButMayScrollTheNearText) {
  load("/vision.html");
  json dry = click("Publish draft", std::nullopt, std::nullopt, true);
  EXPECT_EQ(dry.value("status", ""), "dry_run") << dry.dump();
  EXPECT_EQ(dry["click_path"], "dom_validated");
  EXPECT_EQ(dry["element"]["tag"], "BUTTON");
  json box =
      mainWorld("(() => { const r = publish.getBoundingClientRect(); return [r.left, r.right, r.top, r.bottom]; })()");
  EXPECT_GE(dry["x"].get<double>(), box[0].get<double>());
  EXPECT_LE(dry["x"].get<double>(), box[1].get<double>());
  EXPECT_GE(dry["y"].get<double>(), box[2].get<double>());
  EXPECT_LE(dry["y"].get<double>(), box[3].get<double>());

  // The near text starts out of view, and looking it up scrolls it in before the texts are read.
  // That is how "Track parcel" can be matched, and it is the one change a dry run may make to the
  // page.
  json far = click("Track parcel", std::nullopt, "Delivery notes", true);
  EXPECT_EQ(far.value("status", ""), "dry_run") << far.dump();
  EXPECT_EQ(far["matched"], "Track parcel");
  EXPECT_EQ(far["near_text_info"]["anchor_source"], "dom");
  EXPECT_EQ(far["near_text_info"]["dom_anchor"]["scrolled"], true);
  EXPECT_EQ(far["near_text_info"]["dom_anchor"]["in_view"], true);
  EXPECT_GT(mainWorld("scrollY").get<double>(), 0) << "the near text was scrolled into view";
  // Counts every recorded event, presses and releases included, not just clicks.
  EXPECT_EQ(mainWorld("events.length"), 0);
  // The session's own record agrees: the dry run did not mark user activity as primed.
  EXPECT_FALSE(session().input().withState([](TrustedInput::State& s) { return s.userActivityPrimed; }));
}

// A container limits the candidates to the texts whose centres lie inside its box, while the reply
// still counts the texts of the whole page.
TEST_F(VisionClick, AContainerScopesTheSearch) {
  load("/vision.html");
  std::string sidebar = axNode("complementary", "Sidebar");
  json inside = click("Sidebar notes", sidebar, std::nullopt, true);
  EXPECT_EQ(inside.value("status", ""), "dry_run") << inside.dump();
  EXPECT_EQ(inside["scope"]["container_id"], sidebar);
  EXPECT_EQ(inside["scope"]["elements_in_scope"], 1);
  EXPECT_GT(inside["scope"]["elements_total"].get<int64_t>(), 3);

  // The button is on the page but outside the sidebar, so it must not match. The near text is
  // inside, yet with no candidate to reorder it is left out of the reply.
  json outside = click("Publish draft", sidebar, "Sidebar notes");
  EXPECT_EQ(outside["error"], "no match for 'Publish draft'") << outside.dump();
  EXPECT_EQ(outside["visible_text"], json::array({"Sidebar notes"}));
  EXPECT_EQ(outside["scope"], inside["scope"]);
  EXPECT_FALSE(outside.contains("near_text_info"));

  // An unknown id is an error of its own; the search does not quietly widen to the whole page.
  EXPECT_EQ(click("Publish draft", std::string("987654")),
            json({{"error", "container 987654 not found in AX tree — re-scan to get fresh landmark ids"}}));

  // This container exists but holds no text. The reply gives its box in CSS pixels and the count
  // for the full page, which tells an empty container from a page where nothing was read.
  std::string shelf = axNode("region", "Empty shelf");
  json empty = click("Publish draft", shelf);
  EXPECT_EQ(empty["error"], "no text inside container " + shelf + " — container off-screen? scroll first, then retry");
  EXPECT_EQ(empty["container_rect_css"], json({{"x", 480.0}, {"y", 430.0}, {"w", 260.0}, {"h", 50.0}}));
  EXPECT_EQ(empty["full_page_ocr_count"], inside["scope"]["elements_total"]);
  EXPECT_EQ(events(), json::array());
}

// With no match, the reply lists what was read, cut to fifteen texts starting from the first line.
// Neither the near text nor a scope appears: nothing was ranked and no container was given.
TEST_F(VisionClick, ANoMatchListsAtMostFifteenTexts) {
  load("/lines.html");
  json none = click("Sycamore", std::nullopt, "Oak tree");
  EXPECT_EQ(none["error"], "no match for 'Sycamore'") << none.dump();
  ASSERT_EQ(none["visible_text"].size(), 15u) << none.dump();
  EXPECT_EQ(none["visible_text"][0], "Alder");
  EXPECT_EQ(none["hint"],
            "OCR found no text matching 'Sycamore'. Icon-only buttons (X, chevron, hamburger) aren't visible to OCR — "
            "try `click_by_text { text: '<aria-label>' }` which also matches on aria-label and title attributes.");
  EXPECT_FALSE(none.contains("near_text_info"));
  EXPECT_FALSE(none.contains("scope"));
}

// The recognised text is not itself the thing to press: the click moves to a child element,
// "view". The reply's x and y are where the click went, and "ocr_point" keeps where the text was
// read.
TEST_F(VisionClick, ARetargetGoesToTheChildAndReportsTheRecognisedPoint) {
  load("/vision.html");
  json result = click("Invoice 2291");
  EXPECT_EQ(result.value("status", ""), "clicked") << result.dump();
  EXPECT_EQ(result["element"]["id"], "view");
  EXPECT_EQ(result["element"]["resolution"], "child");
  ASSERT_TRUE(result.contains("ocr_point")) << result.dump();
  EXPECT_NE(result["ocr_point"], json({{"x", result["x"]}, {"y", result["y"]}}));
  EXPECT_EQ(events(), json::array({"view"}));
  EXPECT_EQ(mainWorld("document.title"), "Invoice opened");
}

// Three equal labels differ just by the item beside them, so the near text has to decide.
TEST_F(VisionClick, ANearTextPicksOneOfEqualLabels) {
  struct Case {
    const char* what;
    std::optional<std::string> nearText;
    bool embeddings;
    const char* clicked;
    const char* source;
  };
  // "Red teapot" is text of the page, so the probe finds it. "Green mug" is missing from the DOM's
  // text, so its anchor has to come from the recognised texts.
  const Case cases[] = {
      {"word matching alone takes the first", std::nullopt, false, "blue", nullptr},
      {"the page's own text", "Red teapot", true, "red", "dom"},
      {"a name only the pixels carry", "Green mug", true, "green", "ocr"},
  };
  // Word matching yields a single candidate, which leaves a near text nothing to choose from.
  // These vectors score all the "Remove" labels equally and make each a candidate.
  EmbeddingEngine keywords(keywordEmbedding);
  for (const Case& c : cases) {
    load("/duplicates.html");
    // Set in every case, so no case inherits the engine of the one before.
    ranking_ = c.embeddings ? &keywords : &noModel_;
    json result = click("Remove", std::nullopt, c.nearText);
    EXPECT_EQ(result.value("status", ""), "clicked") << c.what << ": " << result.dump();
    EXPECT_EQ(events(), json::array({c.clicked})) << c.what << ": " << result.dump();
    if (!c.source) continue;
    EXPECT_EQ(result["near_text_info"]["resolved"], true) << c.what;
    EXPECT_EQ(result["near_text_info"]["anchor_source"], c.source) << c.what;
    // The labels that were not chosen, two of the three.
    EXPECT_EQ(result["alternatives"].size(), 2u) << c.what;
  }
}

// At this density a screenshot point (400, 200) is the CSS point (200, 100). Input takes CSS
// points, so a click sent without dividing by two would miss the button.
TEST_F(VisionClick, APageAtTwiceTheDensityIsClickedAtItsCssPoint) {
  json emulated = session().emulation().setEmulation(800, 600, 2.0, std::nullopt, std::nullopt);
  ASSERT_FALSE(emulated.contains("error")) << emulated.dump();
  load("/vision.html");
  // Makes sure the emulation reached the page; at a ratio of 1 the test would pass without proving
  // anything.
  ASSERT_EQ(mainWorld("devicePixelRatio"), 2);
  json result = click("Publish draft");
  EXPECT_EQ(result.value("status", ""), "clicked") << result.dump();
  EXPECT_EQ(result["click_path"], "dom_validated");
  EXPECT_EQ(events(), json::array({"publish"}));
}

// Launches a session of its own instead of using the fixture class, because the click replaces the
// session's tab with the popup.
TEST(VisionClickAdoption, APopupTheClickOpenedBecomesThePinnedTab) {
  platform::ScopedBackend<platform::TextRecognizer> recognizer{std::make_shared<platform::TesseractTextRecognizer>()};
  testing::ScopedTempHome home;
  testing::FixtureHttpServer pages{kClickFixtures};
  auto session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  json launched = testing::launchAllowingSlowStart(*session);
  ASSERT_EQ(launched.value("status", ""), "launched") << launched.dump();
  json there = session->tabs().navigateAndSummarize(pages.url("/opener.html"));
  ASSERT_EQ(there.value("status", ""), "navigated") << there.dump();

  EmbeddingEngine noModel;
  json result = session->input().visionClick("Open the child", std::nullopt, std::nullopt, false, noModel);
  EXPECT_EQ(result.value("status", ""), "clicked") << result.dump();
  EXPECT_EQ(result["click_path"], "dom_validated");
  ASSERT_TRUE(result.contains("new_tab_adopted")) << result.dump();
  EXPECT_EQ(result["new_tab_adopted"]["url"], pages.url("/child.html"));
  // The session's state must follow as well as the reply, since later actions work on the page it
  // names.
  EXPECT_EQ(session->withState([](CDPBridge::State& s) { return s.pageUrl; }), pages.url("/child.html"));
  // Ends the browser while its temporary home and the page server still exist.
  session->launcher().terminate();
}

// Goes through the failures in the order a click meets them: no connection, no screenshot, no
// text. Each returns an error object before any mouse event is sent.
TEST(VisionClickFailures, EachFailureIsADictionaryAndSendsNoInput) {
  EmbeddingEngine noModel;
  CDPBridge unattached(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  EXPECT_EQ(unattached.input().visionClick("Save", std::nullopt, std::nullopt, false, noModel),
            json({{"error", "CDP not connected"}}));

  using platform::fake::FakeTextRecognizer;
  auto recognizer = std::make_shared<FakeTextRecognizer>();
  platform::ScopedBackend<platform::TextRecognizer> backend{recognizer};
  // The bytes need only be valid Base64, as the fake recogniser answers from its script and not
  // from the picture.
  const json png = {{"data", base::base64Encode("\x89PNG stand-in")}};
  struct Case {
    const char* what;
    json screenshot;
    std::vector<platform::fake::FakeLine> lines;
    json expected;
  };
  // Missing data and data that does not decode give the same "no data". A line of blanks counts as
  // no text, just like an empty result.
  const Case cases[] = {
      {"the browser refuses",
       {{"error", {{"message", "Unable to capture screenshot"}}}},
       {},
       {{"error", "screenshot failed"}, {"detail", "Unable to capture screenshot"}}},
      {"no data", json::object(), {}, {{"error", "screenshot failed"}, {"detail", "no data"}}},
      {"data that is no Base64",
       {{"data", "not base64!"}},
       {},
       {{"error", "screenshot failed"}, {"detail", "no data"}}},
      {"nothing recognised", png, {}, {{"error", "no text found on screen"}}},
      {"blanks recognised", png, {{" \t", 0, 0, 10, 10}}, {{"error", "no text found on screen"}}},
  };
  for (const Case& c : cases) {
    testing::ScriptedSession scripted;
    // Captured anew for each case, so an error logged by one screenshot failure cannot satisfy the
    // next.
    testing::LogCapture log;
    scripted.answer("Page.captureScreenshot", c.screenshot);
    // The recogniser is shared by the cases, so its answer is set each time, even where the
    // screenshot fails before it is asked.
    recognizer->answer = FakeTextRecognizer::recognized(c.lines);
    EXPECT_EQ(scripted.session->input().visionClick("Save", std::nullopt, std::nullopt, false, noModel), c.expected)
        << c.what;
    EXPECT_EQ(scripted.commandsNamed("Input.dispatchMouseEvent"), 0u) << c.what;
    // An error is logged exactly when the screenshot failed; a screen without text is an ordinary
    // outcome and must not be logged as one.
    EXPECT_EQ(log.contains("[ERROR][cdp-bridge] Vision click screenshot failed: "),
              c.expected["error"] == "screenshot failed")
        << c.what << ": " << log.text();
  }
}

}  // namespace
}  // namespace vexa
