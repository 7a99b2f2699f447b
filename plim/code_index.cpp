#include "plim/code_index.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "base/json.h"
#include "plim/index_embedder.h"
#include "plim/index_file.h"
#include "plim/plim.h"
#include "plim/search.h"
#include "plim/utf8.h"

namespace plim {
namespace {

char* copyOut(const std::string& text) {
  char* out = new char[text.size() + 1];
  std::memcpy(out, text.data(), text.size() + 1);
  return out;
}

bool isUtf8Text(const char* text) { return text && isValidUtf8(text); }

bool isDirectory(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const char* jobStateName(uint8_t state) {
  switch (state) {
    case 1: return "indexing";
    case 2: return "completed";
    case 3: return "failed";
    default: return "idle";
  }
}

vexa::json plimStatusJson(const PlimIndex& index) {
  std::map<std::string, int64_t> counts;
  for (const auto& s : index.symbols) ++counts[s.project];
  auto projects = vexa::json::array();
  for (const auto& [name, count] : counts) {
    vexa::json entry{{"project", name}, {"symbols", count}};
    if (auto root = index.projects.find(name); root != index.projects.end())
      entry["path"] = root->second;
    projects.push_back(std::move(entry));
  }
  return {{"total_symbols", index.symbols.size()},
          {"embed_dim", kEmbedDim},
          {"version", index.version},
          {"projects", std::move(projects)}};
}

vexa::json backgroundJson(CodeIndexState& state) {
  vexa::json part{{"status", jobStateName(state.jobState.load())}};
  std::lock_guard lock(state.jobLock);
  if (!state.job) return part;
  part["project"] = state.job->project;
  if (state.job->outcome == PlimJob::Outcome::Completed) part["symbols"] = state.job->symbols;
  if (state.job->outcome == PlimJob::Outcome::Failed) part["error"] = state.job->error;
  return part;
}

std::string dump(const vexa::json& value) {
  return value.dump(-1, ' ', false, vexa::json::error_handler_t::replace);
}

void recordStartFailure(CodeIndexState& state, const std::string& project) {
  {
    std::lock_guard lock(state.jobLock);
    state.job = PlimJob{project, PlimJob::Outcome::Failed, 0,
                        "indexing failed for '" + project + "' (code -1)"};
  }
  state.jobState.store(static_cast<uint8_t>(PlimJobState::Failed));
}

}  // namespace

CodeIndexState& codeIndexState() {
  static CodeIndexState state;
  return state;
}

LoadedIndex plimLoadIndexIfNeeded() {
  CodeIndexState& state = codeIndexState();
  {
    std::shared_lock lock(state.loadedLock);
    if (state.loaded) return {std::move(lock), &*state.loaded};
  }
  auto path = plimIndexPath();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  auto read = plimReadIndexFile(path);
  if (!read) return {};
  {
    std::unique_lock lock(state.loadedLock);
    // An index job may have filled the slot meanwhile; its index wins.
    if (!state.loaded) state.loaded = std::move(*read);
  }
  std::shared_lock lock(state.loadedLock);
  return {std::move(lock), &*state.loaded};
}

void resetCodeIndexForTesting() {
  CodeIndexState& state = codeIndexState();
  std::lock_guard work(state.workLock);
  {
    std::unique_lock lock(state.loadedLock);
    state.loaded.reset();
  }
  std::lock_guard lock(state.jobLock);
  state.job.reset();
  state.jobState.store(0);
}

}  // namespace plim

using namespace plim;

extern "C" {

int32_t vexa_code_index_folder(const char* folder, const char* project) {
  if (!isUtf8Text(folder) || !isUtf8Text(project)) return -1;
  if (!indexEmbedderReady() || !isDirectory(folder)) return -1;

  CodeIndexState& state = codeIndexState();
  uint8_t current = state.jobState.load();
  do {
    if (current == static_cast<uint8_t>(PlimJobState::Indexing)) return -2;
  } while (!state.jobState.compare_exchange_weak(current,
                                                  static_cast<uint8_t>(PlimJobState::Indexing)));
  {
    std::lock_guard lock(state.jobLock);
    state.job = PlimJob{project, PlimJob::Outcome::Running, 0, {}};
  }
  try {
    std::thread job([folder = std::string(folder), project = std::string(project)]() mutable {
      pthread_setname_np(pthread_self(), "plim-index-fold");
      plimIndexFolderThread(std::move(folder), std::move(project));
    });
    job.detach();
  } catch (const std::system_error&) {
    // Without a thread there is no job: report it failed rather than leave
    // the state claimed for ever.
    recordStartFailure(state, project);
    return -1;
  }
  return 0;
}

char* vexa_code_index_status(void) {
  CodeIndexState& state = codeIndexState();
  vexa::json status;
  {
    LoadedIndex loaded = plimLoadIndexIfNeeded();
    status = loaded.index ? plimStatusJson(*loaded.index)
                          : vexa::json{{"status", "not indexed"}, {"total_symbols", 0}};
  }
  status["background_indexing"] = backgroundJson(state);
  return copyOut(dump(status));
}

char* vexa_code_search(const char* query, int32_t limit, const char* project) {
  if (!isUtf8Text(query)) return nullptr;
  std::optional<std::string> filter;
  if (isUtf8Text(project)) filter = project;

  CodeIndexState& state = codeIndexState();
  std::lock_guard work(state.workLock);
  auto embedded = indexEmbedText(query);
  if (auto* message = std::get_if<std::string>(&embedded))
    return copyOut(dump(vexa::json{{"error", "embed query failed: " + *message}}));
  size_t wanted = limit < 1 ? 10 : static_cast<size_t>(limit);
  std::vector<SearchHit> hits;
  {
    LoadedIndex loaded = plimLoadIndexIfNeeded();
    if (!loaded.index)
      return copyOut(dump(vexa::json{{"error", "no index available, run code index first"}}));
    hits = plimSearch(*loaded.index, std::get<std::vector<float>>(embedded), wanted, filter);
  }
  return copyOut(plimHitsJson(hits));
}

void vexa_string_free(char* text) { delete[] text; }

}  // extern "C"
