#pragma once
// Recorded flows: the tool calls made while a recording runs, kept by name
// and version in flows.db so they can be listed, fetched, searched, deleted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "stores/sqlite_store.h"

namespace vexa {

class FlowStore : public SQLiteStore {
 public:
  using BrowserToolsProvider = std::function<std::vector<std::string>()>;

  static FlowStore& shared();
  FlowStore();

  void beginRecording(const std::string& appName, const std::optional<std::string>& bundleId = {},
                      const std::optional<std::string>& targetUrl = {});
  // secureInput marks text typed into a secure field: its "text" and "value"
  // arguments are stored as a marker. Every other text argument passes the
  // secret redactor before it is stored.
  void recordStep(const std::string& toolName, const json& arguments,
                  const std::optional<std::string>& windowTitle = {},
                  std::optional<int> elementCount = {},
                  const std::optional<std::string>& pageUrl = {},
                  const std::optional<std::string>& context = {}, bool secureInput = false);
  json endRecording(const std::optional<std::string>& name = {});
  bool isRecording();
  json listFlows();
  json getFlow(const std::string& name);
  json searchFlows(const std::string& query);
  json deleteFlow(const std::string& name);
  json steps(int64_t flowId);

  // Set by the dry run for its duration; called under the store's lock, so it
  // must not use the flow store.
  void setBrowserToolsProvider(BrowserToolsProvider provider);

  static constexpr const char* secureInputMarker = "[REDACTED:secure_field]";

 private:
  std::optional<std::string> enrichedContext(const std::optional<std::string>& context);

  // Guarded by the store's lock.
  std::optional<int64_t> currentFlowId_;
  int stepCounter_ = 0;
  BrowserToolsProvider browserToolsProvider_;
};

}  // namespace vexa
