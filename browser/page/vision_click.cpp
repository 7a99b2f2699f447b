/*
 * Finds a phrase on the page by reading a screenshot with OCR, and clicks where it stands. The
 * driver can first bring a nearby text into view, then takes the screenshot, keeps the lines
 * inside a container if one is given, ranks them against the phrase and re-ranks them by distance
 * to the nearby text. A best score under the floor ends the run without a click; otherwise the
 * winning line is cut to the phrase's own words, that point is resolved to a page element, and the
 * click is sent and judged by what it changed. OCR boxes and anchors are in screenshot pixels, DOM
 * boxes and click points in CSS pixels, so the device pixel ratio is applied at each crossing.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <thread>

#include "base/crypto.h"
#include "base/error_result.h"
#include "base/json_fields.h"
#include "base/log.h"
#include "base/text.h"
#include "browser/runtime_values.h"
#include "browser/page/trusted_click_steps.h"
#include "browser/trusted_input.h"
#include "browser/viewport_reading.h"
#include "resources/resource.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTag = "cdp-bridge";
// Bounds the ranking itself as well as the lists reported, so near text can only reorder the
// candidates that made this cut.
constexpr size_t kCandidateLimit = 5;
constexpr size_t kNearTextLimit = 3;
// An OCR line must score at least this against the near text to serve as an anchor; a weaker match
// would pull the ranking towards the wrong place.
constexpr float kNearTextMatch = 0.95f;
constexpr float kFloor = 0.75f;
// Lower than kFloor because placed scores have already lost their distance penalty: 1.0 at nine
// tenths of the diagonal drops to 0.64, which passes here but would fail 0.75.
constexpr float kNearTextFloor = 0.55f;
// Taken off in full at one diagonal or more from the nearest anchor, and in proportion below that.
constexpr double kAnchorPenalty = 0.4;
constexpr size_t kVisibleTextShown = 15;
constexpr auto kScreenshotTimeout = 60s;
// Starts with a closing quote because the caller's text ends in an open one, right after the
// phrase.
constexpr const char* kNoMatchHint =
    "'. Icon-only buttons (X, chevron, hamburger) aren't visible to OCR — try `click_by_text { text: '<aria-label>' }` "
    "which also matches on aria-label and title attributes.";
constexpr const char* kDeclinedHint =
    "No match cleared the confidence floor. For duplicate labels, pass `near_text: '<anchor>'` to disambiguate "
    "spatially. For icon-only targets, try `click_by_text { text: '<aria-label>' }`. Or refine `intent` with a more "
    "specific phrase.";

using base::error;

// The format goes to snprintf as it is, so it must hold one conversion for a double, such as
// "%.3f". Output beyond 63 characters is cut.
std::string fixed(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// 0.61f as "0.61": the shortest text that reads back as the same float.
std::string shortest(float value) {
  char text[32];
  // to_chars writes no terminating zero, so the end pointer is what bounds the string.
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Covers the half-open range from `from` to `to`, clipped to the list. Starting at 1 leaves out
// the winner, and a start past the end gives an empty array.
json summaries(const std::vector<TrustedInput::Candidate>& candidates, size_t from, size_t to) {
  json list = json::array();
  for (size_t i = from; i < std::min(to, candidates.size()); ++i)
    list.push_back({{"text", candidates[i].first.text}, {"score", fixed(candidates[i].second, "%.3f")}});
  return list;
}

// The probe's place on the page as the one anchor, when it found one with an area.
std::optional<TrustedInput::AnchorPoint> domAnchor(const std::optional<json>& probe, double ratio) {
  if (!probe || base::booleanField(*probe, "found") != true) return std::nullopt;
  auto x = base::numberField(*probe, "center_x"), y = base::numberField(*probe, "center_y");
  if (!x || !y) return std::nullopt;
  double width = base::numberField(*probe, "width").value_or(0);
  double height = base::numberField(*probe, "height").value_or(0);
  // One positive side is enough, so a box of zero height still anchors. The centre is refused only
  // when both coordinates are zero or less: (0, 300) passes. A missing size counts as 0.
  if ((width <= 0 && height <= 0) || (*x <= 0 && *y <= 0)) return std::nullopt;
  // The probe answers in CSS pixels and OCR centres are screenshot pixels: (100, 50) at ratio 2
  // becomes (200, 100).
  return TrustedInput::AnchorPoint{*x * ratio, *y * ratio};
}

// Left and top corner plus size. The defaults are overwritten as a whole in containerRect, which
// returns no box at all rather than a partly filled one.
struct Box {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// The CSS-pixel box of the DOM node behind an accessibility node id.
std::optional<Box> containerRect(CDPClient& client, const std::string& id) {
  // The tree is fetched anew on each call, so an id kept from an earlier scan may no longer be in
  // it; the caller then asks for a re-scan.
  json tree = client.send("Accessibility.getFullAXTree");
  auto nodes = tree.find("nodes");
  if (nodes == tree.end() || !nodes->is_array()) return std::nullopt;
  auto node = std::find_if(nodes->begin(), nodes->end(), [&](const json& entry) {
    return entry.is_object() && base::textField(entry, "nodeId").value_or("") == id;
  });
  if (node == nodes->end()) return std::nullopt;
  // An accessibility node need not have a DOM node behind it, and without one there is no box to
  // ask for.
  auto backendId = base::integerField(*node, "backendDOMNodeId");
  if (!backendId) return std::nullopt;

  json box = client.send("DOM.getBoxModel", json{{"backendNodeId", *backendId}});
  const json* model = base::objectField(box, "model");
  const json* content = model ? base::anyField(*model, "content") : nullptr;
  // The content quad is four corners as x, y pairs, so indices 0 to 7 are read below and a shorter
  // array is refused. A reply without a model ends here too.
  if (!content || !content->is_array() || content->size() <= 7) return std::nullopt;
  double xs[4], ys[4];
  for (size_t i = 0; i < 4; ++i) {
    const json& x = (*content)[2 * i];
    const json& y = (*content)[2 * i + 1];
    if (!x.is_number() || !y.is_number()) return std::nullopt;
    xs[i] = x.get<double>();
    ys[i] = y.get<double>();
  }
  // A CSS transform can rotate or skew the quad, so no corner is assumed to be the top left. The
  // extremes give the enclosing upright box: xs of 10, 50, 50, 10 yield x 10 and width 40.
  auto [minX, maxX] = std::minmax_element(xs, xs + 4);
  auto [minY, maxY] = std::minmax_element(ys, ys + 4);
  Box rect;
  rect.x = *minX;
  rect.y = *minY;
  rect.w = *maxX - *minX;
  rect.h = *maxY - *minY;
  return rect;
}

// Lower case and alphanumeric runs make the comparison blind to case and punctuation. Being a set,
// it also drops repeats and word order.
std::set<std::string> tokensOf(std::string_view text) {
  std::string lowered = base::unicodeLower(text);
  std::set<std::string> tokens;
  for (std::string_view run : base::alphanumericRuns(lowered)) tokens.emplace(run);
  return tokens;
}

// Without the recogniser's word boxes, each word's share of the line's width
// follows its share of the line's characters.
std::vector<OCRElement::Word> estimatedWords(const OCRElement& line) {
  std::vector<OCRElement::Word> words;
  const std::string& text = line.text;
  double total = static_cast<double>(base::graphemeCount(text));
  // An empty text would otherwise divide by zero in offset.
  if (total == 0) return words;
  // Counts graphemes rather than bytes, so an accented letter weighs as much as a plain one. "Log
  // Help" at x 100 and width 80 has 8 graphemes: "Log" spans 100 to 130 and "Help" 140 to 180.
  auto offset = [&](size_t byte) { return static_cast<double>(base::graphemeCount(text.substr(0, byte))) / total; };
  size_t start = text.find_first_not_of(base::kBlanks);
  while (start != std::string::npos) {
    // The last word has no blank after it, so npos is brought down to the text's size; the search
    // from there finds nothing and ends the loop.
    size_t end = std::min(text.find_first_of(base::kBlanks, start), text.size());
    auto left = static_cast<int64_t>(static_cast<double>(line.x) + offset(start) * static_cast<double>(line.width));
    auto right = static_cast<int64_t>(static_cast<double>(line.x) + offset(end) * static_cast<double>(line.width));
    words.push_back({text.substr(start, end - start), left, line.y, right - left, line.height});
    start = text.find_first_not_of(base::kBlanks, end);
  }
  return words;
}

// The resource is copied into a string on the first call, and later calls return the same one.
const std::string& nearTextProbeScript() {
  static const std::string script(resources::resource("page-agent/near_text_probe.js"));
  return script;
}

}  // namespace

// Tests the centre only, edges included, so a line that sticks out of the container still belongs
// if its middle is inside. The bounds must be in screenshot pixels.
bool TrustedInput::ocrHitInsideContainer(const OCRElement& text, double minX, double maxX, double minY, double maxY) {
  auto x = static_cast<double>(text.centerX()), y = static_cast<double>(text.centerY());
  return x >= minX && x <= maxX && y >= minY && y <= maxY;
}

// Gives infinity when there are no anchors, which scoreOCRCandidate would turn into the full
// penalty.
double TrustedInput::nearestAnchorDistance(const OCRElement& text, const std::vector<AnchorPoint>& anchors) {
  double nearest = std::numeric_limits<double>::infinity();
  for (const auto& anchor : anchors)
    nearest = std::min(nearest, std::hypot(static_cast<double>(text.centerX()) - anchor.x,
                                           static_cast<double>(text.centerY()) - anchor.y));
  return nearest;
}

// The diagonal must be above zero. With an anchor 250 pixels away and a diagonal of 1000, reach is
// 0.25 and the penalty 0.1, so 0.90 becomes 0.80. Reach is capped at 1, so no candidate loses more
// than kAnchorPenalty.
TrustedInput::Candidate TrustedInput::scoreOCRCandidate(const Candidate& candidate,
                                                        const std::vector<AnchorPoint>& anchors, double diagonal) {
  double reach = std::min(1.0, nearestAnchorDistance(candidate.first, anchors) / diagonal);
  return {candidate.first, candidate.second - static_cast<float>(kAnchorPenalty * reach)};
}

// Rescores and reorders the candidates in place, but only once an anchor is found. Without one
// they stay as they were, and "resolved": false makes belowConfidenceFloor keep the stricter
// floor. A DOM anchor takes precedence; OCR matches are consulted only when it is absent, and a
// repeated label may then give several anchors.
json TrustedInput::placeNearText(std::vector<Candidate>& candidates, const std::string& nearText,
                                 const std::optional<json>& probe, const std::vector<Candidate>& ocrMatches,
                                 const std::vector<OCRElement>& scope, double ratio) {
  json info = {{"near_text", nearText}};
  if (probe) info["dom_anchor"] = *probe;
  std::vector<AnchorPoint> anchors;
  std::string source = "ocr";
  if (auto anchor = domAnchor(probe, ratio)) {
    anchors.push_back(*anchor);
    source = "dom";
  } else {
    for (const auto& [match, score] : ocrMatches)
      if (score >= kNearTextMatch)
        anchors.push_back({static_cast<double>(match.centerX()), static_cast<double>(match.centerY())});
  }
  if (anchors.empty()) {
    info["resolved"] = false;
    info["reason"] = "no_ocr_match";
    return info;
  }

  // The diagonal runs from the origin to the furthest centres in scope, not across the whole
  // screenshot: centres (600, 100) and (200, 800) give 600 by 800, so 1000. The minimum of 1 keeps
  // the later division defined when the centres sit at the origin.
  int64_t spanX = 0, spanY = 0;
  for (const auto& text : scope) {
    spanX = std::max(spanX, text.centerX());
    spanY = std::max(spanY, text.centerY());
  }
  double diagonal = std::sqrt(static_cast<double>(std::max<int64_t>(1, spanX * spanX + spanY * spanY)));
  for (auto& candidate : candidates) candidate = scoreOCRCandidate(candidate, anchors, diagonal);
  // Later code takes the front as the best match, so the order must be restored after rescoring. A
  // stable sort leaves equal scores in their earlier order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.second > b.second; });
  info["resolved"] = true;
  info["anchor_source"] = source;
  info["anchor_matches"] = anchors.size();
  return info;
}

// Returns nothing when narrowing would not help: no word is shared, or the run is the whole line.
// The caller then aims at the full line. For "Sign in Register" and the phrase "register", the run
// is the third word alone.
std::optional<OCRElement> TrustedInput::phraseWords(const OCRElement& line, const std::string& phrase) {
  auto words = line.words.empty() ? estimatedWords(line) : line.words;
  auto wanted = tokensOf(phrase);
  // The longest run of words that carry a word of the phrase, the first of equals.
  size_t bestStart = 0, bestLength = 0, runStart = 0, runLength = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    auto tokens = tokensOf(words[i].text);
    // One shared token is enough for a word to count, and the phrase's word order plays no part.
    bool carries = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return wanted.contains(t); });
    if (!carries) {
      runLength = 0;
      continue;
    }
    if (runLength++ == 0) runStart = i;
    if (runLength > bestLength) bestStart = runStart, bestLength = runLength;
  }
  if (bestLength == 0 || bestLength == words.size()) return std::nullopt;
  std::string text;
  // The edges start at opposite extremes so that the first word sets all four; the run has at
  // least one word here, so the extremes never reach the result.
  int64_t left = std::numeric_limits<int64_t>::max(), top = left;
  int64_t right = std::numeric_limits<int64_t>::min(), bottom = right;
  for (size_t i = bestStart; i < bestStart + bestLength; ++i) {
    const auto& word = words[i];
    text += (text.empty() ? "" : " ") + word.text;
    left = std::min(left, word.x);
    top = std::min(top, word.y);
    right = std::max(right, word.x + word.width);
    bottom = std::max(bottom, word.y + word.height);
  }
  OCRElement part(std::move(text), line.confidence, left, top, right - left, bottom - top);
  part.words.assign(words.begin() + static_cast<std::ptrdiff_t>(bestStart),
                    words.begin() + static_cast<std::ptrdiff_t>(bestStart + bestLength));
  return part;
}

// Returns the refusal to hand back, or nothing when the click may go on. The candidates must be
// non-empty and sorted, since only the front one is judged.
std::optional<json> TrustedInput::belowConfidenceFloor(const std::string& phrase,
                                                       const std::vector<Candidate>& candidates,
                                                       const std::optional<json>& nearTextInfo,
                                                       const std::optional<json>& scope) {
  bool placed = nearTextInfo && base::booleanField(*nearTextInfo, "resolved") == true;
  float floor = placed ? kNearTextFloor : kFloor;
  const auto& [best, score] = candidates.front();
  // A score equal to the floor passes.
  if (!(score < floor)) return std::nullopt;
  json result = {{"status", "low_confidence_no_click"},
                 {"intent", phrase},
                 {"best_match", best.text},
                 {"best_score", fixed(score, "%.3f")},
                 {"floor", fixed(floor, "%.2f")},
                 {"candidates", summaries(candidates, 0, kCandidateLimit)},
                 {"hint", kDeclinedHint}};
  if (scope) result["scope"] = *scope;
  if (nearTextInfo) result["near_text_info"] = *nearTextInfo;
  // The shortest form keeps a near miss readable: 0.7498 is logged as such, where "%.3f" would
  // show 0.750.
  Log::info(kTag, "Vision click declined: '" + phrase + "' → best '" + best.text + "' at " + shortest(score) + " < " +
                      shortest(floor));
  return result;
}

// Failures come back as JSON with an "error" field, and reported points are in CSS pixels. A dry
// run still runs the probe, which may scroll the page, and takes the screenshot, but returns
// before clickAt.
json TrustedInput::visionClick(const std::string& phrase, const std::optional<std::string>& containerId,
                               const std::optional<std::string>& nearText, bool dryRun, EmbeddingEngine& engine) {
  auto client = connectedClient();
  if (!client) return error("CDP not connected");
  if (auto held = heldByDialog()) return *held;

  // The near text first: an anchor outside the viewport is scrolled onto the screenshot.
  std::string needle(base::trimmed(nearText.value_or(""), base::kBlanks));
  // Stays empty when the near text is missing or blank, and placeNearText is then skipped as well.
  std::optional<json> probe;
  if (!needle.empty()) {
    probe = resultObject(callInAgentWorld(*client, nearTextProbeScript(), json::array({needle})));
    // Scrolling can load content that shifts the layout, so the page settles before the screenshot
    // that every later coordinate rests on.
    if (probe && base::booleanField(*probe, "scrolled") == true) link_.waitForNetworkIdle(150, 200, 1000);
  }

  json shot = client->send("Page.captureScreenshot", json{{"format", "png"}}, kScreenshotTimeout);
  auto data = base::textField(shot, "data");
  // Missing data and data that fails to decode share one error path.
  auto png = data ? base::base64DecodeStrict(*data) : std::nullopt;
  if (!png) {
    Log::error(kTag, "Vision click screenshot failed: " + shot.dump());
    return json{{"error", "screenshot failed"}, {"detail", base::textField(shot, "error").value_or("no data")}};
  }
  // Linux screens and headless Chromium draw at ratio 1.
  double ratio = ViewportReading::pageDevicePixelRatio(*client).value_or(1.0);
  auto texts = VisionOCR::recognize(*png);
  if (texts.empty()) return error("no text found on screen");

  std::vector<OCRElement> scope;
  std::optional<json> scopeRecord;
  if (containerId && !containerId->empty()) {
    // The box is relative to the viewport, as the screenshot is, so scaling its edges by the ratio
    // is enough to compare them with OCR centres.
    auto rect = containerRect(*client, *containerId);
    if (!rect) return error("container " + *containerId + " not found in AX tree — re-scan to get fresh landmark ids");
    for (const auto& text : texts)
      if (ocrHitInsideContainer(text, rect->x * ratio, (rect->x + rect->w) * ratio, rect->y * ratio,
                                (rect->y + rect->h) * ratio))
        scope.push_back(text);
    if (scope.empty())
      return json{
          {"error", "no text inside container " + *containerId + " — container off-screen? scroll first, then retry"},
          {"container_rect_css", {{"x", rect->x}, {"y", rect->y}, {"w", rect->w}, {"h", rect->h}}},
          {"full_page_ocr_count", texts.size()}};
    scopeRecord =
        json{{"container_id", *containerId}, {"elements_in_scope", scope.size()}, {"elements_total", texts.size()}};
  } else {
    scope = texts;
  }

  // Ranks only the lines in scope, so a better match outside the container cannot win.
  auto candidates = VisionOCR::rankBySimilarity(phrase, scope, static_cast<int>(kCandidateLimit), engine);
  if (candidates.empty()) {
    json visible = json::array();
    for (size_t i = 0; i < std::min(kVisibleTextShown, scope.size()); ++i) visible.push_back(scope[i].text);
    json result = {{"error", "no match for '" + phrase + "'"},
                   {"visible_text", std::move(visible)},
                   {"hint", "OCR found no text matching '" + phrase + kNoMatchHint}};
    if (scopeRecord) result["scope"] = *scopeRecord;
    return result;
  }

  // The near text is ranked within the same scope, so an OCR anchor lies inside the container,
  // whereas a DOM anchor from the probe may lie outside it.
  std::optional<json> nearTextInfo;
  if (!needle.empty())
    nearTextInfo = placeNearText(candidates, needle, probe,
                                 VisionOCR::rankBySimilarity(needle, scope, static_cast<int>(kNearTextLimit), engine),
                                 scope, ratio);
  // Must follow the placement, which changes both the scores and the floor that applies.
  if (auto declined = belowConfidenceFloor(phrase, candidates, nearTextInfo, scopeRecord)) return *declined;

  const auto& [best, score] = candidates.front();
  // A recognised line can hold more than the phrase (two links side by side):
  // the click aims at the phrase's own words.
  OCRElement aimed = phraseWords(best, phrase).value_or(best);
  // Back to CSS pixels for the click: a centre of 640 at ratio 2 becomes 320. The cast drops the
  // fraction.
  auto ocrX = static_cast<int64_t>(static_cast<double>(aimed.centerX()) / ratio);
  auto ocrY = static_cast<int64_t>(static_cast<double>(aimed.centerY()) / ratio);
  // This answer steers the rest: a retarget moves the click, a contradicting warning or a disabled
  // control stops it, and the presence of an element decides whether a receipt is read afterwards.
  json resolution = clickOCRPoint(*client, ocrX, ocrY, phrase, aimed.text, !dryRun);
  std::string path = base::textField(resolution, "click_path").value_or("unknown");
  bool pixelFallback = path == "pixel_fallback";
  int64_t clickX = ocrX, clickY = ocrY;
  if (const json* retarget = base::objectField(resolution, "retarget")) {
    auto x = base::integerField(*retarget, "x"), y = base::integerField(*retarget, "y");
    // The point moves only when both coordinates are given, so a retarget never mixes with the OCR
    // point.
    if (x && y) clickX = *x, clickY = *y;
  }
  Log::info(kTag, "Vision click: '" + phrase + "' → '" + best.text + "' at (" + std::to_string(clickX) + "," +
                      std::to_string(clickY) + ") score=" + fixed(score, "%.3f") + " path=" + path);

  // "clicked" is provisional here, written before any input is sent; the branches below replace it
  // when the click is withheld or has no effect.
  json result = {{"status", dryRun ? "dry_run" : "clicked"},
                 {"matched", best.text},
                 {"confidence", fixed(score, "%.3f")},
                 {"x", clickX},
                 {"y", clickY},
                 {"click_path", path}};
  if (clickX != ocrX || clickY != ocrY) result["ocr_point"] = {{"x", ocrX}, {"y", ocrY}};
  if (resolution.contains("element")) result["element"] = resolution["element"];
  if (auto warning = base::textField(resolution, "warning")) result["warning"] = *warning;
  if (resolution.contains("point_tag")) result["point_tag"] = resolution["point_tag"];
  // Works on result by reference and is called on each return path below, after the status is
  // settled, so refusals carry the same context as clicks.
  auto addContext = [&] {
    if (candidates.size() > 1) result["alternatives"] = summaries(candidates, 1, kCandidateLimit);
    if (scopeRecord) result["scope"] = *scopeRecord;
    if (nearTextInfo) result["near_text_info"] = *nearTextInfo;
  };
  // Comes before the contradiction and disabled checks, so a dry run keeps its own status; a
  // warning still shows in the field copied above.
  if (dryRun) {
    addContext();
    return result;
  }
  // The element under the phrase's words reads otherwise: a click there would act on something else.
  if (base::textField(resolution, "warning").value_or("").starts_with("text_contradicts_element")) {
    const json* element = base::objectField(resolution, "element");
    auto reads = element ? base::textField(*element, "text") : std::nullopt;
    // An element without text of its own, such as an icon button, is quoted by its aria label
    // instead.
    if ((!reads || reads->empty()) && element) reads = base::textField(*element, "aria");
    result["status"] = "not_clicked";
    result["error"] = "the element under '" + aimed.text + "' reads '" + base::graphemePrefix(reads.value_or(""), 80) +
                      "', not the phrase: nothing was clicked. Try `click_by_text { text: '" + phrase + "' }`.";
    addContext();
    return result;
  }

  if (auto disabled = base::textField(resolution, "disabled")) {
    result = disabledAnswer(std::move(result), *disabled);
    addContext();
    return result;
  }

  // The targets and URL must be read before the click; afterwards adoptSpawnedTab could not tell a
  // new tab or address from the old.
  auto idsBefore = pageTargetIds();
  std::string priorUrl = link_.session.currentTab().url;
  primeUserActivation(*client);
  // Set up before the click and at the final point, because clickEvidence later judges the outcome
  // against it.
  auto watch = watchClick(*client, ViewportPoint{static_cast<double>(clickX), static_cast<double>(clickY)});
  clickAt(clickX, clickY);
  // Checked before the pause and the page scripts below: an open JavaScript dialog blocks the
  // page, so a script sent to it would not answer.
  if (auto dialog = pendingDialog()) {
    result = withOpenedDialog(std::move(result), *dialog);
    addContext();
    return result;
  }
  std::this_thread::sleep_for(trusted_click::kAfterClick);
  // The element the text belongs to was watched when there was one; a text
  // with no control around it takes the click to no purpose.
  std::optional<ClickReceipt> receipt;
  if (resolution.contains("element")) receipt = receiptOf(callInAgentWorld(*client, clickWitnessReading()));
  auto evidence = clickEvidence(*client, watch, receipt, PrintChange::any);
  // Only a click with no element behind it is declared without effect here; for other paths the
  // evidence is left to answerClick.
  if (pixelFallback && !evidence.happened()) {
    result["status"] = "no_effect";
    result["error"] = "pixel click at (" + std::to_string(ocrX) + "," + std::to_string(ocrY) +
                      ") dispatched but DOM fingerprint unchanged — OCR hit had no interactive DOM ancestor and the "
                      "click landed on nothing. Try `click_by_text { text: '<aria-label>' }` or re-scan for a "
                      "tool-backed target.";
  }
  json report = link_.adoptSpawnedTab(*client, priorUrl, idsBefore);
  // Keys from the tab report replace those of the same name already in the result.
  for (const auto& [key, value] : report.items()) result[key] = value;
  addContext();
  return answerClick(std::move(result), evidence);
}

}  // namespace vexa
