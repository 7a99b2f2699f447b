#pragma once
// The dispatcher frame: the extension offer, the routing table and the
// fallback, for one call.
#include <string>

#include "base/json.h"
#include "tools/handler_registry.h"

namespace vexa::tools {

// Runs one call on the calling thread. Never throws and always answers a
// result object; the caller's arguments are never changed.
json dispatch(const std::string& name, const json& arguments, const DispatchContext& router,
              const HandlerRegistry& handlers);

}  // namespace vexa::tools
