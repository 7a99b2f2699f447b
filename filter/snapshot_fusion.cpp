/*
 * Takes one DOM snapshot over DevTools and flattens its column tables into an Index keyed by
 * backend node id. capture sends the command, checks the reply and passes the first document with
 * the string table to parse. There the row number ties the node columns together, and the columns
 * hold string-table indexes instead of text. Parents are read before the layout, because a text
 * run looks up its parent in the finished map. summary reduces an Index to counts and samples.
 */
#include "filter/snapshot_fusion.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text.h"
#include "browser/cdp_client.h"

namespace vexa::SnapshotFusion {
namespace {

// table() returns references, so its empty fallback must outlive the call.
const json kNoTable = json::array();

// A member array of the object, or an empty one.
const json& table(const json* object, std::string_view key) {
  // The result points into the object or at kNoTable, so the document has to stay alive and
  // unchanged while parse reads its columns.
  if (!object || !object->is_object()) return kNoTable;
  auto it = object->find(key);
  return it != object->end() && it->is_array() ? *it : kNoTable;
}

std::optional<int64_t> integerAt(const json& array, size_t i) {
  if (i >= array.size()) return std::nullopt;
  const json& value = array[i];
  // A float or a numeric string is not converted but reads as missing, just like an index past the
  // end.
  if (!value.is_number_integer()) return std::nullopt;
  return value.get<int64_t>();
}

// A string-table entry; a negative or out-of-range index reads as "".
std::string_view stringAt(const json& strings, int64_t i) {
  if (i < 0 || static_cast<uint64_t>(i) >= strings.size()) return {};
  const json& value = strings[static_cast<size_t>(i)];
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

// The comparison is case-sensitive: "aria-label" is kept and "ARIA-LABEL" is not.
bool isKeptAttribute(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {"role",        "type",  "name",  "id", "class",
                                                              "placeholder", "title", "value", "alt"};
  return name.starts_with("data-") || name.starts_with("aria-") ||
         std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

Attributes keptAttributes(const json& pairs, const json& strings) {
  Attributes kept;
  // Names and values alternate in one flat list, so [n0, v0, n1] yields one pair and the trailing
  // name is ignored.
  for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
    auto name = stringAt(strings, integerAt(pairs, k).value_or(-1));
    if (name.empty() || !isKeptAttribute(name)) continue;
    // Assignment lets the last of several equal names win, and a value that cannot be looked up is
    // stored as an empty string.
    kept[std::string(name)] = std::string(stringAt(strings, integerAt(pairs, k + 1).value_or(-1)));
  }
  return kept;
}

}  // namespace

std::optional<Index> capture(CDPClient& client) {
  // parse sorts the text runs by paint order, so the snapshot has to include it. The empty style
  // list asks for no computed styles.
  json reply = client.send("DOMSnapshot.captureSnapshot", json{{"computedStyles", json::array()},
                                                               {"includePaintOrder", true},
                                                               {"includeDOMRects", false}});
  if (!reply.is_object() || reply.contains("error")) return std::nullopt;
  const json& documents = table(&reply, "documents");
  if (documents.empty() || !documents[0].is_object()) return std::nullopt;
  auto strings = reply.find("strings");
  if (strings == reply.end() || !strings->is_array()) return std::nullopt;
  return parse(documents[0], *strings);
}

Index parse(const json& document, const json& strings) {
  Index index;
  const json& stringTable = strings.is_array() ? strings : kNoTable;
  const json* nodes = base::objectField(document, "nodes");
  const json& backendNodeId = table(nodes, "backendNodeId");
  const json& nodeName = table(nodes, "nodeName");
  const json& parentIndex = table(nodes, "parentIndex");
  const json& attributes = table(nodes, "attributes");
  const json* clickable = nodes ? base::objectField(*nodes, "isClickable") : nullptr;
  const json& clickableRows = table(clickable, "index");

  // The backend id column sets the number of rows. Other columns may be shorter or longer, so the
  // loops below stop at the shorter length.
  const size_t n = backendNodeId.size();
  // A row whose backend id is not an integer describes no node we can key.
  std::vector<std::optional<int64_t>> backendIds(n);
  for (size_t i = 0; i < n; ++i) backendIds[i] = integerAt(backendNodeId, i);

  index.tagByBackendId.reserve(n);
  for (size_t i = 0; i < n && i < nodeName.size(); ++i) {
    auto name = stringAt(stringTable, integerAt(nodeName, i).value_or(-1));
    if (backendIds[i] && !name.empty()) index.tagByBackendId[*backendIds[i]] = std::string(name);
  }

  index.parentByBackendId.reserve(n);
  for (size_t i = 0; i < n && i < parentIndex.size(); ++i) {
    auto p = integerAt(parentIndex, i);
    // A parent is given as a row number, not an id, and is checked against the range before it is
    // used as an index. With ids 10, 11, 12 and parents -1, 0, 1 the map gets 11 → 10 and 12 → 11,
    // and the root gets no entry.
    if (!backendIds[i] || !p || *p < 0 || static_cast<uint64_t>(*p) >= n || !backendIds[*p]) continue;
    index.parentByBackendId[*backendIds[i]] = *backendIds[*p];
  }

  for (size_t i = 0; i < n && i < attributes.size(); ++i) {
    if (!backendIds[i] || !attributes[i].is_array() || attributes[i].empty()) continue;
    Attributes kept = keptAttributes(attributes[i], stringTable);
    if (!kept.empty()) index.attrsByBackendId[*backendIds[i]] = std::move(kept);
  }

  index.clickableBackendIds.reserve(clickableRows.size());
  // Unlike the other node columns, this one is a sparse list of the rows that are clickable, so k
  // is not a node row.
  for (size_t k = 0; k < clickableRows.size(); ++k) {
    auto c = integerAt(clickableRows, k);
    if (c && *c >= 0 && static_cast<uint64_t>(*c) < n && backendIds[*c])
      index.clickableBackendIds.insert(*backendIds[*c]);
  }

  // Layout rows have a numbering of their own: k joins text, nodeIndex and paintOrders, and
  // nodeIndex leads back to the node row.
  const json* layout = base::objectField(document, "layout");
  const json& nodeIndex = table(layout, "nodeIndex");
  const json& texts = table(layout, "text");
  const json& paintOrders = table(layout, "paintOrders");
  // The cap limits the memory reserved up front, not the number of runs.
  index.textRuns.reserve(std::min<size_t>(texts.size(), 1000));
  for (size_t k = 0; k < texts.size(); ++k) {
    auto textId = integerAt(texts, k);
    if (!textId || *textId < 0) continue;
    auto text = base::trimmedUnicodeWhiteSpace(stringAt(stringTable, *textId));
    // Fewer than two bytes cannot hold two characters, so the cheap test spares the grapheme
    // count. " a " is trimmed to "a" and dropped.
    if (text.size() < 2 || base::graphemeCount(text) < 2) continue;
    auto j = integerAt(nodeIndex, k).value_or(-1);
    if (j < 0 || static_cast<uint64_t>(j) >= n || !backendIds[j]) continue;
    int64_t backendId = *backendIds[j];
    // A run on a node without a known parent names that node as its own parent, so the field
    // always holds a usable id.
    auto parent = index.parentByBackendId.find(backendId);
    index.textRuns.push_back({std::string(text), backendId,
                              parent != index.parentByBackendId.end() ? parent->second : backendId,
                              integerAt(paintOrders, k).value_or(0)});
  }
  // Stability keeps layout order among equal paint orders: 9, 2, 2 becomes second, third, first.
  // Runs without a paint order count as 0.
  std::stable_sort(index.textRuns.begin(), index.textRuns.end(),
                   [](const TextRun& a, const TextRun& b) { return a.paintOrder < b.paintOrder; });
  return index;
}

json summary(const Index& index) {
  constexpr size_t kSamples = 30;
  json samples = json::array();
  for (size_t i = 0; i < index.textRuns.size() && i < kSamples; ++i) {
    const TextRun& run = index.textRuns[i];
    samples.push_back({{"text", run.text},
                       {"backend_id", run.backendId},
                       {"parent_backend_id", run.parentBackendId},
                       {"paint_order", run.paintOrder}});
  }
  // The counts cover the whole index even when the samples stop at 30.
  return {{"clickable_count", index.clickableBackendIds.size()},
          {"attrs_count", index.attrsByBackendId.size()},
          {"text_run_count", index.textRuns.size()},
          {"text_samples", std::move(samples)}};
}

}  // namespace vexa::SnapshotFusion
