#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "plim/code_index.h"
#include "plim/embedder.h"
#include "plim/freed_aside.h"
#include "plim/index_file.h"
#include "plim/natural_name.h"
#include "plim/source_walk.h"
#include "plim/syntax.h"
#include "plim/vector_cache.h"

namespace plim {
namespace {

std::string embedText(const Symbol& s) {
  std::string text = s.project + ": " + s.name + " " + s.natural_name + " " + s.doc;
  std::erase(text, '\0');
  return text;
}

// The job's vectors, each taken from the index being replaced when its text
// was embedded there by the same model, else embedded now; and their keys.
struct JobVectors {
  std::vector<float> vectors;
  std::vector<EmbedKey> keys;
};

struct Extracted {
  std::vector<Symbol> symbols;
  JobVectors job;
};

// Texts waiting for the model at most, a megabyte or so: the tree's size
// leaves the queue's memory alone.
constexpr size_t kQueuedTexts = 4096;

// Extraction and embedding at once: each file's symbols, as soon as they are
// found, take the vectors stored for their texts, and the rest queue for the
// model while the walk goes on.
// The job's vectors follow `leading` rows left for the kept symbols, so that
// the merged index takes them over as they are.
Extracted extractAndEmbed(const std::string& folder, const std::string& project, const PlimIndex& base,
                          const std::optional<std::vector<EmbedKey>>& baseKeys, size_t leading) {
  std::unordered_map<std::string_view, size_t> stored;
  if (baseKeys)
    for (size_t k = 0; k < baseKeys->size(); ++k)
      if (!(*baseKeys)[k].empty()) stored.emplace((*baseKeys)[k], k);
  struct FileVectors {
    std::vector<float> vectors;
    std::vector<EmbedKey> keys;
    std::vector<uint8_t> embedded;  // 0 where the model failed the text
  };
  std::mutex filesMutex;
  std::map<size_t, FileVectors> files;  // guarded by filesMutex; by place in the walk
  // Declared after what it writes into, so that it stops first.
  EmbedStream stream(std::max(1u, std::thread::hardware_concurrency()), kQueuedTexts);
  ExtractOptions options;
  options.onFile = [&](size_t file, const std::vector<Symbol>& symbols) {
    if (symbols.empty()) return;
    FileVectors* part = nullptr;
    {
      std::lock_guard lock(filesMutex);
      part = &files[file];
    }
    part->vectors.assign(symbols.size() * kEmbedDim, 0.0f);
    part->keys.resize(symbols.size());
    part->embedded.assign(symbols.size(), 1);
    for (size_t i = 0; i < symbols.size(); ++i) {
      std::string text = embedText(symbols[i]);
      part->keys[i] = plimEmbedKey(text);
      float* into = part->vectors.data() + i * kEmbedDim;
      if (auto found = stored.find(part->keys[i]); found != stored.end())
        base.copyVector(found->second, into);
      else
        stream.add(std::move(text), into, &part->embedded[i]);
    }
  };
  Extracted out;
  out.symbols = plimExtractFileSymbols(folder, project, options);
  stream.finish();
  if (out.symbols.empty()) return out;
  out.job.vectors.reserve((leading + out.symbols.size()) * kEmbedDim);
  out.job.vectors.resize(leading * kEmbedDim);
  out.job.keys.reserve(out.symbols.size());
  for (auto& [file, part] : files) {
    out.job.vectors.insert(out.job.vectors.end(), part.vectors.begin(), part.vectors.end());
    // A failed embedding keeps the symbol, with a vector that matches
    // nothing and a key that is never reused.
    for (size_t i = 0; i < part.keys.size(); ++i)
      out.job.keys.push_back(part.embedded[i] ? std::move(part.keys[i]) : EmbedKey{});
    part = {};
  }
  return out;
}

PlimIndex loadOrCreate(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto read = plimReadIndexFile(path)) return std::move(*read);
  }
  return PlimIndex{};
}

size_t keptSymbols(const PlimIndex& index, const std::string& project) {
  size_t kept = 0;
  for (const auto& s : index.symbols) kept += s.project != project;
  return kept;
}

