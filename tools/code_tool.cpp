#include "tools/code_tool.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

namespace vexa::tools {
namespace {

const char* const kNoIndex =
    "no index available — run `code { action: \"index\", path: \"...\", name: \"...\" }` first";

json error(const std::string& message) { return json{{"error", message}}; }

std::string requiredText(const json& arguments, const char* key) {
  auto it = arguments.find(key);
  return it != arguments.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The action as the caller wrote it, whatever its type.
std::string actionText(const json& arguments) {
  auto it = arguments.find("action");
  if (it == arguments.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A float score as the JSON number people read: 0.9, not 0.8999999761581421.
double readableScore(float score) {
  if (!std::isfinite(score)) return score;
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, score).ptr;
  double value = 0;
  std::from_chars(buffer, end, value);
  return value;
}

std::string mergeKey(const CodeSearchResult& hit) {
  return hit.project + "|" + hit.file + "|" + std::to_string(hit.line) + "|" + hit.name;
}

json indexAction(const json& arguments) {
  std::string path = requiredText(arguments, "path");
  if (path.empty()) return error("code index: missing 'path' (absolute folder path)");
  std::string name = requiredText(arguments, "name");
  if (name.empty()) return error("code index: missing 'name' (project name)");
  auto [code, message] = CodeIndex::shared().indexFolder(path, name);
  return json{{"queued", code == 0},
              {"status_code", code},
              {"message", message},
              {"hint", code == 0 ? "Poll `code { action: \"status\" }` to check progress. "
                                   "Indexing typically takes 30s-2min."
                                 : "Check the path exists and the embedding model is loaded."}};
}

json searchAction(const json& arguments) {
  auto queries = codeSearchQueries(arguments);
  if (queries.empty())
    return error("code search: missing 'query' or 'queries' (string array for batched search)");
  int64_t topK = codeSearchTopK(arguments);
  std::optional<std::string> project;
  if (auto it = arguments.find("project"); it != arguments.end() && it->is_string())
    project = it->get<std::string>();

  std::vector<std::vector<CodeSearchResult>> answered;
  std::vector<size_t> positions;
  bool unavailable = false;
  for (size_t i = 0; i < queries.size(); ++i) {
    auto hits = CodeIndex::shared().search(queries[i], topK, project);
    if (!hits) {
      unavailable = true;
      continue;
    }
    answered.push_back(std::move(*hits));
    positions.push_back(i);
  }
  auto merged = mergeCodeHits(answered, positions);
  if (merged.empty() && unavailable) return error(kNoIndex);

  bool batch = queries.size() >= 2;
  auto results = json::array();
  for (const auto& hit : merged) results.push_back(codeHitDictionary(hit, batch));
  json reply{{"count", results.size()}, {"results", std::move(results)}};
  if (batch)
    reply["queries"] = queries;
  else
    reply["query"] = queries.front();
  return reply;
}

}  // namespace

std::vector<std::string> codeSearchQueries(const json& arguments) {
  std::vector<std::string> queries;
  if (auto list = arguments.find("queries"); list != arguments.end() && list->is_array() &&
      std::all_of(list->begin(), list->end(), [](const json& q) { return q.is_string(); })) {
    for (const auto& q : *list)
      if (!q.get_ref<const std::string&>().empty()) queries.push_back(q.get<std::string>());
    return queries;
  }
  std::string single = requiredText(arguments, "query");
  if (!single.empty()) queries.push_back(std::move(single));
  return queries;
}

int64_t codeSearchTopK(const json& arguments) {
  auto it = arguments.find("top_k");
  if (it == arguments.end() || !it->is_number()) return 10;
  if (it->is_number_unsigned())
    return static_cast<int64_t>(
        std::min<uint64_t>(it->get<uint64_t>(), std::numeric_limits<int64_t>::max()));
  if (it->is_number_integer()) return it->get<int64_t>();
  double value = std::trunc(it->get<double>());
  if (std::isnan(value)) return 10;
  // Beyond the 64-bit range the limit saturates; the index clamps it again.
  if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

std::vector<MergedHit> mergeCodeHits(const std::vector<std::vector<CodeSearchResult>>& perQuery,
                                     const std::vector<size_t>& queryPositions) {
  std::map<std::string, size_t> byKey;
  std::vector<MergedHit> merged;
  for (size_t q = 0; q < perQuery.size(); ++q) {
    auto position = static_cast<int64_t>(queryPositions[q]);
    for (const auto& hit : perQuery[q]) {
      auto [it, fresh] = byKey.try_emplace(mergeKey(hit), merged.size());
      if (fresh) {
        merged.push_back(MergedHit{hit, {position}, hit.score});
        continue;
      }
      MergedHit& entry = merged[it->second];
      entry.matchedIdx.push_back(position);
      if (hit.score > entry.bestScore) {
        entry.bestScore = hit.score;
        entry.result = hit;
      }
    }
  }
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
           {"score", readableScore(hit.bestScore)}};
  if (!r.doc.empty()) out["doc"] = r.doc;
  if (r.body && !r.body->empty()) out["body"] = *r.body;
  if (!r.project_path.empty()) out["project_path"] = r.project_path;
  if (includeMatchedQueries) out["matched_queries"] = hit.matchedIdx;
  return out;
}

json codeTool(const json& arguments) {
  std::string action = actionText(arguments);
  if (action == "index") return indexAction(arguments);
  if (action == "search") return searchAction(arguments);
  if (action == "status") {
    if (auto status = CodeIndex::shared().status()) return *status;
    return error("failed to get index status");
  }
  return error("code: unknown action '" + action + "' — use 'index', 'search', or 'status'");
}

}  // namespace vexa::tools
