/*
 * Reads a page by pairing accessibility nodes with a DOM snapshot index. view captures the index
 * itself, then fetches the nodes through the callback and builds lines from both; buildLines and
 * drillItems capture nothing and work on what the caller passes in. The engine and classifier are
 * held by reference, so both must outlive the reader.
 */
#include "filter/snapshot_page_reader.h"

#include <chrono>

#include "filter/ax_container_builder.h"
#include "filter/snapshot_fusion.h"

namespace vexa {

PageSnapshotView SnapshotPageReader::view(CDPClient& client, const PageNodes& nodes,
                                          const std::optional<std::string>& query, int lineLimit) {
  PageSnapshotView view;
  auto started = std::chrono::steady_clock::now();
  std::optional<SnapshotFusion::Index> index = capture(client);
  // Stopped before nodes() is called below, so the reported time covers the snapshot alone.
  auto elapsed = std::chrono::steady_clock::now() - started;
  if (index) {
    // After a failed capture the summary, time and id map keep their defaults, while the lines are
    // still built, with a null snapshot.
    view.summary = SnapshotFusion::summary(*index);
    view.snapshotMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    for (const auto& [backendId, attributes] : index->attrsByBackendId)
      if (auto id = attributes.find("data-vexa-id"); id != attributes.end())
        view.vexaIdByBackendId[backendId] = id->second;
  }
  view.lines =
      AXContainerBuilder::buildLines(engine_, nodes(), std::nullopt, query, lineLimit, index ? &*index : nullptr);
  return view;
}

std::optional<SnapshotFusion::Index> SnapshotPageReader::capture(CDPClient& client) {
  return SnapshotFusion::capture(client);
}

json SnapshotPageReader::buildLines(const json& nodes, const std::optional<std::string>& containerId,
                                    const std::optional<std::string>& intent, int limit,
                                    const SnapshotFusion::Index* snapshot,
                                    const std::vector<AXContainerBuilder::ExtraLine>& extraLines) {
  return AXContainerBuilder::buildLines(engine_, nodes, containerId, intent, limit, snapshot, extraLines);
}

json SnapshotPageReader::drillItems(const json& nodes, const std::string& containerId,
                                    const std::optional<std::string>& intent, int limit,
                                    const SnapshotFusion::Index* snapshot) {
  return AXContainerBuilder::drillItems(engine_, classifier_, nodes, containerId, intent, limit, snapshot);
}

}  // namespace vexa
