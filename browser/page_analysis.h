#pragma once
// What a browser session's scans and drills hand to the layers above the
// browser sessions. The program hands them to each session
// (CDPBridge::analysePagesWith); a session without them classifies nothing and
// reads no snapshot.
#include "browser/page_classifier.h"
#include "browser/page_snapshot_reader.h"

namespace vexa {

struct PageAnalysis {
  // Learns the page's elements from the scans' trees and tools.
  PageClassifier* classifier = nullptr;
  // Takes the page's snapshot and builds its readable lines and a
  // container's items.
  PageSnapshotReader* snapshots = nullptr;
};

}  // namespace vexa
