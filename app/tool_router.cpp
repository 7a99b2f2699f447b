#include "app/tool_router.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/log.h"
#include "app/streamable_http_registry.h"
#include "ax/session_manager.h"
#include "recording/action_log.h"
#include "recording/action_log_result_summary.h"
#include "recording/recording_clock.h"
#include "tools/dispatch.h"

namespace vexa {
namespace {

// Frames of callTool active on this thread: only the outermost call of a
// composite one gets an action-log row.
thread_local int nestingDepth = 0;

class DepthFrame {
 public:
  DepthFrame() : outer_(nestingDepth) { nestingDepth = outer_ + 1; }
  ~DepthFrame() { nestingDepth = outer_; }
  int outer() const { return outer_; }

 private:
  int outer_;
};

// An element tool of the last scan that acts on a password field: what it
// types stays out of the action log.
bool actsOnSecureField(const std::string& tool) {
  auto scan = SessionManager::shared().lastScanSnapshot();
  if (!scan) return false;
  return std::any_of(scan->elements.begin(), scan->elements.end(), [&](const AXElement& element) {
    return element.toolName == tool && element.role == "AXSecureTextField";
  });
}

}  // namespace

ToolRouter& ToolRouter::shared() {
  static auto* router = new ToolRouter(liveToolServices());
  return *router;
}

ToolRouter::ToolRouter(const tools::ToolServices& services, Dispatcher dispatcher)
    : session_([] { StreamableHTTPRegistry::shared().broadcast("notifications/tools/list_changed"); }),
      handlers_(tools::builtInHandlers(services)),
      nativeSession_(services.sessions),
      tips_(services.tips),
      dispatcher_(std::move(dispatcher)) {}

json ToolRouter::callTool(const std::string& name, const json& arguments) {
  DepthFrame frame;
  std::optional<double> start;
  bool secureTarget = false;
  if (frame.outer() == 0 && ActionLog::shared().isOpen()) {
    start = RecordingClock::shared().elapsed();
    if (start) secureTarget = actsOnSecureField(name);
  }

  json result;
  try {
    result = dispatcher_ ? dispatcher_(*this, name, arguments) : dispatch(name, arguments);
  } catch (const std::exception& e) {
    // A handler's fault must not take the connection, or the process, down.
    Log::error("mcp", "tool " + name + " threw: " + e.what());
    result = json{{"error", name + " failed: " + e.what()}};
  }

  if (start) {
    double end = RecordingClock::shared().elapsed().value_or(*start);
    std::optional<std::string> action;
    if (auto it = arguments.find("action"); it != arguments.end() && it->is_string())
      action = it->get<std::string>();
    ActionLog::shared().logTool(name, action, arguments, ActionLogResultSummary::summarize(result),
                                *start, std::max(0.0, end - *start), secureTarget);
  }
  return result;
}

json ToolRouter::dispatch(const std::string& name, const json& arguments) {
  tools::DispatchContext context{
      [this](const std::string& nested, const json& args) { return callTool(nested, args); }, session_};
  return tools::dispatch(name, arguments, context, handlers_);
}

}  // namespace vexa
