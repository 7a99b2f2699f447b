#pragma once
// Handlers of the dispatcher's routes, registered by key. A route whose key
// has no handler answers that its capability is not built yet.
#include <functional>
#include <map>
#include <string>

#include "base/json.h"
#include "tools/router_session.h"

namespace vexa {
class ExtensionManager;
}

namespace vexa::tools {

// What a handler may ask of the router while it runs.
struct DispatchContext {
  // A nested call; it must go through the router's call frame so that only
  // the outermost call of a thread reaches the action log.
  std::function<json(const std::string& name, const json& arguments)> callTool;
  // The intent and the tool filter of the agent's session.
  RouterSession& session;
};

// One call as a handler sees it: the tool name as called (the fallback
// executor needs it), the arguments (always an object) and the router.
struct Call {
  const std::string& name;
  const json& arguments;
  const DispatchContext& router;
};

using Handler = std::function<json(const Call& call)>;

class HandlerRegistry {
 public:
  // The external servers' tools, when given, are offered every call first.
  explicit HandlerRegistry(ExtensionManager* extensions = nullptr) : extensions_(extensions) {}
  ExtensionManager* extensions() const { return extensions_; }

  // Replaces any handler already under this key.
  void add(const std::string& key, Handler handler);
  const Handler* find(const std::string& key) const;

 private:
  ExtensionManager* extensions_;
  std::map<std::string, Handler> handlers_;
};

struct ToolServices;

// The handlers of this build, registered by their families, each handed the
// services it works with.
HandlerRegistry builtInHandlers(const ToolServices& services);

}  // namespace vexa::tools
