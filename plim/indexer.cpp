#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "plim/code_index.h"
#include "plim/embedder.h"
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

JobVectors embedAll(const std::vector<Symbol>& symbols, const PlimIndex& base,
                    const std::optional<std::vector<EmbedKey>>& baseKeys) {
  std::unordered_map<std::string_view, size_t> stored;
  if (baseKeys)
    for (size_t k = 0; k < baseKeys->size(); ++k)
      if (!(*baseKeys)[k].empty()) stored.emplace((*baseKeys)[k], k);
  JobVectors job;
  job.vectors.assign(symbols.size() * kEmbedDim, 0.0f);
  job.keys.resize(symbols.size());
  std::vector<std::string> texts;
  std::vector<size_t> fresh;
  for (size_t i = 0; i < symbols.size(); ++i) {
    std::string text = embedText(symbols[i]);
    EmbedKey key = plimEmbedKey(text);
    if (auto found = stored.find(key); found != stored.end()) {
      auto from = base.embeddings.begin() + static_cast<ptrdiff_t>(found->second * kEmbedDim);
      std::copy(from, from + kEmbedDim, job.vectors.begin() + static_cast<ptrdiff_t>(i * kEmbedDim));
      job.keys[i] = std::move(key);
    } else {
      texts.push_back(std::move(text));
      fresh.push_back(i);
      job.keys[i] = std::move(key);
    }
  }
  // A failed embedding keeps the symbol, with a vector that matches nothing
  // and a key that is never reused.
  EmbeddedTexts embedded = plimEmbedTexts(texts, std::max(1u, std::thread::hardware_concurrency()));
  for (size_t j = 0; j < fresh.size(); ++j) {
    size_t i = fresh[j];
    std::copy_n(embedded.vectors.begin() + static_cast<ptrdiff_t>(j * kEmbedDim), kEmbedDim,
                job.vectors.begin() + static_cast<ptrdiff_t>(i * kEmbedDim));
    if (!embedded.embedded[j]) job.keys[i].clear();
  }
  return job;
}

PlimIndex loadOrCreate(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto read = plimReadIndexFile(path)) return std::move(*read);
  }
  return PlimIndex{};
}

// The project's earlier symbols give way to the job's, which go last. The
// index read from the file is the job's own, so its symbols move; the loaded
// one is still being searched, so they are copied. Every vector is copied
// once into storage sized up front, never regrown.
template <typename Source>
PlimIndex merge(Source&& index, const std::string& folder, const std::string& project,
                std::vector<Symbol> symbols, std::vector<float> vectors,
                const std::optional<std::vector<EmbedKey>>& indexKeys, std::vector<EmbedKey>& jobKeys) {
  constexpr bool owned = !std::is_const_v<std::remove_reference_t<Source>> && std::is_rvalue_reference_v<Source&&>;
  size_t kept = 0;
  for (const auto& s : index.symbols) kept += s.project != project;
  PlimIndex merged;
  merged.version = index.version;
  merged.projects = index.projects;
  merged.symbols.reserve(kept + symbols.size());
  merged.embeddings.reserve((kept + symbols.size()) * kEmbedDim);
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
    auto from = index.embeddings.begin() + static_cast<ptrdiff_t>(k * kEmbedDim);
    merged.embeddings.insert(merged.embeddings.end(), from, from + kEmbedDim);
  }
  std::move(symbols.begin(), symbols.end(), std::back_inserter(merged.symbols));
  merged.embeddings.insert(merged.embeddings.end(), vectors.begin(), vectors.end());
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
  std::shared_ptr<const PlimIndex> updated;
  std::shared_ptr<const QuantizedVectors> copy;
  if (!plimEmbedderReady()) {
    outcome = IndexJob::failed(project);
  } else {
    std::vector<Symbol> symbols;
    symbols = plimExtractFileSymbols(folder, project);
    outcome.symbols = static_cast<int32_t>(std::min<size_t>(symbols.size(), INT32_MAX));
    if (!symbols.empty()) {
      // Searches go on over the loaded index while the new one is built
      // beside it; only jobs replace it, and they run one at a time here.
      auto loaded = stateQueue_.sync([this] { return loaded_; });
      std::optional<PlimIndex> fromFile;
      if (!loaded) fromFile = loadOrCreate(indexPath_);
      const PlimIndex& base = loaded ? *loaded : *fromFile;
      const std::string identity = plimEmbedderIdentity();
      const auto cachePath = plimVectorCachePath(indexPath_);
      auto baseKeys = plimReadVectorCache(cachePath, identity, base);
      JobVectors job = embedAll(symbols, base, baseKeys);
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
      // the file is all there is.
      if (auto written = plimWriteIndexFile(merged, indexPath_); !written) {
        outcome = IndexJob::failed(project, written.error());
      } else {
        // Without the cache the next job only embeds everything again.
        (void)plimWriteVectorCache(cachePath, identity, merged, job.keys);
        updated = std::make_shared<const PlimIndex>(std::move(merged));
        copy = preselectFor(*updated);
      }
    }
  }
  stateQueue_.sync([&] {
    if (updated) {
      loaded_ = std::move(updated);
      preselect_ = std::move(copy);
    }
    job_ = std::move(outcome);
  });
}

}  // namespace plim
