/*
 * Measures how much of the text recognised in a screenshot the page's own data already holds, and
 * on which layout boxes the recognised text lies. ocrShadow leads: it recognises the viewport,
 * collects the known texts, splits the recognised ones into overlap and novel, and passes both
 * sets on to layoutMetrics. That turns each text into a box in page coordinates, and place counts
 * the box in one class of a Tally. The viewport area comes back with the mapping and serves
 * ocrShadow for its own densities.
 */
#include <algorithm>
#include <chrono>
#include <map>

#include "base/json_fields.h"
#include "browser/cdp_client.h"
#include "browser/page/text_placement.h"
#include "browser/page_snapshot_reader.h"
#include "browser/viewport_reading.h"

namespace vexa {
namespace {

using text_placement::coveredShare;
using text_placement::isCoarseTag;
using text_placement::isVisualTag;

// A box holds a text firmly from this share on; with less, the text counts as weak at best, and
// only if no canvas lies there.
constexpr double kLeafCover = 0.5;
// Matters only between several visual boxes; the first one that overlaps at all is taken whatever
// its share.
constexpr double kCanvasCover = 0.3;
constexpr size_t kSamples = 5;

// The match is exact and in lower case; an empty role is not interactive.
bool isInteractiveRole(std::string_view role) {
  static const std::set<std::string_view> roles = {"button", "link",     "textbox",  "searchbox", "combobox",
                                                   "checkbox", "radio",  "menuitem", "tab",       "option",
                                                   "slider", "switch",   "spinbutton"};
  return roles.contains(role);
}

bool isMediaTag(std::string_view tag) { return tag == "CANVAS" || tag == "SVG" || tag == "VIDEO"; }

void sample(json& samples, const std::string& text) {
  // Keeps the first texts of a class and drops later ones, while the counts go on.
  if (samples.size() < kSamples) samples.push_back(text);
}

// Where the recognised texts landed, class by class.
struct Tally {
  // Each placed text adds to exactly one of leaf, coarse, canvas, weak and floated, so these five
  // add up to the number of texts placed.
  int64_t leaf = 0;
  int64_t coarse = 0;
  int64_t canvas = 0;
  int64_t weak = 0;
  int64_t floated = 0;
  // A part of leaf, as novelOnCoarse is of coarse, and not a further class. Novel texts that land
  // elsewhere are not counted here.
  int64_t novelOnLeaf = 0;
  int64_t novelOnCoarse = 0;
  std::map<std::string, int64_t> leafTagHits;
  std::map<std::string, int64_t> canvasTagHits;
  // Texts per leaf node, keyed by the box's bid; its size is the number of different nodes hit.
  std::map<int64_t, int64_t> leavesPerNode;
  json floatedSamples = json::array();
  json canvasSamples = json::array();
  json coarseSamples = json::array();
};

void place(const OCRElement& text, const ViewportReading::Rect& box, const std::vector<ViewportReading::PaintedRect>& boxes,
           bool novel, Tally& tally) {
  const ViewportReading::PaintedRect* held = nullptr;
  double heldShare = 0;
  const ViewportReading::PaintedRect* canvas = nullptr;
  for (const auto& candidate : boxes) {
    double share = coveredShare(box, candidate);
    // A text that no box overlaps leaves both pointers null and ends up floated.
    if (share <= 0) continue;
    if (isVisualTag(candidate.tag)) {
      // Above the threshold a later box replaces an earlier one: with shares of 0.1, 0.4 and 0.35
      // the third is kept.
      if (!canvas || share > kCanvasCover) canvas = &candidate;
    } else if (share >= kLeafCover ? !held || candidate.area < held->area : !held) {
      held = &candidate;
      heldShare = share;
    }
  }

  // The order of the branches is the order of preference. A text covered 0.4 by an ordinary box
  // and also lying on a canvas counts as canvas, because a firm hold comes before the canvas and a
  // weak one after it.
  if (held && heldShare >= kLeafCover && !isCoarseTag(held->tag)) {
    ++tally.leaf;
    ++tally.leafTagHits[held->tag];
    ++tally.leavesPerNode[held->bid];
    // novel is a bool, so this adds 1 or 0.
    tally.novelOnLeaf += novel;
  } else if (held && heldShare >= kLeafCover) {
    ++tally.coarse;
    sample(tally.coarseSamples, text.text);
    tally.novelOnCoarse += novel;
  } else if (canvas) {
    ++tally.canvas;
    ++tally.canvasTagHits[canvas->tag];
    sample(tally.canvasSamples, text.text);
  } else if (held) {
    ++tally.weak;
  } else {
    ++tally.floated;
    sample(tally.floatedSamples, text.text);
  }
}

}  // namespace

json ViewportReading::layoutMetrics(CDPClient& client, const std::vector<OCRElement>& texts,
                              const std::set<std::string>& known) {
  json metrics = client.send("Page.getLayoutMetrics");
  const json* visual = base::objectField(metrics, "cssVisualViewport");
  const json* layout = base::objectField(metrics, "layoutViewport");
  // Absent fields read as 0, so an unusable reply gives an unscrolled, empty viewport instead of
  // an error.
  double scrollX = visual ? base::numberField(*visual, "pageX").value_or(0) : 0;
  double scrollY = visual ? base::numberField(*visual, "pageY").value_or(0) : 0;
  double scale = visual ? base::numberField(*visual, "scale").value_or(0) : 0;
  double width = layout ? base::numberField(*layout, "clientWidth").value_or(0) : 0;
  double height = layout ? base::numberField(*layout, "clientHeight").value_or(0) : 0;
  // Never below 1, because the ratios and densities below divide by it.
  double area = std::max(1.0, width * height);

  // The page's own ratio comes first, then a positive viewport scale, then 1.
  double ratio = pageDevicePixelRatio(client).value_or(scale > 0 ? scale : 1.0);
  auto boxes = layoutBoxes(client);
  if (!boxes) return json{{"error", "snapshot failed"}};

  Tally tally;
  for (const auto& text : texts) {
    Rect box = pageBox(text, ratio, scrollX, scrollY);
    // Written as a negation so that a NaN area is skipped along with zero and negative ones.
    if (!(box.area > 0)) continue;
    place(text, box, *boxes, !isKnownText(normalizedText(text.text), known), tally);
  }

  int64_t canvases = 0;
  int64_t svgs = 0;
  double mediaArea = 0;
  // The viewport in page coordinates, which is why it starts at the scroll offset.
  Rect visible{scrollX, scrollY, width, height, "", 0, width * height};
  for (const auto& box : *boxes) {
    canvases += box.tag == "CANVAS";
    svgs += box.tag == "SVG";
    if (!isMediaTag(box.tag)) continue;
    // Keeps the largest single box, not the sum: two boxes filling 0.3 and 0.5 of the viewport
    // give 0.5. SVG and VIDEO boxes compete here as well as CANVAS.
    mediaArea = std::max(mediaArea, text_placement::overlapArea(visible, box));
  }

  int64_t maxPerNode = 0;
  for (const auto& [node, count] : tally.leavesPerNode) maxPerNode = std::max(maxPerNode, count);
  auto uniqueNodes = static_cast<int64_t>(tally.leavesPerNode.size());
  // Seven leaf texts on two nodes give 3.5; without leaf texts the average is 0.
  double perNode = tally.leaf == 0 ? 0.0 : static_cast<double>(tally.leaf) / static_cast<double>(std::max<int64_t>(1, uniqueNodes));
  auto rectCount = static_cast<int64_t>(boxes->size());

  // The density scales to a million CSS pixels: 500 boxes in a viewport of 1000 by 500 give 500 *
  // 1,000,000 / 500,000 = 1000.
  return json{{"dpr", ratio},
              {"scroll_x", scrollX},
              {"scroll_y", scrollY},
              {"css_viewport_width", width},
              {"css_viewport_height", height},
              {"viewport_area_px", area},
              {"canvas_count", canvases},
              {"svg_count", svgs},
              {"max_canvas_area_ratio", mediaArea / area},
              {"layout_rect_density_per_Mpx", static_cast<double>(rectCount) * 1'000'000.0 / area},
              {"layout_rect_count", rectCount},
              {"mapped_leaf", tally.leaf},
              {"mapped_coarse", tally.coarse},
              {"mapped_canvas", tally.canvas},
              {"mapped_weak", tally.weak},
              {"floated", tally.floated},
              {"canvas_tag_hits", tally.canvasTagHits},
              {"floated_samples", tally.floatedSamples},
              {"canvas_samples", tally.canvasSamples},
              {"coarse_samples", tally.coarseSamples},
              {"leaf_tag_hits", tally.leafTagHits},
              {"leaf_unique_nodes", uniqueNodes},
              {"leaf_max_per_node", maxPerNode},
              {"leaf_strings_per_node_avg", perNode},
              {"novel_on_leaf", tally.novelOnLeaf},
              {"novel_on_coarse", tally.novelOnCoarse}};
}

json ViewportReading::ocrShadow() {
  auto client = link_.connectedClient();
  if (!client) return json{{"error", "CDP not connected"}};
  auto viewportText = recognizeViewport(*client);
  if (!viewportText) return json{{"error", "screenshot failed"}};
  const auto& texts = viewportText->texts;

  json nodes = accessibilityNodes(*client);
  PageSnapshotReader* reader = snapshots_;
  // With no reader or no capture the index stays empty, and knownTexts then receives a null
  // pointer beside the accessibility nodes.
  auto index = reader ? reader->capture(*client) : std::nullopt;
  KnownTexts sets = knownTexts(nodes, index ? &*index : nullptr);
  std::set<std::string> known = sets.all();

  int64_t overlap = 0;
  json novel = json::array();
  for (const auto& text : texts) {
    std::string normalized = normalizedText(text.text);
    // A text that normalises to nothing joins neither group, so overlap and novel_count can add up
    // to less than ocr_count.
    if (normalized.empty()) continue;
    if (isKnownText(normalized, known)) {
      ++overlap;
      continue;
    }
    novel.push_back({{"text", text.text},
                     {"confidence", base::readableNumber(text.confidence)},
                     {"x", text.x},
                     {"y", text.y},
                     {"w", text.width},
                     {"h", text.height}});
  }

  auto mappingStarted = std::chrono::steady_clock::now();
  json mapping = layoutMetrics(*client, texts, known);
  std::chrono::duration<double> mappingSeconds = std::chrono::steady_clock::now() - mappingStarted;
  // When the mapping failed it holds only an error and no area; this default then keeps the
  // divisions below defined, and the rest of the answer is still returned.
  double area = 1.0;
  if (auto reported = mapping.find("viewport_area_px"); reported != mapping.end() && reported->is_number())
    area = reported->get<double>();

  int64_t interactive = 0;
  for (const json& node : nodes) {
    const json* role = base::objectField(node, "role");
    // A node without a readable role counts as an empty string and adds 0.
    interactive += isInteractiveRole(role ? base::textField(*role, "value").value_or("") : "");
  }
  // Counted before the list is moved into the answer, since a moved-from list can no longer be
  // relied on for its size.
  auto novelCount = static_cast<int64_t>(novel.size());
  auto domRuns = static_cast<int64_t>(sets.domRuns.size());
  return json{{"ocr_count", texts.size()},
              {"ax_name_count", sets.axNames.size()},
              {"ax_interactive_count", interactive},
              {"ax_interactive_density_per_Mpx", static_cast<double>(interactive) * 1'000'000.0 / area},
              {"dom_run_count", domRuns},
              {"dom_run_density_per_Mpx", static_cast<double>(domRuns) * 1'000'000.0 / area},
              {"attr_count", sets.attributes.size()},
              {"known_union_count", known.size()},
              {"overlap", overlap},
              {"novel_count", novelCount},
              {"novel", std::move(novel)},
              {"mapping", std::move(mapping)},
              {"timings_ms",
               {{"screenshot", wholeMilliseconds(viewportText->screenshotSeconds)},
                {"ocr", wholeMilliseconds(viewportText->ocrSeconds)},
                {"mapping", wholeMilliseconds(mappingSeconds.count())}}}};
}

}  // namespace vexa
