/*
 * Keeps the machine awake by running systemd-inhibit around an endless sleep and tying that child
 * to the returned hold, whose destruction terminates it. When the tool is not found or cannot be
 * started, hold() logs why and still returns a hold, so a recording goes on without the
 * inhibition.
 */
#include "platform/linux/logind_sleep_inhibitor.h"

#include "base/log.h"
#include "base/process.h"

namespace vexa::platform {
namespace {

class ChildHold : public SleepInhibitor::Hold {
 public:
  explicit ChildHold(std::optional<base::Subprocess> child) : child_(std::move(child)) {}
  ~ChildHold() override {
    if (child_) child_->terminate(std::chrono::milliseconds(500));
  }

 private:
  // Empty when no inhibitor could be started; the destructor then has nothing to terminate.
  std::optional<base::Subprocess> child_;
};

}  // namespace

std::unique_ptr<SleepInhibitor::Hold> LogindSleepInhibitor::hold(const std::string& reason) {
  base::Subprocess::Options options;
  options.pipeStdin = false;
  options.pipeStdout = false;
  auto child = base::findExecutable("systemd-inhibit")
                   ? base::Subprocess::start({"systemd-inhibit", "--what=idle:sleep", "--who=Vexa",
                                              "--why=" + reason, "sleep", "infinity"},
                                             options)
                   : Result<base::Subprocess>(Error{"systemd-inhibit is not installed"});
  if (!child) {
    Log::info("recorder", "Sleep is not inhibited while recording: " + child.error());
    return std::make_unique<ChildHold>(std::nullopt);
  }
  return std::make_unique<ChildHold>(std::move(*child));
}

}  // namespace vexa::platform
