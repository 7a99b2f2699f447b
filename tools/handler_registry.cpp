/*
 * Keeps handlers in a map whose nodes stay put, so a pointer from find survives later additions.
 */
#include "tools/handler_registry.h"

namespace vexa::tools {

void HandlerRegistry::add(const std::string& key, Handler handler) {
  handlers_[key] = std::move(handler);
}

const Handler* HandlerRegistry::find(const std::string& key) const {
  auto it = handlers_.find(key);
  return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace vexa::tools
