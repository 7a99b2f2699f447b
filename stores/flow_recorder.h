#pragma once
// The flow being recorded: a session or a dry run begins one, every action
// adds a step, and the end saves it under a name in the flow store or drops it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "stores/flow_store.h"

namespace vexa {

// A flow recording as its drivers see it: the native session begins, adds to
// and ends one through this; the session's tests watch it with their own.
class FlowRecording {
 public:
  // The tool names the browser page offers at the moment a step is recorded.
  using BrowserToolsProvider = std::function<std::vector<std::string>()>;

  virtual ~FlowRecording() = default;
  virtual void beginRecording(const std::string& appName, const std::optional<std::string>& bundleId,
                              const std::optional<std::string>& targetUrl, BrowserToolsProvider browserTools) = 0;
  virtual void recordStep(const std::string& toolName, const json& arguments,
                          const std::optional<std::string>& windowTitle, std::optional<int> elementCount,
                          const std::optional<std::string>& pageUrl, const std::optional<std::string>& context,
                          bool secureInput) = 0;
  virtual json endRecording(const std::optional<std::string>& name) = 0;
};

class FlowRecorder : public FlowRecording {
 public:
  explicit FlowRecorder(FlowStore& store);

  // Replaces a recording already running. A dry run hands in its browser-tools
  // provider, which lives as long as this recording; it is called under the
  // store's lock, so it must not use the flow store.
  void beginRecording(const std::string& appName, const std::optional<std::string>& bundleId = {},
                      const std::optional<std::string>& targetUrl = {},
                      BrowserToolsProvider browserTools = {}) override;
  // secureInput marks text typed into a secure field: its "text" and "value"
  // arguments are stored as a marker. Every other text argument passes the
  // secret redactor before it is stored.
  void recordStep(const std::string& toolName, const json& arguments,
                  const std::optional<std::string>& windowTitle = {},
                  std::optional<int> elementCount = {},
                  const std::optional<std::string>& pageUrl = {},
                  const std::optional<std::string>& context = {}, bool secureInput = false) override;
  json endRecording(const std::optional<std::string>& name = {}) override;
  bool isRecording();

  static constexpr const char* secureInputMarker = "[REDACTED:secure_field]";

 private:
  std::optional<std::string> enrichedContext(const std::optional<std::string>& context);

  FlowStore& store_;
  // Guarded by the store's lock, so a recording and the rows it writes change together.
  std::optional<int64_t> currentFlowId_;
  int stepCounter_ = 0;
  BrowserToolsProvider browserTools_;
};

}  // namespace vexa
