#include "plim/search.h"

#include <algorithm>

#include "plim/json_text.h"

namespace plim {

float plimDot(const float* a, const float* b, size_t n) {
  // Eight independent sums let the compiler keep them in one vector register.
  float lanes[8] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t k = 0; k < 8; ++k) lanes[k] += a[i + k] * b[i + k];
  float sum = 0;
  for (float lane : lanes) sum += lane;
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

std::vector<SearchHit> plimSearch(const PlimIndex& index, const std::vector<float>& query,
                                  size_t limit, const std::optional<std::string>& project) {
  if (query.size() != kEmbedDim || index.symbols.empty()) return {};
  if (index.embeddings.size() < index.symbols.size() * kEmbedDim) return {};
  struct Scored {
    size_t symbol;
    float score;
  };
  std::vector<Scored> scored;
  scored.reserve(index.symbols.size());
  for (size_t k = 0; k < index.symbols.size(); ++k) {
    if (project && index.symbols[k].project != *project) continue;
    scored.push_back({k, plimDot(query.data(), index.embeddings.data() + k * kEmbedDim, kEmbedDim)});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  scored.resize(std::min(limit, scored.size()));

  std::vector<SearchHit> hits;
  hits.reserve(scored.size());
  for (const auto& [k, score] : scored) {
    const Symbol& s = index.symbols[k];
    auto root = index.projects.find(s.project);
    hits.push_back({s.name, s.file, s.line, s.project,
                    root == index.projects.end() ? std::string() : root->second, s.doc, s.body,
                    score});
  }
  return hits;
}

std::string plimHitsJson(const std::vector<SearchHit>& hits) {
  JsonText out;
  out.beginArray();
  for (const auto& h : hits)
    out.beginObject()
        .field("name", h.name)
        .field("file", h.file)
        .field("line", h.line)
        .field("project", h.project)
        .field("project_path", h.project_path)
        .field("doc", h.doc)
        .field("body", h.body)
        .field("score", h.score)
        .endObject();
  return out.endArray().take();
}

}  // namespace plim
