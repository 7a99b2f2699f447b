#pragma once
// The accessibility interface over AT-SPI 2: the element tree of every
// application registered on the session's accessibility bus, read and
// driven through libatspi, and change notifications from its events.
#include <cstdint>

#include "platform/accessibility.h"

namespace vexa::platform::atspi {

class AtspiAccessibility : public Accessibility {
 public:
  // How a scan reads a window: the whole tree in a few pipelined rounds, or
  // one request per attribute of each node as it is walked.
  enum class ScanReads { bulk, perNode };

  explicit AtspiAccessibility(ScanReads reads = ScanReads::bulk) : reads_(reads) {}

  bool isProcessTrusted() override;
  std::string trustHint() override;
  bool answersWithin(std::chrono::milliseconds limit) override;
  AXElementRef applicationElement(pid_t pid) override;
  AXError createObserver(pid_t pid, NotificationCallback callback, std::unique_ptr<AXObserver>& observer) override;
  std::unique_ptr<AXTreeRead> readTree(const AXElementRef& window, int64_t nodeLimit) override;

  // How many messages this process has sent to the process's application,
  // for measuring what a scan costs; asking sends one more.
  static uint64_t messagesSent(pid_t pid);

 private:
  ScanReads reads_;
};

}  // namespace vexa::platform::atspi
