/*
 * Combines a DOM snapshot with the accessibility tree into one view of the page, and hands that
 * work to the browser layer through installed hooks. A scan calls the hook, which captures the
 * snapshot, takes the tree from the callback and builds the lines from both. The engine is the
 * state shared by the hooks.
 */
#include "filter/page_snapshot_view.h"

#include <chrono>

#include "browser/page_snapshot_readers.h"
#include "filter/ax_container_builder.h"
#include "filter/snapshot_fusion.h"

namespace vexa::SnapshotFusion {

PageSnapshotView viewPage(EmbeddingEngine& engine, CDPClient& client, const PageNodes& nodes,
                          const std::optional<std::string>& query, int lineLimit) {
  PageSnapshotView view;
  // The clock covers the capture alone, not the building of lines.
  auto started = std::chrono::steady_clock::now();
  std::optional<Index> index = capture(client);
  auto elapsed = std::chrono::steady_clock::now() - started;
  // A failed capture is no error: the summary, time and ids keep their defaults, and the lines
  // below come from the tree alone.
  if (index) {
    view.summary = summary(*index);
    view.snapshotMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    for (const auto& [backendId, attributes] : index->attrsByBackendId)
      if (auto id = attributes.find("data-vexa-id"); id != attributes.end())
        view.vexaIdByBackendId[backendId] = id->second;
  }
  view.lines =
      AXContainerBuilder::buildLines(engine, nodes(), std::nullopt, query, lineLimit, index ? &*index : nullptr);
  return view;
}

// The hooks hold the engine by reference, so it must outlive every scan that may use them.
void installPageSnapshotView(EmbeddingEngine& engine) {
  installPageSnapshotHook([&engine](CDPClient& client, const PageNodes& nodes, const std::optional<std::string>& query,
                                    int lineLimit) { return viewPage(engine, client, nodes, query, lineLimit); });
  installPageSnapshotReaders(
      {capture,
       [&engine](const json& nodes, const std::optional<std::string>& containerId,
                 const std::optional<std::string>& intent, int limit, const Index* snapshot,
                 const std::vector<AXContainerBuilder::ExtraLine>& extraLines) {
         return AXContainerBuilder::buildLines(engine, nodes, containerId, intent, limit, snapshot, extraLines);
       },
       [&engine](const json& nodes, const std::string& containerId, const std::optional<std::string>& intent, int limit,
                 const Index* snapshot) {
         return AXContainerBuilder::drillItems(engine, nodes, containerId, intent, limit, snapshot);
       }});
}

}  // namespace vexa::SnapshotFusion
