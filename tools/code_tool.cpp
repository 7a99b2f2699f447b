/*
 * Answers the code tool's index, search and status actions from one CodeIndex. A search collects
 * its queries, runs them one after another, merges the hit lists into one ranking and turns each
 * merged hit into JSON. Queries the index cannot answer are skipped, and their absence becomes an
 * error only when nothing else was found.
 */
#include "tools/code_tool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "base/error_result.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"

namespace vexa::tools {
namespace {

const char* const kNoIndex =
    "no index available — run `code { action: \"index\", path: \"...\", name: \"...\" }` first";

using base::error;

// Two hits are the same symbol when project, file, line and name all agree. The project is part of
// the key so that equal coordinates in two projects stay apart.
std::string mergeKey(const CodeSearchResult& hit) {
  return hit.project + "|" + hit.file + "|" + std::to_string(hit.line) + "|" + hit.name;
}

}  // namespace

std::vector<std::string> codeSearchQueries(const json& arguments) {
  std::vector<std::string> queries;
  // An array of strings settles the matter even if dropping the empty members leaves nothing: [""]
  // yields no queries and "query" is not consulted. An array with a non-string member counts as
  // absent, so "query" is used.
  if (auto list = textListArgument(arguments, "queries")) {
    for (auto& query : *list)
      if (!query.empty()) queries.push_back(std::move(query));
    return queries;
  }
  if (auto query = textOrEmpty(arguments, "query"); !query.empty()) queries.push_back(query);
  return queries;
}

std::int64_t codeSearchTopK(const json& arguments) {
  // Fractions and whole numbers beyond 64 bits fail this read and go through the double below, so
  // 3.9 becomes 3 and -2.5 becomes -2.
  if (auto whole = integerArgument(arguments, "top_k")) return *whole;
  auto number = numberArgument(arguments, "top_k");
  if (!number || !std::isfinite(*number)) return 10;
  // Out of range has no sound answer; saturate rather than overflow.
  if (*number <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  // 9.2e18 lies just under the signed 64-bit maximum of about 9.223e18, so whatever passes both
  // bounds fits the cast.
  if (*number >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(*number));
}

json codeIndexAction(const json& arguments, CodeIndex& index) {
  std::string path = textOrEmpty(arguments, "path");
  if (path.empty()) return error("code index: missing 'path' (absolute folder path)");
  std::string name = textOrEmpty(arguments, "name");
  if (name.empty()) return error("code index: missing 'name' (project name)");
  auto [code, message] = index.indexFolder(path, name);
  return json{{"queued", code == 0},
              {"status_code", code},
              {"message", message},
              {"hint", code == 0 ? "Poll `code { action: \"status\" }` to check progress. "
                                   "Indexing typically takes 30s-2min."
                                 : "Check the path exists and the embedding model is loaded."}};
}

json codeSearchAction(const json& arguments, CodeIndex& index) {
  auto queries = codeSearchQueries(arguments);
  if (queries.empty())
    return error("code search: missing 'query' or 'queries' (string array for batched search)");
  int64_t topK = codeSearchTopK(arguments);
  std::optional<std::string> project = textArgument(arguments, "project");

  std::vector<std::vector<CodeSearchResult>> answered;
  // Entry n is the query index that answered[n] came from. Without it, a skipped query would shift
  // the matched_queries of those after it.
  std::vector<size_t> positions;
  bool unavailable = false;
  for (size_t i = 0; i < queries.size(); ++i) {
    auto hits = index.search(queries[i], topK, project);
    if (!hits) {
      unavailable = true;
      continue;
    }
    answered.push_back(std::move(*hits));
    positions.push_back(i);
  }
  auto merged = mergeCodeHits(answered, positions);
  // A search that ran and found nothing is no error; it answers with a count of 0.
  if (merged.empty() && unavailable) return error(kNoIndex);

  // Counted after empty queries are dropped, so ["a", ""] is answered in the single form, with
  // "query" and no matched_queries.
  bool batch = queries.size() >= 2;
  auto results = json::array();
  for (const auto& hit : merged) results.push_back(codeHitDictionary(hit, batch));
  // Braced initializers run left to right, so the size is read before the array is moved away;
  // keep this order.
  json reply{{"count", results.size()}, {"results", std::move(results)}};
  if (batch)
    reply["queries"] = queries;
  else
    reply["query"] = queries.front();
  return reply;
}

std::vector<MergedHit> mergeCodeHits(const std::vector<std::vector<CodeSearchResult>>& perQuery,
                                     const std::vector<size_t>& queryPositions) {
  std::map<std::string, size_t> byKey;
  std::vector<MergedHit> merged;
  for (size_t q = 0; q < perQuery.size(); ++q) {
    // Read without a bounds check: queryPositions needs an entry for each hit list.
    auto position = static_cast<int64_t>(queryPositions[q]);
    for (const auto& hit : perQuery[q]) {
      // Offers the index the next new entry would get; for a known key the map keeps the old
      // index, which leads to the existing entry.
      auto [it, fresh] = byKey.try_emplace(mergeKey(hit), merged.size());
      if (fresh) {
        merged.push_back(MergedHit{hit, {position}, hit.score});
        continue;
      }
      MergedHit& entry = merged[it->second];
      entry.matchedIdx.push_back(position);
      // A better score replaces the whole hit, doc and body included; on a tie the earlier hit
      // stays.
      if (hit.score > entry.bestScore) {
        entry.bestScore = hit.score;
        entry.result = hit;
      }
    }
  }
  // The sort must be stable, since first-seen order among equal scores comes from the order in
  // which entries were appended.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const MergedHit& a, const MergedHit& b) { return a.bestScore > b.bestScore; });
  return merged;
}

json codeHitDictionary(const MergedHit& hit, bool includeMatchedQueries) {
  const CodeSearchResult& r = hit.result;
  json out{{"symbol", r.name},
           {"file", r.file},
           {"line", r.line},
           {"project", r.project},
           {"score", base::readableNumber(hit.bestScore)}};
  // Empty optional texts are left out of the reply instead of being sent as "".
  if (!r.doc.empty()) out["doc"] = r.doc;
  if (r.body && !r.body->empty()) out["body"] = *r.body;
  if (!r.project_path.empty()) out["project_path"] = r.project_path;
  if (includeMatchedQueries) out["matched_queries"] = hit.matchedIdx;
  return out;
}

json codeStatusAction(CodeIndex& index) {
  if (auto status = index.status()) return *status;
  return error("failed to get index status");
}

// The handlers keep a reference to the index, so it must outlive them.
void registerCodeHandlers(HandlerRegistry& registry, CodeIndex& index) {
  registry.add("code.index", [&index](const Call& call) { return codeIndexAction(call.arguments, index); });
  registry.add("code.search", [&index](const Call& call) { return codeSearchAction(call.arguments, index); });
  registry.add("code.status", [&index](const Call&) { return codeStatusAction(index); });
}

}  // namespace vexa::tools
