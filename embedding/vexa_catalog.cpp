/*
 * Loads a table of embedding vectors with one metadata row each, and answers which rows lie
 * nearest a query. Loading picks a folder, checks its three files against each other and only then
 * publishes the members behind an atomic flag; a defect leaves the flag unset. Queries are
 * normalised, scored against each row by dot product and sorted, and the centre of the best rows
 * can be remembered by key. The loaded data is read without a lock, so it must not change once the
 * flag is set; the cache has its own mutex.
 */
#include "embedding/vexa_catalog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numeric>

#include "base/file_util.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mapped_file.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/vector_math.h"
#include "embedding/catalog_source.h"
#include "embedding/embedding_engine.h"
#include "resources/resource.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// Only logs. The catalogue stays disabled because callers return before the ready flag is set.
void disable(const std::string& why) { Log::info("catalog", why + " — catalog disabled"); }

// A count written as a JSON integer, or as a number without fraction (5.0).
std::optional<int64_t> wholeNumber(const json& header, const char* key) {
  auto it = header.find(key);
  if (it == header.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double value = it->get<double>();
    // Below 9.0e15, which is less than 2^53, a double holds whole numbers exactly and the cast
    // cannot overflow. 5.0 gives 5, while 5.5 gives nothing.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15)
      return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

// Blanks at the ends and letter case are dropped, so "  Find Flights\t" and "find flights" share
// one cache entry.
std::string cacheKey(const std::string& key) { return base::unicodeLower(base::trimmed(key, base::kBlanks)); }

}  // namespace

VexaCatalog& VexaCatalog::shared() {
  // Never deleted, so code still running during program exit can go on using it.
  static auto* catalog = new VexaCatalog;
  return *catalog;
}

// Defined here because the header only forward-declares MappedFile, and destroying the unique_ptr
// needs the full type.
VexaCatalog::VexaCatalog() = default;
VexaCatalog::~VexaCatalog() = default;

void VexaCatalog::load(EmbeddingEngine& engine) {
  // With the model in place, the files it made from the shipped rows, kept beside it.
  if (fs::path model = engine.modelFolder(); !model.empty()) {
    auto kept = keptCatalogue(engine, model, EmbeddingEngine::modelIdentity(),
                              resources::resource("vexa_catalog_source.jsonl"));
    // A failure here ends the load; the resources folder is not tried when a model is present.
    if (!kept) return disable("load error: " + kept.error());
    return loadFolder(*kept);
  }
  // 1. Without a model nothing embeds a query for it; the resources folder's
  // copy, where a packager put one, loads as before.
  fs::path resources = base::bundleResourcesDir();
  if (resources.empty()) return disable("Resources/vexa_catalog not found");
  loadFolder(resources / "vexa_catalog");
}

// Results stay in locals until the last check has passed, so a defect leaves rows_ and dim_ as
// they were.
void VexaCatalog::loadFolder(const fs::path& folder) {
  // 2. The three files.
  std::error_code ec;
  for (const char* name : {"header.json", "vectors.bin", "meta.jsonl"})
    if (!fs::exists(folder / name, ec)) return disable("bundled catalog files missing");

  // 3. The header: two whole numbers whose product of bytes fits.
  auto headerText = base::readFile(folder / "header.json");
  if (!headerText) return disable("load error: cannot read header.json");
  json header = json::parse(*headerText, nullptr, false);
  if (header.is_discarded()) return disable("load error: header.json is not valid JSON");
  auto rows = header.is_object() ? wholeNumber(header, "rows") : std::nullopt;
  auto dim = header.is_object() ? wholeNumber(header, "dim") : std::nullopt;
  int64_t expected = 0;
  // Both multiplications are checked, since a wrapped product could pass the size test below and
  // let vector() read past the mapping. Rows 5 and dim 4 give 5 × 4 × 4 = 80 bytes.
  if (!rows || !dim || *rows < 0 || *dim < 0 ||
      __builtin_mul_overflow(*rows, *dim, &expected) || __builtin_mul_overflow(expected, int64_t{4}, &expected))
    return disable("header.json malformed");

  // 4. The vectors, at least rows × dim floats.
  auto vectors = base::MappedFile::open(folder / "vectors.bin");
  if (!vectors) return disable("load error: cannot read vectors.bin");
  // Extra bytes at the end are accepted; only a short file is refused.
  if (static_cast<int64_t>((*vectors)->size()) < expected)
    return disable("vectors.bin size " + std::to_string((*vectors)->size()) + " < expected " + std::to_string(expected));

  // 5–6. One object per line of meta.jsonl, one per row.
  auto metaText = base::readFile(folder / "meta.jsonl");
  if (!metaText) return disable("load error: cannot read meta.jsonl");
  if (!base::isValidUtf8(*metaText)) return disable("load error: meta.jsonl is not valid UTF-8");
  std::vector<Row> meta;
  size_t start = 0;
  // Using <= also handles a last line without a newline. After a final newline it yields one empty
  // line, which is skipped, and then start passes the size and the loop ends.
  while (start <= metaText->size()) {
    size_t end = metaText->find('\n', start);
    if (end == std::string::npos) end = metaText->size();
    std::string_view line(metaText->data() + start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    json entry = json::parse(line, nullptr, false);
    // Unusable lines are dropped without a message. If one stood in for a real row, the count
    // check after the loop notices.
    if (entry.is_discarded() || !entry.is_object()) continue;
    Row row;
    if (auto it = entry.find("site"); it != entry.end() && it->is_string()) row.site = it->get<std::string>();
    if (auto it = entry.find("signature"); it != entry.end() && it->is_string()) row.signature = it->get<std::string>();
    if (auto it = entry.find("hint"); it != entry.end() && it->is_string()) row.hint = it->get<std::string>();
    meta.push_back(std::move(row));
  }
  // Position is the only link between a metadata row and its vector, so the counts have to agree
  // exactly.
  if (static_cast<int64_t>(meta.size()) != *rows)
    return disable("meta.jsonl rows=" + std::to_string(meta.size()) + " mismatch header=" + std::to_string(*rows));

  // 7. Stored before the flag, which readers test first.
  size_t megabytes = (*vectors)->size() / 1000000;
  rows_ = *rows;
  dim_ = *dim;
  vectorsData_ = std::move(*vectors);
  meta_ = std::move(meta);
  // The release store pairs with the acquire load in isReady(): a reader that sees true also sees
  // the members stored above.
  isReady_.store(true, std::memory_order_release);
  Log::info("catalog", "loaded " + std::to_string(rows_) + " rows × " + std::to_string(dim_) + " dim (" +
                           std::to_string(megabytes) + "MB mmap)");
}

// Unchecked: the row must be in 0..rows_-1 and the catalogue loaded. Row 2 with dim 4 starts at
// float 8.
const float* VexaCatalog::vector(int64_t row) const {
  return reinterpret_cast<const float*>(vectorsData_->data()) + row * dim_;
}

float VexaCatalog::dot(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() ? base::dot(a, b) : 0.0f;
}

std::vector<float> VexaCatalog::normalize(const std::vector<float>& vector) { return base::normalized(vector); }

// Scores all rows and returns the row numbers of the best k, or of all rows when k is larger. The
// query must already have unit length, so that its own length does not affect the scores.
std::optional<std::vector<int64_t>> VexaCatalog::rank(const std::vector<float>& unit, int k) const {
  // Readiness is tested first, since the other members may be read only after that acquire. The
  // length test keeps the dot products within a row.
  if (!isReady() || rows_ <= 0 || k < 1 || static_cast<int64_t>(unit.size()) != dim_ || !vectorsData_)
    return std::nullopt;
  std::vector<float> scores(static_cast<size_t>(rows_));
  for (int64_t r = 0; r < rows_; ++r) scores[static_cast<size_t>(r)] = base::dot({vector(r), unit.size()}, unit);
  std::vector<int64_t> order(static_cast<size_t>(rows_));
  std::iota(order.begin(), order.end(), 0);
  // A stable sort keeps equal scores in row order, which makes results repeatable.
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return scores[a] > scores[b]; });
  order.resize(static_cast<size_t>(std::min<int64_t>(k, rows_)));
  return order;
}

