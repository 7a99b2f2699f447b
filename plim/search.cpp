#include "plim/search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "compute/worker_pool.h"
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
      vexa::compute::rankingDotRows(query, index.vectors() + run * kEmbedDim, runEnd - run, kEmbedDim, scores);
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
  return static_cast<unsigned>(std::min<size_t>(wanted, vexa::compute::Workers().threads()));
}

std::vector<Scored> rank(const PlimIndex& index, const float* query, size_t limit,
                         const std::optional<std::string>& project, unsigned threads) {
  const size_t n = index.symbols.size();
  if (threads == 0) threads = threadsFor(n);
  threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, n));
  std::vector<TopK> best(threads, TopK(limit));
  vexa::compute::Workers(threads).parallelFor(threads, 1, [&](size_t begin, size_t end) {
    for (size_t t = begin; t < end; ++t) scanRange(index, query, project, n * t / threads, n * (t + 1) / threads, best[t]);
  });
  std::vector<Scored> ranked;
  for (auto& part : best) ranked.insert(ranked.end(), part.entries().begin(), part.entries().end());
  std::sort(ranked.begin(), ranked.end(), ranksBefore);
  ranked.resize(std::min(limit, ranked.size()));
  return ranked;
}

// |8-bit score − f32 score| ≤ scale · Σ|query| · kSlack: half a step of the
// code per value, plus the rounding of both sums over 768 products of at
// most 127 steps (768 · 2⁻²⁴ · 127 < 0.006 each), with room to spare.
constexpr float kSlack = 0.55f;

std::vector<Scored> rankPreselected(const PlimIndex& index, const QuantizedVectors& copy, const float* query,
                                    size_t limit, const std::optional<std::string>& project, unsigned threads) {
  const size_t n = index.symbols.size();
  float queryAbs = 0;
  for (size_t i = 0; i < kEmbedDim; ++i) queryAbs += std::fabs(query[i]);
  if (!std::isfinite(queryAbs)) return rank(index, query, limit, project, threads);
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The highest each symbol's f32 score can be; −∞ outside the filter.
  std::vector<float> upper(n);
  if (threads == 0) threads = threadsFor(n);
  threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, n));
  // The best `limit` of the lowest each score can be: the f32 scores of the
  // best `limit` are at least the last of them.
  std::vector<TopK> lowest(threads, TopK(limit));
  auto bound = [&](unsigned t) {
    for (size_t k = n * t / threads; k < n * (t + 1) / threads; ++k) {
      if (project && index.symbols[k].project != *project) {
        upper[k] = -kInf;
        continue;
      }
      const float scale = copy.scales[k];
      if (std::isnan(scale)) {
        upper[k] = kInf;
        continue;
      }
      const int8_t* codes = copy.codes.data() + k * kEmbedDim;
      float approx = scale * vexa::compute::codesDot(query, codes, kEmbedDim);
      float error = scale * queryAbs * kSlack;
      upper[k] = approx + error;
      lowest[t].offer({k, approx - error});
    }
  };
  vexa::compute::Workers(threads).parallelFor(threads, 1, [&](size_t begin, size_t end) {
    for (size_t t = begin; t < end; ++t) bound(static_cast<unsigned>(t));
  });
  std::vector<Scored> floors;
  for (auto& part : lowest) floors.insert(floors.end(), part.entries().begin(), part.entries().end());
  std::sort(floors.begin(), floors.end(), ranksBefore);
  float threshold = -kInf;
  if (floors.size() >= limit && !std::isnan(floors[limit - 1].score)) threshold = floors[limit - 1].score;

  TopK best(limit);
  for (size_t k = 0; k < n; ++k) {
    // NaN bounds stay in: only a symbol sure to rank below is left out.
    if (upper[k] < threshold || upper[k] == -kInf) continue;
    float score;
    vexa::compute::rankingDotRows(query, index.vectors() + k * kEmbedDim, 1, kEmbedDim, &score);
    best.offer({k, score});
  }
  std::vector<Scored> ranked = std::move(best.entries());
  std::sort(ranked.begin(), ranked.end(), ranksBefore);
  return ranked;
}

}  // namespace

QuantizedVectors plimQuantize(const PlimIndex& index) {
  QuantizedVectors copy;
  const size_t n = index.symbols.size();
  if (index.floatCount() < n * kEmbedDim) return copy;
  copy.codes.resize(n * kEmbedDim);
  copy.scales.resize(n);
  float v[kEmbedDim];
  for (size_t k = 0; k < n; ++k) {
    index.copyVector(k, v);
    float largest = 0;
    bool finite = true;
    for (size_t i = 0; i < kEmbedDim; ++i) {
      finite = finite && std::isfinite(v[i]);
      largest = std::max(largest, std::fabs(v[i]));
    }
    float scale = largest / 127.0f;
    if (!finite || !std::isfinite(scale)) {
      copy.scales[k] = std::numeric_limits<float>::quiet_NaN();
      continue;
    }
    copy.scales[k] = scale;
    int8_t* codes = copy.codes.data() + k * kEmbedDim;
    for (size_t i = 0; i < kEmbedDim; ++i)
      codes[i] = scale > 0 ? static_cast<int8_t>(std::clamp(std::nearbyint(v[i] / scale), -127.0f, 127.0f)) : 0;
  }
  return copy;
}

std::vector<SearchHit> plimSearch(const PlimIndex& index, const std::vector<float>& query,
                                  size_t limit, const std::optional<std::string>& project,
                                  unsigned threads, const QuantizedVectors* preselect) {
  if (query.size() != kEmbedDim || index.symbols.empty()) return {};
  if (index.floatCount() < index.symbols.size() * kEmbedDim || limit == 0) return {};
  const size_t n = index.symbols.size();
  const bool usable = preselect && preselect->scales.size() == n && preselect->codes.size() == n * kEmbedDim;
  std::vector<SearchHit> hits;
  for (const auto& [k, score] : usable ? rankPreselected(index, *preselect, query.data(), limit, project, threads)
                                       : rank(index, query.data(), limit, project, threads)) {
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
