#pragma once
// The dispatcher's routing table: every name a tool call may carry, in the
// order the names are tested, and where each one leads.
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/handler_registry.h"

namespace vexa::tools {

// Where a name or an action leads: a handler registered under `key`, or a
// nested call of the internal tool named `key` with the same arguments.
struct Target {
  enum class Kind { handler, redirect };
  Kind kind;
  std::string key;
  // For a handler: what it does, as the answer names it while it is not built.
  std::string capability;
};

struct ActionRoute {
  std::string action;
  Target target;
};

// The answer to an action the tool does not know: before + <a> + after, where
// <a> is the action as the caller sent it, or as read as a text.
struct UnknownAction {
  std::string before;
  std::string after;
  bool asSent = true;
};

struct Route {
  enum class Kind {
    actions,  // a public tool that tests its "action" against `actions`
    call,     // one target takes every call of these names
    rewrite,  // the action becomes `rewritePrefix` + action of `rewriteTool`
  };
  Kind kind;
  std::vector<std::string> names;
  std::vector<ActionRoute> actions;
  UnknownAction unknown;
  Target target;
  std::string rewriteTool;
  std::string rewritePrefix;
};

const std::vector<Route>& routingTable();

// Every name that matches no route: the dynamic tool executor.
const Target& fallbackTarget();

// The first route that claims the name, or nothing for the fallback.
const Route* findRoute(const std::string& name);

}  // namespace vexa::tools