// The project's earlier symbols give way to the job's, which go last. The
// index read from the file is the job's own, so its symbols move; the loaded
// one is still being searched, so they are copied. The job's vectors come
// with room at their front for the kept ones and become the merged index's,
// so only the kept vectors are copied, once.
template <typename Source>
PlimIndex merge(Source&& index, const std::string& folder, const std::string& project,
                std::vector<Symbol> symbols, std::vector<float> vectors,
                const std::optional<std::vector<EmbedKey>>& indexKeys, std::vector<EmbedKey>& jobKeys) {
  constexpr bool owned = !std::is_const_v<std::remove_reference_t<Source>> && std::is_rvalue_reference_v<Source&&>;
  const size_t kept = keptSymbols(index, project);
  PlimIndex merged;
  merged.version = index.version;
  merged.projects = index.projects;
  merged.symbols.reserve(kept + symbols.size());
  merged.embeddings = std::move(vectors);
  size_t row = 0;
  // The merged index's keys: the kept symbols' (none when the index had no
  // cache of its own), then the job's.
  std::vector<EmbedKey> keys;
  keys.reserve(kept + symbols.size());
  for (size_t k = 0; k < index.symbols.size(); ++k) {
    if (index.symbols[k].project == project) continue;
    keys.push_back(indexKeys ? (*indexKeys)[k] : EmbedKey{});
    if constexpr (owned)
      merged.symbols.push_back(std::move(index.symbols[k]));
    else
      merged.symbols.push_back(index.symbols[k]);
    index.copyVector(k, merged.embeddings.data() + row++ * kEmbedDim);
  }
  std::move(symbols.begin(), symbols.end(), std::back_inserter(merged.symbols));
  merged.projects[project] = folder;
  merged.fingerprint = plimSymbolFingerprint(merged.symbols);
  std::move(jobKeys.begin(), jobKeys.end(), std::back_inserter(keys));
  jobKeys = std::move(keys);
  return merged;
}

}  // namespace

void CodeIndex::indexFolder(const std::string& folder, const std::string& project) {
  // The job's threads, this one and those it starts, yield the processor
  // to searches and the rest of the application.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kJobNiceness);
  IndexJob outcome{IndexJobState::Completed, project, 0, {}};
  Loaded updated;
  if (!plimEmbedderReady()) {
    outcome = IndexJob::failed(project);
  } else {
    // Searches go on over the loaded index while the new one is built
    // beside it; only jobs replace it, and they run one at a time here.
    auto loaded = this->loaded().index;
    std::optional<PlimIndex> fromFile;
    if (!loaded) fromFile = loadOrCreate(indexPath_);
    const PlimIndex& base = loaded ? *loaded : *fromFile;
    const std::string identity = plimEmbedderIdentity();
    const auto cachePath = plimVectorCachePath(indexPath_);
    auto baseKeys = plimReadVectorCache(cachePath, identity, base);
    auto [symbols, job] = extractAndEmbed(folder, project, base, baseKeys, keptSymbols(base, project));
    outcome.symbols = static_cast<int32_t>(std::min<size_t>(symbols.size(), INT32_MAX));
    if (!symbols.empty()) {
      PlimIndex merged = loaded ? merge(*loaded, folder, project, std::move(symbols), std::move(job.vectors), baseKeys,
                                        job.keys)
                                : merge(std::move(*fromFile), folder, project, std::move(symbols),
                                        std::move(job.vectors), baseKeys, job.keys);
      fromFile.reset();
      // The cache goes first: it may never describe an index it was not
      // written for, even if the process ends between the two writes.
      std::error_code ec;
      std::filesystem::remove(cachePath, ec);
      // A job whose index could not be saved changes nothing: after a restart
      // the file is all there is. Once written, its vectors are read from the
      // file and their copy is freed.
      if (auto written = plimWriteIndexFileAndMap(merged, indexPath_); !written) {
        outcome = IndexJob::failed(project, written.error());
      } else {
        // Without the cache the next job only embeds everything again.
        (void)plimWriteVectorCache(cachePath, identity, merged, job.keys);
        updated = prepare(std::move(merged));
      }
    }
  }
  // The index before the record: a job read as ended has its index in place.
  if (updated.index) {
    std::lock_guard lock(loadedMutex_);
    std::swap(loaded_, updated);
  }
  updated = {};
  // After the replaced index, unless a search still holds it: the memory a
  // job used goes back to the system rather than staying with the process.
  plimReleaseQueue().post([] { ::malloc_trim(0); });
  stateQueue_.sync([&] { job_ = std::move(outcome); });
}

}  // namespace plim
