#pragma once
// The accessibility interface over AT-SPI 2: the element tree of every
// application registered on the session's accessibility bus, read and
// driven through libatspi, and change notifications from its events.
#include "platform/accessibility.h"

namespace vexa::platform::atspi {

class AtspiAccessibility : public Accessibility {
 public:
  bool isProcessTrusted() override;
  std::string trustHint() override;
  AXElementRef applicationElement(pid_t pid) override;
  AXError createObserver(pid_t pid, NotificationCallback callback, std::unique_ptr<AXObserver>& observer) override;
};

}  // namespace vexa::platform::atspi
