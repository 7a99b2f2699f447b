/*
 * Takes one tool call to the code that answers it. Extensions are offered the call first, then the
 * routing table is searched by name, and names it lacks go to the fallback target. A route runs a
 * handler, chooses one by the "action" argument, or sends the call back through the router under
 * another tool name. Exceptions on the way end as error objects.
 */
#include "tools/dispatch.h"

#include <exception>

#include "base/log.h"
#include "extensions/extension_manager.h"
#include "tools/arguments.h"
#include "tools/routing_table.h"

namespace vexa::tools {
namespace {

json run(const Target& target, const Call& call, const HandlerRegistry& handlers) {
  // A redirect's key is a tool name, not a handler key; the nested call gets the same arguments
  // and its answer is returned as it is.
  if (target.kind == Target::Kind::redirect)
    return call.router.callTool(target.key, call.arguments);
  const Handler* handler = handlers.find(target.key);
  if (!handler) return json{{"error", target.capability + " is not built yet"}};
  json result = (*handler)(call);
  // Every call answers an object, whatever a handler returned.
  if (!result.is_object()) return json{{"error", call.name + ": handler returned no result"}};
  return result;
}

json failed(const std::string& name, const std::string& why) {
  Log::error("tools", name + " failed: " + why);
  return json{{"error", name + " failed: " + why}};
}

json unknownAction(const Route& route, const json& arguments) {
  const auto& unknown = route.unknown;
  // The route chooses which reading of the action it quotes, so a numeric 5 can appear as '5' for
  // one tool and as nothing for another.
  std::string action = unknown.asSent ? actionAsSent(arguments) : actionText(arguments);
  return json{{"error", unknown.before + action + unknown.after}};
}

json route(const Route& route, const Call& call, const HandlerRegistry& handlers) {
  switch (route.kind) {
    case Route::Kind::call:
      return run(route.target, call, handlers);
    case Route::Kind::rewrite: {
      // Copied because the caller's arguments must stay as they were. The prefix turns "paste"
      // sent to clipboard into "clipboard_paste" for the system tool.
      json rewritten = call.arguments;
      rewritten["action"] = route.rewritePrefix + actionText(call.arguments);
      return call.router.callTool(route.rewriteTool, rewritten);
    }
    case Route::Kind::actions: {
      // Compared exactly, upper and lower case included; the first equal entry wins.
      std::string action = actionText(call.arguments);
      for (const auto& candidate : route.actions)
        if (candidate.action == action) return run(candidate.target, call, handlers);
      return unknownAction(route, call.arguments);
    }
  }
  // Reached only by a kind outside the three cases; it gives the function a result on that path
  // too.
  return unknownAction(route, call.arguments);
}

}  // namespace

json dispatch(const std::string& name, const json& arguments, const DispatchContext& router,
              const HandlerRegistry& handlers) {
  // Static, so the reference below stays valid; it stands in for arguments that are no object,
  // such as null or an array.
  static const json noArguments = json::object();
  const json& args = arguments.is_object() ? arguments : noArguments;
  // A failure inside a handler or an extension's client must not take the
  // connection's thread down with it: it becomes the call's error.
  try {
    // Imported tools carry qualified names ("ext.<id>.<tool>"), so the offer
    // can never take a built-in name.
    if (auto* extensions = handlers.extensions())
      if (auto answer = extensions->callTool(name, args)) return *answer;

    Call call{name, args, router};
    if (const Route* found = findRoute(name)) return route(*found, call, handlers);
    return run(fallbackTarget(), call, handlers);
  } catch (const std::exception& e) {
    return failed(name, e.what());
  } catch (...) {
    return failed(name, "unexpected failure");
  }
}

}  // namespace vexa::tools
