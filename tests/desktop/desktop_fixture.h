#pragma once
// A test with its own desktop, the AT-SPI backend installed, and one
// application on it.
#include <gtest/gtest.h>

#include <optional>

#include "ax/ax_scanner.h"
#include "base/log.h"
#include "platform/platform.h"
#include "tests/desktop/ax_probe.h"
#include "tests/desktop/desktop_session.h"

namespace vexa::testing {

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = startAccessibleDesktop(home_);
    ASSERT_TRUE(desktop) << desktop.error();
    desktop_ = std::move(*desktop);
  }

  void TearDown() override {
    if (app_) DesktopSession::stop(*app_);
  }

  // Starts the application and waits for its window in the tree.
  void launched(Result<base::Subprocess> app) {
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    ASSERT_TRUE(waitForWindow(pid())) << "no window in the accessibility tree";
  }

  pid_t pid() const { return app_->pid(); }
  ScanResult scan() { return AXScanner(pid()).scan(); }

  // A scan of the process once the condition holds of it: a window can
  // show before its controls and its focus are in the tree.
  static ScanResult scanWhen(pid_t process, const std::function<bool(const ScanResult&)>& ready) {
    ScanResult result;
    eventually([&] {
      result = AXScanner(process).scan();
      return ready(result);
    });
    return result;
  }

  json report(const ScanResult& scan) { return scanReport(scan, pid()); }

  static const AXElement* tool(const ScanResult& scan, const std::string& name) {
    for (const auto& e : scan.elements)
      if (e.toolName == name) return &e;
    return nullptr;
  }

  ScopedTempHome home_;
  std::unique_ptr<DesktopSession> desktop_;
  std::optional<base::Subprocess> app_;
};

}  // namespace vexa::testing
