#pragma once
// The shared router: the JSON-RPC handler, the tool-call frame with the
// session state, the catalogue and the instructions; the dispatcher behind
// `dispatch` lives in tools/.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"

namespace vexa {

using ToolFilter = std::set<std::string>;

class ToolRouter {
 public:
  static ToolRouter& shared();

  // JSON-RPC handler and result wrapping.
  std::optional<std::string> handleRequest(const std::string& body);
  json toolList();
  static std::string resultEnvelope(const json& id, const json& result);
  static std::string errorEnvelope(const json& id, int code, const std::string& message);
  static std::string wrapToolResult(const json& id, const json& result);
  // Listed under every tool filter.
  static const std::set<std::string>& coreToolNames();

  // Result text and its rules.
  static std::string jsonText(const json& result);
  static bool isNonErrorEntry(const std::string& key, const json& value);
  static json mergeKeepingNew(const json& kept, const json& incoming);

  // Session state; each accessor takes stateLock for its access only.
  std::string sessionIntent();
  void setSessionIntent(std::string intent);
  std::optional<ToolFilter> activeToolFilter();
  void setActiveToolFilter(std::optional<ToolFilter> filter);
  void resetSession();
  bool sessionStartedByClient();
  void setSessionStartedByClient(bool started);

  // The tool-call frame every call runs through, nested calls included.
  json callTool(const std::string& name, const json& arguments);

  // Catalogue, instructions and the next-step hint.
  static json toolCatalogue();
  static json toolDefinition(const std::string& name, const std::string& description,
                             const json& properties, const json& required);
  static bool isToolVisible(const json& definition, const ToolFilter& filter);
  static std::string instructions();
  static std::optional<json> suggestedToolsHint(const json& startResult);

  // Routes one call to the subsystem that owns it (tools/).
  json dispatch(const std::string& name, const json& arguments);

  // Tests of the frame and the handler stand a fake in for the dispatcher.
  using Dispatcher = std::function<json(const std::string& name, const json& arguments)>;
  void setDispatcherForTesting(Dispatcher dispatcher);

 private:
  ToolRouter() = default;

  std::mutex stateLock;
  std::string _sessionIntent;                  // guarded by stateLock
  std::optional<ToolFilter> _activeToolFilter;  // guarded by stateLock
  bool _sessionStartedByClient = false;        // guarded by stateLock

  std::mutex testDispatcherLock;
  std::shared_ptr<Dispatcher> testDispatcher;  // guarded by testDispatcherLock
};

}  // namespace vexa
