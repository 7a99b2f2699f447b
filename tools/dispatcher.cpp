/*
 * Hands a tool call to the built-in handlers, with callbacks into this router for nested calls and
 * the session intent.
 */
#include "app/tool_router.h"
#include "tools/dispatch.h"

namespace vexa {

json ToolRouter::dispatch(const std::string& name, const json& arguments) {
  tools::DispatchContext router{
      [this](const std::string& nested, const json& args) { return callTool(nested, args); },
      [this] { return sessionIntent(); }};
  return tools::dispatch(name, arguments, router, tools::builtInHandlers());
}

}  // namespace vexa
