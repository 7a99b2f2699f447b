#pragma once
// Recorded flows: the tool calls made while a recording runs, kept by name
// and version in flows.db so they can be listed, fetched, searched, deleted.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "stores/sqlite_store.h"

namespace vexa {

class FlowStore : public SQLiteStore {
 public:
  static FlowStore& shared();
  FlowStore();

  json listFlows();
  json getFlow(const std::string& name);
  json searchFlows(const std::string& query);
  json deleteFlow(const std::string& name);
  json steps(int64_t flowId);

  // The rows of a recording, written by FlowRecorder.
  struct Step {
    int number;
    std::string toolName;
    std::optional<std::string> argsJson;
    std::optional<std::string> windowTitle;
    std::optional<int> elementCount;
    std::optional<std::string> pageUrl;
    std::optional<std::string> context;
  };
  // The placeholder flow a recording fills; nothing when it could not be written.
  std::optional<int64_t> insertPlaceholderFlow(const std::string& appName, const std::optional<std::string>& bundleId,
                                               const std::optional<std::string>& targetUrl);
  void insertStep(int64_t flowId, const Step& step);
  // Names the recording, one version above the newest flow of that name;
  // the failure, logged, when the row could not be renamed.
  Result<void> saveRecordedFlow(int64_t flowId, const std::string& name, size_t stepCount);
  void dropRecordedFlow(int64_t flowId);
};

}  // namespace vexa
