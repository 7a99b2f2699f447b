#include "tools/tab_recorder.h"

#include "platform/platform.h"

namespace vexa::tools {
namespace {

class NoTabRecorder final : public TabRecorder {
 public:
  bool isRunning() override { return false; }
  bool isRecording() override { return false; }
  json startTabRecording(int, int) override { return {{"error", "CDP not connected"}}; }
  json stopTabRecording() override { return {{"error", "no CDP recording in progress"}}; }
};

}  // namespace

std::shared_ptr<TabRecorder> tabRecorder() {
  static const auto none = std::make_shared<NoTabRecorder>();
  if (platform::isInstalled<TabRecorder>()) return platform::get<TabRecorder>();
  return none;
}

}  // namespace vexa::tools
