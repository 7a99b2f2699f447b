#pragma once
// The page snapshot the browser sessions read through (PageSnapshotReader):
// one DOM snapshot of the page, timed, and the page's readable lines and a
// container's items from the accessibility tree and that snapshot, ranked
// with the engine it is made with; a container's items carry the classes
// the classifier it is made with last predicted.
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "browser/page_snapshot_reader.h"

namespace vexa {

class DOMClassifierHost;
class EmbeddingEngine;

class SnapshotPageReader final : public PageSnapshotReader {
 public:
  SnapshotPageReader(EmbeddingEngine& engine, const DOMClassifierHost& classifier)
      : engine_(engine), classifier_(classifier) {}

  PageSnapshotView view(CDPClient& client, const PageNodes& nodes, const std::optional<std::string>& query,
                        int lineLimit) override;
  std::optional<SnapshotFusion::Index> capture(CDPClient& client) override;
  json buildLines(const json& nodes, const std::optional<std::string>& containerId,
                  const std::optional<std::string>& intent, int limit, const SnapshotFusion::Index* snapshot,
                  const std::vector<AXContainerBuilder::ExtraLine>& extraLines) override;
  json drillItems(const json& nodes, const std::string& containerId, const std::optional<std::string>& intent,
                  int limit, const SnapshotFusion::Index* snapshot) override;

 private:
  EmbeddingEngine& engine_;
  const DOMClassifierHost& classifier_;
};

}  // namespace vexa
