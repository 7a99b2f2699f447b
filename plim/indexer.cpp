#include <sys/stat.h>

#include <algorithm>

#include "plim/code_index.h"
#include "plim/index_embedder.h"
#include "plim/index_file.h"
#include "plim/natural_name.h"
#include "plim/source_walk.h"

namespace plim {
namespace {

std::string embedText(const Symbol& s) {
  std::string text = s.project + ": " + s.name + " " + s.natural_name + " " + s.doc;
  std::erase(text, '\0');
  return text;
}

std::vector<float> embedAll(const std::vector<Symbol>& symbols) {
  std::vector<float> vectors;
  vectors.reserve(symbols.size() * kEmbedDim);
  for (const auto& s : symbols) {
    auto result = indexEmbedText(embedText(s));
    auto* vector = std::get_if<std::vector<float>>(&result);
    // A failed embedding keeps the symbol, with a vector that matches nothing.
    if (vector && vector->size() == kEmbedDim)
      vectors.insert(vectors.end(), vector->begin(), vector->end());
    else
      vectors.resize(vectors.size() + kEmbedDim, 0.0f);
  }
  return vectors;
}

PlimIndex loadOrCreate() {
  auto path = plimIndexPath();
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto read = plimReadIndexFile(path)) return std::move(*read);
  }
  return PlimIndex{};
}

void merge(PlimIndex& index, const std::string& folder, const std::string& project,
           std::vector<Symbol> symbols, const std::vector<float>& vectors) {
  PlimIndex merged;
  merged.version = index.version;
  merged.projects = std::move(index.projects);
  for (size_t k = 0; k < index.symbols.size(); ++k) {
    if (index.symbols[k].project == project) continue;
    merged.symbols.push_back(std::move(index.symbols[k]));
    auto from = index.embeddings.begin() + static_cast<ptrdiff_t>(k * kEmbedDim);
    merged.embeddings.insert(merged.embeddings.end(), from, from + kEmbedDim);
  }
  std::move(symbols.begin(), symbols.end(), std::back_inserter(merged.symbols));
  merged.embeddings.insert(merged.embeddings.end(), vectors.begin(), vectors.end());
  merged.projects[project] = folder;
  merged.fingerprint = plimSymbolFingerprint(merged.symbols);
  index = std::move(merged);
}

}  // namespace

void plimIndexFolderThread(std::string folder, std::string project) {
  CodeIndexState& state = codeIndexState();
  PlimJob outcome{project, PlimJob::Outcome::Completed, 0, {}};
  {
    std::lock_guard work(state.workLock);
    if (!indexEmbedderReady()) {
      outcome.outcome = PlimJob::Outcome::Failed;
      outcome.error = "indexing failed for '" + project + "' (code -1)";
    } else {
      std::vector<Symbol> symbols = plimExtractFileSymbols(folder, project);
      outcome.symbols = static_cast<int32_t>(std::min<size_t>(symbols.size(), INT32_MAX));
      if (!symbols.empty()) {
        std::vector<float> vectors = embedAll(symbols);
        std::unique_lock lock(state.loadedLock);
        if (!state.loaded) state.loaded = loadOrCreate();
        merge(*state.loaded, folder, project, std::move(symbols), vectors);
        plimWriteIndexFile(*state.loaded);
      }
    }
  }
  auto ended = outcome.outcome == PlimJob::Outcome::Failed ? PlimJobState::Failed
                                                            : PlimJobState::Completed;
  {
    std::lock_guard lock(state.jobLock);
    state.job = std::move(outcome);
  }
  state.jobState.store(static_cast<uint8_t>(ended));
}

}  // namespace plim
