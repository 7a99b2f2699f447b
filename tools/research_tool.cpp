/*
 * Answers the save, search, list and delete actions of the research tool on top of one lazily made
 * ResearchStore. The registered handlers share a ResearchCache; save, search and delete return an
 * error result when a required argument is missing and ask the cache for the store after that.
 * Keeping the checks ahead of cache.store() means a refused call does not create the database
 * file.
 */
#include <memory>
#include <mutex>

#include "stores/research_store.h"
#include "base/error_result.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"

namespace vexa::tools {
namespace {

using base::error;

// The store, made (with its file) by the first call that passes its checks.
class ResearchCache {
 public:
  explicit ResearchCache(EmbeddingEngine& engine) : engine_(engine) {}

  ResearchStore& store() {
    // If the constructor throws, call_once leaves the flag unset and the next call tries again;
    // concurrent first callers wait for the same store.
    std::call_once(made_, [this] { store_ = std::make_unique<ResearchStore>(engine_); });
    return *store_;
  }

 private:
  EmbeddingEngine& engine_;
  std::once_flag made_;
  std::unique_ptr<ResearchStore> store_;  // written once, under made_
};

json researchSave(const json& arguments, ResearchCache& cache) {
  std::string query = textOrEmpty(arguments, "query");
  if (query.empty()) return error("missing 'query'");
  std::string content = textOrEmpty(arguments, "content");
  if (content.empty()) return error("missing 'content'");
  return cache.store().save(query, content, textArgument(arguments, "source").value_or("unknown"),
                            textOrEmpty(arguments, "tags"));
}

json researchSearch(const json& arguments, ResearchCache& cache) {
  std::string query = textOrEmpty(arguments, "query");
  if (query.empty()) return error("missing 'query'");
  return cache.store().search(query, integerArgument(arguments, "top_k").value_or(5));
}

json researchDelete(const json& arguments, ResearchCache& cache) {
  auto id = integerArgument(arguments, "id");
  // This tests whether an id was given at all, so an id of 0 goes on to the store.
  if (!id) return error("missing 'id'");
  return cache.store().deleteEntry(*id);
}

}  // namespace

void registerResearchHandlers(HandlerRegistry& registry, EmbeddingEngine& engine) {
  // Each handler holds a share, so the cache lives as long as any of them, but the engine is held
  // by reference and must outlive them.
  auto cache = std::make_shared<ResearchCache>(engine);
  registry.add("research.save", [cache](const Call& call) { return researchSave(call.arguments, *cache); });
  registry.add("research.search", [cache](const Call& call) { return researchSearch(call.arguments, *cache); });
  registry.add("research.list", [cache](const Call& call) {
    return cache->store().list(integerArgument(call.arguments, "top_k").value_or(10));
  });
  registry.add("research.delete", [cache](const Call& call) { return researchDelete(call.arguments, *cache); });
}

}  // namespace vexa::tools
