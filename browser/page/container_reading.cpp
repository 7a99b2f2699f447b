/*
 * Answers two questions about a part of the page from its accessibility tree: drill lists a
 * container's interactive items with a few lines of text, and readContainer gives its readable
 * lines. Both check the connection, fetch the tree, capture a snapshot and hand all of it to the
 * snapshot reader, which does the selecting. The snapshot lives in the call and is lent by
 * pointer. A lost connection or an empty tree is answered with an error, an empty result with a
 * hint.
 */
#include <algorithm>
#include <limits>

#include "browser/cdp_client.h"
#include "browser/page_scans.h"
#include "browser/page_snapshot_reader.h"
#include "browser/viewport_reading.h"

namespace vexa {
namespace {

// Fixed whatever topK says, since topK limits the items and the lines only accompany them.
constexpr int kDrillLines = 5;

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

// A plain cast could wrap: -3 becomes 0 here, and 5000000000 becomes the largest int.
int limitOf(int64_t topK) {
  return static_cast<int>(std::clamp<int64_t>(topK, 0, std::numeric_limits<int>::max()));
}

}  // namespace

json PageScans::drill(const std::string& containerId, const Text& intent, int64_t topK) {
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  json nodes = ViewportReading::accessibilityNodes(*client);
  if (nodes.empty())
    return json{{"error", "AX tree unavailable — the page may be over the scan-shadow budget or the tab is detached"}};
  PageAnalysis parts = analysis();
  PageClassifier* classifier = parts.classifier;
  PageSnapshotReader* reader = parts.snapshots;
  // Comes before the items are looked up, so the tree is observed even when the container is not
  // found.
  if (classifier) classifier->observe(nodes, "drill");
  auto index = reader ? reader->capture(*client) : std::nullopt;
  const SnapshotFusion::Index* snapshot = index ? &*index : nullptr;

  auto wanted = nonEmpty(intent);
  json items = reader ? reader->drillItems(nodes, containerId, wanted, limitOf(topK), snapshot) : json::array();
  if (!items.is_array() || items.empty())
    return json{{"container_id", containerId},
                {"items", json::array()},
                {"hint",
                 "container_id not found or subtree has no named interactives. Re-scan to get fresh containers[] and "
                 "retry."}};
  // The size is read before the items are moved; braces are evaluated from left to right.
  json result{{"container_id", containerId}, {"item_count", items.size()}, {"items", std::move(items)}};
  // The reader cannot be null here: without one the items are empty and the method has already
  // returned.
  json lines = reader->buildLines(nodes, containerId, wanted, kDrillLines, snapshot, {});
  if (lines.is_array() && !lines.empty()) result["lines"] = std::move(lines);
  return result;
}

json PageScans::readContainer(const Text& containerId, const Text& intent, int64_t topK) {
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  json nodes = ViewportReading::accessibilityNodes(*client);
  if (nodes.empty())
    return json{{"error", "AX tree unavailable — page may be over the scan-shadow budget or tab detached"}};
  auto* reader = analysis().snapshots;
  auto index = reader ? reader->capture(*client) : std::nullopt;
  const SnapshotFusion::Index* snapshot = index ? &*index : nullptr;

  auto extraLines = ViewportReading::readFallback(*client, nodes, snapshot);
  json lines = reader ? reader->buildLines(nodes, containerId, nonEmpty(intent), limitOf(topK), snapshot, extraLines)
                      : json::array();
  if (!lines.is_array()) lines = json::array();
  json result{{"line_count", lines.size()}, {"lines", lines}};
  if (containerId) result["container_id"] = *containerId;
  if (lines.empty())
    result["hint"] =
        "No readable content lines found. Container may be empty or a chrome-only landmark (nav/banner). Try scan "
        "for page-scope lines, or drill for the interactives.";
  return result;
}

}  // namespace vexa
