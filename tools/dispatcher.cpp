#include "app/tool_router.h"

// Placeholder until the dispatcher lands.
namespace vexa {

json ToolRouter::dispatch(const std::string& name, const json&) {
  return json{{"error", name + ": not built yet"}};
}

}  // namespace vexa
