#pragma once
// The "code" tool: index folders, report the index, and search it with one
// query or a batch whose hits are merged into one ranked list.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "embedding/code_index_bridge.h"
#include "tools/handler_registry.h"

namespace vexa::tools {

// The queries of a code search: "queries" when an array of strings (empty
// members dropped), else a non-empty "query", else none.
std::vector<std::string> codeSearchQueries(const json& arguments);
// The per-query limit of a code search: "top_k" truncated toward zero, else 10.
std::int64_t codeSearchTopK(const json& arguments);

json codeIndexAction(const json& arguments, CodeIndex& index);
json codeSearchAction(const json& arguments, CodeIndex& index);
json codeStatusAction(CodeIndex& index);

struct MergedHit {
  CodeSearchResult result;
  std::vector<int64_t> matchedIdx;
  float bestScore;
};

// Folds the hit lists of a batch, one per query in query order, into one
// list: each symbol once, best score first, first-seen order among equals.
std::vector<MergedHit> mergeCodeHits(const std::vector<std::vector<CodeSearchResult>>& perQuery,
                                     const std::vector<size_t>& queryPositions);

json codeHitDictionary(const MergedHit& hit, bool includeMatchedQueries);

}  // namespace vexa::tools
