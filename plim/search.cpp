#include "plim/search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "plim/json_text.h"

namespace plim {
namespace {

struct Scored {
  size_t symbol;
  float score;
};

// Higher scores first, stored order among equals; a NaN ranks below every
// number, so the order stays total.
bool ranksBefore(const Scored& a, const Scored& b) {
  float x = std::isnan(a.score) ? -std::numeric_limits<float>::infinity() : a.score;
  float y = std::isnan(b.score) ? -std::numeric_limits<float>::infinity() : b.score;
  return x > y || (x == y && a.symbol < b.symbol);
}

// The best `limit` offered so far, kept as a heap whose front ranks last.
class TopK {
 public:
  explicit TopK(size_t limit) : limit_(limit) { heap_.reserve(std::min<size_t>(limit, 4096)); }

  void offer(Scored s) {
    if (heap_.size() < limit_) {
      heap_.push_back(s);
      std::push_heap(heap_.begin(), heap_.end(), ranksBefore);
    } else if (ranksBefore(s, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), ranksBefore);
      heap_.back() = s;
      std::push_heap(heap_.begin(), heap_.end(), ranksBefore);
    }
  }

  std::vector<Scored>& entries() { return heap_; }

 private:
  size_t limit_;
  std::vector<Scored> heap_;
};

// Rows are scored in blocks small enough to stay in cache; a project filter
// scores only the runs of that project's symbols.
void scanRange(const PlimIndex& index, const float* query, const std::optional<std::string>& project,
               size_t begin, size_t end, TopK& best) {
  constexpr size_t kBlock = 256;
  float scores[kBlock];
  for (size_t block = begin; block < end; block += kBlock) {
    const size_t blockEnd = std::min(end, block + kBlock);
    for (size_t run = block; run < blockEnd;) {
      if (project && index.symbols[run].project != *project) {
        ++run;
        continue;
      }
      size_t runEnd = run + 1;
      while (runEnd < blockEnd && (!project || index.symbols[runEnd].project == *project)) ++runEnd;
      plimDotRows(query, index.embeddings.data() + run * kEmbedDim, runEnd - run, kEmbedDim, scores);
      for (size_t k = run; k < runEnd; ++k) best.offer({k, scores[k - run]});
      run = runEnd;
    }
  }
}

// Small scans stay on the calling thread: a thread costs more than a few
// thousand rows.
unsigned threadsFor(size_t symbols) {
  constexpr size_t kSymbolsPerThread = 8192;
  size_t wanted = std::max<size_t>(1, symbols / kSymbolsPerThread);
  return static_cast<unsigned>(std::min<size_t>(wanted, std::max(1u, std::thread::hardware_concurrency())));
}

std::vector<Scored> rank(const PlimIndex& index, const float* query, size_t limit,
                         const std::optional<std::string>& project, unsigned threads) {
  const size_t n = index.symbols.size();
  if (threads == 0) threads = threadsFor(n);
  threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, n));
  std::vector<TopK> best(threads, TopK(limit));
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads; ++t)
      workers.emplace_back([&, t] { scanRange(index, query, project, n * t / threads, n * (t + 1) / threads, best[t]); });
    scanRange(index, query, project, 0, n / threads, best[0]);
  }
  std::vector<Scored> ranked;
  for (auto& part : best) ranked.insert(ranked.end(), part.entries().begin(), part.entries().end());
  std::sort(ranked.begin(), ranked.end(), ranksBefore);
  ranked.resize(std::min(limit, ranked.size()));
  return ranked;
}

}  // namespace

std::vector<SearchHit> plimSearch(const PlimIndex& index, const std::vector<float>& query,
                                  size_t limit, const std::optional<std::string>& project,
                                  unsigned threads) {
  if (query.size() != kEmbedDim || index.symbols.empty()) return {};
  if (index.embeddings.size() < index.symbols.size() * kEmbedDim || limit == 0) return {};
  std::vector<SearchHit> hits;
  for (const auto& [k, score] : rank(index, query.data(), limit, project, threads)) {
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
