/*
 * Connects the "system.find" key to the find engine, which must outlive the registered handler.
 */
#include "tools/handler_families.h"
#include "web/find_engine.h"

namespace vexa::tools {

void registerFindHandlers(HandlerRegistry& registry, FindEngine& find) {
  registry.add("system.find", [&find](const Call& call) { return find.find(call.arguments); });
}

}  // namespace vexa::tools
