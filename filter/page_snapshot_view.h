#pragma once
// What a fused scan of the browser sessions asks of the page snapshot: one
// DOM snapshot of the page, timed, and the page's readable lines from the
// accessibility tree and that snapshot.
#include <optional>
#include <string>

#include "base/json.h"
#include "browser/page_snapshot_hook.h"

namespace vexa {
class EmbeddingEngine;
}

namespace vexa::SnapshotFusion {

// The lines ranked against the query with the engine given.
PageSnapshotView viewPage(EmbeddingEngine& engine, CDPClient& client, const PageNodes& nodes,
                          const std::optional<std::string>& query, int lineLimit);

// Makes viewPage the browser sessions' page snapshot, and this layer's
// capture, lines and drill items their readers, all ranking with the engine.
void installPageSnapshotView(EmbeddingEngine& engine);

}  // namespace vexa::SnapshotFusion
