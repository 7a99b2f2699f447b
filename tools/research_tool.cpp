#include "stores/research_store.h"
#include "base/error_result.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"

namespace vexa::tools {
namespace {

using base::error;

// The store (and its file) is first made by a call that passes its checks.
json researchSave(const json& arguments) {
  std::string query = textOrEmpty(arguments, "query");
  if (query.empty()) return error("missing 'query'");
  std::string content = textOrEmpty(arguments, "content");
  if (content.empty()) return error("missing 'content'");
  return ResearchStore::shared().save(query, content, textArgument(arguments, "source").value_or("unknown"),
                                      textOrEmpty(arguments, "tags"));
}

json researchSearch(const json& arguments) {
  std::string query = textOrEmpty(arguments, "query");
  if (query.empty()) return error("missing 'query'");
  return ResearchStore::shared().search(query, integerArgument(arguments, "top_k").value_or(5));
}

json researchDelete(const json& arguments) {
  auto id = integerArgument(arguments, "id");
  if (!id) return error("missing 'id'");
  return ResearchStore::shared().deleteEntry(*id);
}

}  // namespace

void registerResearchHandlers(HandlerRegistry& registry) {
  registry.add("research.save", [](const Call& call) { return researchSave(call.arguments); });
  registry.add("research.search", [](const Call& call) { return researchSearch(call.arguments); });
  registry.add("research.list", [](const Call& call) {
    return ResearchStore::shared().list(integerArgument(call.arguments, "top_k").value_or(10));
  });
  registry.add("research.delete", [](const Call& call) { return researchDelete(call.arguments); });
}

}  // namespace vexa::tools
