/*
 * Finds text that is painted on the page but absent from its accessibility tree and snapshot, and
 * returns it as extra lines for the reader. readFallback drives the steps: it recognises the text
 * of a viewport screenshot, gathers the known texts, fetches the layout boxes, converts each
 * recognised box to page coordinates and places each new text on a box. A gate then drops the
 * whole result if too few texts landed on specific elements. A failed screenshot or snapshot, an
 * empty recognition and a closed gate each log one line and yield an empty list.
 */
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/json_fields.h"
#include "base/log.h"
#include "base/text.h"
#include "browser/cdp_client.h"
#include "browser/page/text_placement.h"
#include "browser/viewport_reading.h"

namespace vexa {
namespace {

using text_placement::coveredShare;
using text_placement::isCoarseTag;
using text_placement::isVisualTag;

constexpr const char* kTag = "ocr-read";

// The smallest non-visual box that covers at least half of the text; of
// equal areas the first.
const ViewportReading::Rect* placeOnBox(const ViewportReading::Rect& text, const std::vector<ViewportReading::Rect>& boxes) {
  // Points into the caller's vector, so the result holds only while that vector is left unchanged.
  const ViewportReading::Rect* chosen = nullptr;
  for (const auto& box : boxes) {
    // The share is measured against the text and not the box: a text from x 0 to 100 is half
    // covered by a box from -50 to 50 of the same height, which is just enough.
    if (isVisualTag(box.tag) || coveredShare(text, box) < ViewportReading::kFallbackCover) continue;
    // The strict comparison keeps the earlier box when areas are equal.
    if (!chosen || box.area < chosen->area) chosen = &box;
  }
  return chosen;
}

// The shortest decimal that reads back as the same double, with ".0" on a whole number.
std::string roundTripText(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // The letters catch exponents as well as "inf" and "nan", which must not get a suffix. A ratio
  // of 1 prints as "1" and becomes "1.0".
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// Gives "article > p" for a P whose parent is an ARTICLE. Without a snapshot, a known parent or
// the parent's tag, the element's own tag stands alone.
std::string breadcrumbOf(const ViewportReading::Mapped& mapped, const SnapshotFusion::Index* snapshot) {
  std::string own = base::unicodeLower(mapped.tag);
  if (!snapshot) return own;
  auto parent = snapshot->parentByBackendId.find(mapped.backendId);
  if (parent == snapshot->parentByBackendId.end()) return own;
  auto tag = snapshot->tagByBackendId.find(parent->second);
  if (tag == snapshot->tagByBackendId.end()) return own;
  return base::unicodeLower(tag->second) + " > " + own;
}

}  // namespace

// A reply without a node array yields an empty one, so a failed call looks to the caller like a
// page without names.
json ViewportReading::accessibilityNodes(CDPClient& client) {
  client.send("Accessibility.enable");
  json tree = client.send("Accessibility.getFullAXTree");
  auto nodes = tree.find("nodes");
  return nodes != tree.end() && nodes->is_array() ? *nodes : json::array();
}

// Both sides of a comparison must pass through here, because readFallbackTextKnown itself respects
// case and blanks.
std::string ViewportReading::normalizedText(std::string_view text) {
  return std::string(base::trimmedUnicodeBlanks(base::unicodeLower(text)));
}

std::set<std::string> ViewportReading::KnownTexts::all() const {
  std::set<std::string> known = axNames;
  known.insert(domRuns.begin(), domRuns.end());
  known.insert(attributes.begin(), attributes.end());
  return known;
}

ViewportReading::KnownTexts ViewportReading::knownTexts(const json& axNodes, const SnapshotFusion::Index* snapshot) {
  KnownTexts known;
  if (axNodes.is_array())
    for (const json& node : axNodes) {
      const json* name = base::objectField(node, "name");
      auto value = name ? base::textField(*name, "value") : std::nullopt;
      // A name of blanks passes the emptiness test and is stored as an empty string, which
      // readFallbackTextKnown then refuses to find inside other texts.
      if (value && !value->empty()) known.axNames.insert(normalizedText(*value));
    }
  if (!snapshot) return known;
  for (const auto& run : snapshot->textRuns)
    if (auto text = normalizedText(run.text); !text.empty()) known.domRuns.insert(std::move(text));
  // Only attributes whose value can be read as text count. A class name equal to a recognised text
  // does not make that text known.
  for (const auto& [backendId, attributes] : snapshot->attrsByBackendId)
    for (const char* key : {"aria-label", "placeholder", "title", "alt", "value"})
      if (auto value = attributes.find(key); value != attributes.end())
        if (auto text = normalizedText(value->second); !text.empty()) known.attributes.insert(std::move(text));
  return known;
}

// Containment counts in both directions, since recognition may return part of a name or a line
// that runs past it. Empty strings are refused first: find() locates an empty string in every
// text, so one blank name would make everything known.
bool ViewportReading::readFallbackTextKnown(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

bool ViewportReading::isKnownText(const std::string& normalized, const std::set<std::string>& known) {
  // The exact lookup spares the scan over the whole set when the text matches an entry in full.
  if (known.contains(normalized)) return true;
  return std::any_of(known.begin(), known.end(),
                     [&](const std::string& entry) { return readFallbackTextKnown(entry, normalized); });
}

// No value means the reply lacks its documents or its string table. A document without layout data
// gives an empty list instead, which the caller does not treat as a failure.
std::optional<std::vector<ViewportReading::PaintedRect>> ViewportReading::layoutBoxes(CDPClient& client) {
  json reply = client.send("DOMSnapshot.captureSnapshot",
                           json{{"computedStyles", json::array()}, {"includePaintOrder", true}, {"includeDOMRects", true}});
  auto documents = reply.find("documents");
  auto strings = reply.find("strings");
  if (documents == reply.end() || !documents->is_array() || documents->empty() || strings == reply.end() ||
      !strings->is_array())
    return std::nullopt;

  // Only the first document is read, so boxes from further documents in the reply are not
  // included.
  const json& document = documents->front();
  auto list = [](const json* object, const char* key) -> const json& {
    // Static because the lambda returns a reference, which must outlive the call.
    static const json empty = json::array();
    if (!object) return empty;
    auto member = object->find(key);
    return member != object->end() && member->is_array() ? *member : empty;
  };
  const json* nodes = base::objectField(document, "nodes");
  const json* layout = base::objectField(document, "layout");
  const json& backendIds = list(nodes, "backendNodeId");
  const json& nodeNames = list(nodes, "nodeName");
  const json& nodeIndexes = list(layout, "nodeIndex");
  const json& bounds = list(layout, "bounds");
  const json& paintOrders = list(layout, "paintOrders");

  std::vector<PaintedRect> boxes;
  // The layout arrays run in parallel, and names take two more hops: entry i has its box in
  // bounds[i] and its node in nodeIndexes[i]; that node number indexes backendIds and nodeNames,
  // and the name found there is an index into strings. Each hop is range-checked, since the arrays
  // may differ in length.
  for (size_t i = 0; i < bounds.size(); ++i) {
    const json& b = bounds[i];
    if (!b.is_array() || b.size() < 4 || !b[0].is_number() || !b[1].is_number() || !b[2].is_number() ||
        !b[3].is_number())
      continue;
    double w = b[2].get<double>();
    double h = b[3].get<double>();
    if (!(w > 0) || !(h > 0)) continue;
    int64_t node = i < nodeIndexes.size() && nodeIndexes[i].is_number_integer() ? nodeIndexes[i].get<int64_t>() : -1;
    // A box without a backend id is dropped because the breadcrumb is looked up by that id. A box
    // without a readable name is kept, with an empty tag.
    if (node < 0 || static_cast<size_t>(node) >= backendIds.size() || !backendIds[node].is_number_integer()) continue;
    std::string tag;
    if (static_cast<size_t>(node) < nodeNames.size() && nodeNames[node].is_number_integer()) {
      int64_t name = nodeNames[node].get<int64_t>();
      // Names of SVG elements can arrive in lower case, so all are raised to one case for the tag
      // checks.
      if (name >= 0 && static_cast<size_t>(name) < strings->size() && (*strings)[name].is_string())
        tag = base::unicodeUpper((*strings)[name].get<std::string>());
    }
    int64_t po = i < paintOrders.size() && paintOrders[i].is_number_integer() ? paintOrders[i].get<int64_t>() : 0;
    boxes.push_back({b[0].get<double>(), b[1].get<double>(), w, h, std::move(tag), po,
                     backendIds[node].get<int64_t>(), w * h});
  }
  return boxes;
}

std::optional<double> ViewportReading::pageDevicePixelRatio(CDPClient& client) {
  json reply = client.send("Runtime.evaluate", json{{"expression", "window.devicePixelRatio"}, {"returnByValue", true}});
  const json* result = base::objectField(reply, "result");
  auto ratio = result ? base::numberField(*result, "value") : std::nullopt;
  // Zero and negative ratios are refused because pageBox divides by the result.
  if (ratio && *ratio > 0) return ratio;
  return std::nullopt;
}

// Screenshot pixels are divided by the ratio and then shifted by the scroll offset, which is
// already in CSS pixels. At ratio 2 and scrollY 300, a text at (200, 100) of 80 by 20 becomes
// (100, 350) of 40 by 10.
ViewportReading::Rect ViewportReading::pageBox(const OCRElement& text, double ratio, double scrollX, double scrollY) {
  Rect box;
  box.x = static_cast<double>(text.x) / ratio + scrollX;
  box.y = static_cast<double>(text.y) / ratio + scrollY;
  box.w = static_cast<double>(text.width) / ratio;
  box.h = static_cast<double>(text.height) / ratio;
  box.area = box.w * box.h;
  return box;
}

int64_t ViewportReading::wholeMilliseconds(double seconds) { return static_cast<int64_t>(seconds * 1000); }

// The caller's snapshot may be null: it supplies known texts and parent tags, while the boxes come
// from a separate capture made here.
std::vector<AXContainerBuilder::ExtraLine> ViewportReading::readFallback(CDPClient& client, const json& axNodes,
                                                                   const SnapshotFusion::Index* snapshot) {
  auto viewportText = recognizeViewport(client);
  if (!viewportText) {
    Log::info(kTag, "skipped: screenshot failed");
    return {};
  }
  const auto& texts = viewportText->texts;
  if (texts.empty()) {
    Log::info(kTag, "skipped: no OCR text");
    return {};
  }
  std::set<std::string> known = knownTexts(axNodes, snapshot).all();
  auto painted = layoutBoxes(client);
  if (!painted) {
    Log::info(kTag, "skipped: snapshot failed");
    return {};
  }
  std::vector<Rect> boxes;
  boxes.reserve(painted->size());
  // Paint order is dropped, as placement goes by area alone. The tags are moved out, so painted
  // must not be read after this loop.
  for (auto& box : *painted) boxes.push_back({box.x, box.y, box.w, box.h, std::move(box.tag), box.bid, box.area});
  json metrics = client.send("Page.getLayoutMetrics");
  const json* viewport = base::objectField(metrics, "cssVisualViewport");
  double scrollX = viewport ? base::numberField(*viewport, "pageX").value_or(0) : 0;
  double scrollY = viewport ? base::numberField(*viewport, "pageY").value_or(0) : 0;
  double ratio = pageDevicePixelRatio(client).value_or(1);

  std::vector<Mapped> mapped;
  int64_t coarse = 0;
  for (const auto& text : texts) {
    Rect box = pageBox(text, ratio, scrollX, scrollY);
    if (!(box.area > 0)) continue;
    // Known texts leave before the counting, so they weigh neither for nor against the gate. The
    // same holds for texts that no box covers.
    if (isKnownText(normalizedText(text.text), known)) continue;
    const Rect* place = placeOnBox(box, boxes);
    if (!place) continue;
    if (isCoarseTag(place->tag))
      ++coarse;
    else
      mapped.push_back({text.text, place->bid, place->tag});
  }

  auto leaves = static_cast<int64_t>(mapped.size());
  // With six leaves and seven coarse texts this is 6/13, about 0.46, which is too low. With
  // nothing placed, the guard avoids dividing zero by zero.
  double leafRatio = leaves + coarse == 0 ? 0 : static_cast<double>(leaves) / static_cast<double>(leaves + coarse);
  if (mapped.size() < kFallbackMinLeaves || leafRatio < kFallbackLeafRatio) {
    std::string reason;
    if (mapped.size() < kFallbackMinLeaves) {
      reason = "novel_on_leaf=" + std::to_string(leaves) + " < " + std::to_string(kFallbackMinLeaves);
    } else {
      char text[96];
      // The cast matches %lld on platforms where int64_t is a plain long.
      std::snprintf(text, sizeof text, "leaf_ratio=%.2f < 0.5 (coarse=%lld)", leafRatio,
                    static_cast<long long>(coarse));
      reason = text;
    }
    Log::info(kTag, "gated: " + reason + "; ocr=" + std::to_string(texts.size()) +
                        " novel_leaf=" + std::to_string(leaves));
    return {};
  }

  std::vector<AXContainerBuilder::ExtraLine> lines;
  // The lines keep the recogniser's order and spelling; the normalised form serves only for
  // comparison.
  for (const auto& leaf : mapped) lines.emplace_back(leaf.text, breadcrumbOf(leaf, snapshot), "ocr");
  Log::info(kTag, "fused " + std::to_string(lines.size()) + " novel leaves (ratio=" + roundTripText(leafRatio) + ")");
  return lines;
}

}  // namespace vexa
