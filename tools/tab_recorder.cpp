#include "tools/tab_recorder.h"

#include "browser/cdp_bridge.h"
#include "platform/platform.h"

namespace vexa::tools {
namespace {

class AutomationChromeTabRecorder final : public TabRecorder {
 public:
  bool isRunning() override { return CDPBridge::shared()->isRunning(); }
  bool isRecording() override { return CDPBridge::shared()->tabRecording().isRecording(); }
  json startTabRecording(int fps, int quality) override {
    return CDPBridge::shared()->tabRecording().start(fps, quality);
  }
  json stopTabRecording() override { return CDPBridge::shared()->tabRecording().stop(); }
};

}  // namespace

std::shared_ptr<TabRecorder> tabRecorder() {
  static const auto automationChrome = std::make_shared<AutomationChromeTabRecorder>();
  if (platform::isInstalled<TabRecorder>()) return platform::get<TabRecorder>();
  return automationChrome;
}

}  // namespace vexa::tools
