#include <sys/stat.h>

#include <algorithm>
#include <type_traits>

#include "base/thread_stack.h"
#include "plim/code_index.h"
#include "plim/embedder.h"
#include "plim/index_file.h"
#include "plim/natural_name.h"
#include "plim/source_walk.h"
#include "plim/syntax.h"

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
    auto result = plimEmbedText(embedText(s));
    auto* vector = std::get_if<std::vector<float>>(&result);
    // A failed embedding keeps the symbol, with a vector that matches nothing.
    if (vector && vector->size() == kEmbedDim)
      vectors.insert(vectors.end(), vector->begin(), vector->end());
    else
      vectors.resize(vectors.size() + kEmbedDim, 0.0f);
  }
  return vectors;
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
                std::vector<Symbol> symbols, std::vector<float> vectors) {
  constexpr bool owned = !std::is_const_v<std::remove_reference_t<Source>> && std::is_rvalue_reference_v<Source&&>;
  size_t kept = 0;
  for (const auto& s : index.symbols) kept += s.project != project;
  PlimIndex merged;
  merged.version = index.version;
  merged.projects = index.projects;
  merged.symbols.reserve(kept + symbols.size());
  merged.embeddings.reserve((kept + symbols.size()) * kEmbedDim);
  for (size_t k = 0; k < index.symbols.size(); ++k) {
    if (index.symbols[k].project == project) continue;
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
  return merged;
}

}  // namespace

void CodeIndex::indexFolder(const std::string& folder, const std::string& project) {
  IndexJob outcome{IndexJobState::Completed, project, 0, {}};
  std::shared_ptr<const PlimIndex> updated;
  if (!plimEmbedderReady()) {
    outcome = IndexJob::failed(project);
  } else {
    std::vector<Symbol> symbols;
    // Syntax trees are walked recursively, as deep as a file nests.
    vexa::base::runWithStack(kWalkStackBytes, [&] { symbols = plimExtractFileSymbols(folder, project); });
    outcome.symbols = static_cast<int32_t>(std::min<size_t>(symbols.size(), INT32_MAX));
    if (!symbols.empty()) {
      std::vector<float> vectors = embedAll(symbols);
      // Only jobs replace a loaded index, and they run one at a time here.
      auto loaded = stateQueue_.sync([this] { return loaded_; });
      PlimIndex merged = loaded ? merge(*loaded, folder, project, std::move(symbols), std::move(vectors))
                                : merge(loadOrCreate(indexPath_), folder, project, std::move(symbols),
                                        std::move(vectors));
      // A job whose index could not be saved changes nothing: after a restart
      // the file is all there is.
      if (auto written = plimWriteIndexFile(merged, indexPath_); !written) {
        outcome = IndexJob::failed(project, written.error());
      } else {
        updated = std::make_shared<const PlimIndex>(std::move(merged));
      }
    }
  }
  stateQueue_.sync([&] {
    if (updated) loaded_ = std::move(updated);
    job_ = std::move(outcome);
  });
}

}  // namespace plim
