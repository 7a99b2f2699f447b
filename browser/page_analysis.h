#pragma once
// What a browser session's scans and drills hand to the layers above the
// browser sessions. The program hands them to each session
// (CDPBridge::analysePagesWith); a session without them classifies nothing.
#include "browser/page_classifier.h"

namespace vexa {

struct PageAnalysis {
  // Learns the page's elements from the scans' trees and tools.
  PageClassifier* classifier = nullptr;
};

}  // namespace vexa
