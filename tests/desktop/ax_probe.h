#pragma once
// Waiting on and printing a live accessibility tree, for the desktop tests,
// benchmarks and the scan command.
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

#include "ax/scan_records.h"
#include "base/json.h"
#include "base/test_support.h"
#include "platform/accessibility.h"
#include "tests/desktop/desktop_session.h"

namespace vexa::testing {

// A private desktop with the AT-SPI backend installed as the process's
// accessibility and the log kept in the temporary home.
Result<std::unique_ptr<DesktopSession>> startAccessibleDesktop(const ScopedTempHome& home);

// Polls until the condition holds, up to the limit; answers whether it did.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// The process's focused (else first) window, once it has one.
platform::AXElementRef waitForWindow(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The tree under an element as the AX names read it, one node per line.
std::string dumpTree(const platform::AXElementRef& root, int maxDepth = 30);

// The scan report that a session start answers for this scan.
json scanReport(const ScanResult& scan, pid_t pid, const std::string& name = "");

}  // namespace vexa::testing