std::vector<std::pair<float, VexaCatalog::Row>> VexaCatalog::nearest(const std::vector<float>& query, int k) const {
  std::vector<float> unit = base::normalized(query);
  auto order = rank(unit, k);
  if (!order) return {};
  std::vector<std::pair<float, Row>> out;
  for (int64_t r : *order) {
    // rank() returns row numbers only, so the score is computed again for the few rows kept.
    out.emplace_back(base::dot({vector(r), unit.size()}, unit), meta_[static_cast<size_t>(r)]);
  }
  return out;
}

std::optional<std::vector<float>> VexaCatalog::exemplarCenter(const std::string& key, const std::vector<float>& query,
                                                              int k) {
  // 1–2. A remembered centre for the same words.
  std::string cacheKeyText = cacheKey(key);
  // A hit is decided by the key alone: the query and k passed now are ignored, even if they differ
  // from those that made the entry. An empty key bypasses the cache.
  if (!cacheKeyText.empty()) {
    std::lock_guard lock(exemplarCacheLock_);
    if (auto hit = exemplarCache_.find(cacheKeyText); hit != exemplarCache_.end()) {
      Log::info("catalog", "exemplarCenter cache-hit key=" + base::graphemePrefix(cacheKeyText, 40) + "…");
      return hit->second;
    }
  }

  // 3–4. The normalised mean of the nearest entries.
  auto order = rank(base::normalized(query), k);
  if (!order) return std::nullopt;
  auto started = std::chrono::steady_clock::now();
  std::vector<float> centre(static_cast<size_t>(dim_), 0.0f);
  for (int64_t r : *order) {
    const float* v = vector(r);
    for (int64_t i = 0; i < dim_; ++i) centre[static_cast<size_t>(i)] += v[i];
  }
  // The divisor cannot be zero, because rank() answers only for k of at least 1 and a catalogue
  // with rows.
  float share = 1.0f / static_cast<float>(order->size());
  for (float& value : centre) value *= share;
  // A mean of unit vectors is usually shorter than 1: (1,0) and (0,1) average to (0.5,0.5), of
  // length about 0.71, so it is scaled back to unit length.
  centre = base::normalized(std::move(centre));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  Log::info("catalog", "exemplarCenter rows=" + std::to_string(rows_) + " k=" + std::to_string(k) +
                           " ms=" + std::to_string(elapsed.count()));

  // 6. Remembered, one entry making way once the cache is full.
  if (!cacheKeyText.empty()) {
    // The lock was not held while ranking, so another thread may have stored the same key
    // meanwhile. The count() test then overwrites that entry without evicting another.
    std::lock_guard lock(exemplarCacheLock_);
    if (exemplarCache_.size() >= exemplarCacheCap && !exemplarCache_.count(cacheKeyText))
      exemplarCache_.erase(exemplarCache_.begin());
    exemplarCache_[cacheKeyText] = centre;
  }
  return centre;
}

size_t VexaCatalog::exemplarCacheSize() {
  std::lock_guard lock(exemplarCacheLock_);
  return exemplarCache_.size();
}

}  // namespace vexa
