#include "plim/code_index.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "base/utf8.h"
#include "plim/embedder.h"
#include "plim/freed_aside.h"
#include "plim/index_file.h"
#include "plim/plim.h"
#include "plim/search.h"

namespace plim {
namespace {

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

std::string dump(const vexa::json& value) {
  return value.dump(-1, ' ', false, vexa::json::error_handler_t::replace);
}

bool fileExists(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

CodeIndex::CodeIndex(std::filesystem::path indexPath) : indexPath_(std::move(indexPath)) {}

vexa::base::SerialQueue& plimReleaseQueue() {
  static auto* queue = [] {
    auto* created = new vexa::base::SerialQueue("plim-release");
    created->post([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kJobNiceness); });
    return created;
  }();
  return *queue;
}

CodeIndex::Loaded CodeIndex::prepare(PlimIndex index) {
  // Below this an exact scan reads little enough that the copy's memory
  // (a quarter of the vectors') buys nothing.
  constexpr size_t kPreselectFrom = 16384;
  Loaded ready;
  if (index.symbols.size() >= kPreselectFrom) {
    ready.preselect = plimFreedAside(plimQuantize(index));
    // Searches read the few rows the copy leaves in the running; the rest
    // of the file need not stay in memory for them.
    if (index.mapped) index.mapped->dropResidentPages();
  }
  ready.index = plimFreedAside(std::move(index));
  return ready;
}

CodeIndex::Loaded CodeIndex::loaded() {
  std::lock_guard lock(loadedMutex_);
  return loaded_;
}

CodeIndex::Loaded CodeIndex::loadIndexIfNeeded() {
  if (auto current = loaded(); current.index) return current;
  // Requests that find no index loaded read the file once between them.
  std::lock_guard loading(loadMutex_);
  if (auto current = loaded(); current.index) return current;
  if (!fileExists(indexPath_)) return {};
  auto read = plimReadIndexFile(indexPath_);
  if (!read) return {};
  Loaded fresh = prepare(std::move(*read));
  std::lock_guard lock(loadedMutex_);
  // An index job may have filled the slot meanwhile; its index wins.
  if (!loaded_.index) loaded_ = std::move(fresh);
  return loaded_;
}

int32_t CodeIndex::startJob(std::string folder, std::string project) {
  bool claimed = stateQueue_.sync([&] {
    if (job_.state == IndexJobState::Indexing) return false;
    job_ = IndexJob{IndexJobState::Indexing, project, 0, {}};
    return true;
  });
  if (!claimed) return -2;
  workQueue_.post([this, folder = std::move(folder), project = std::move(project)] {
    indexFolder(folder, project);
  });
  return 0;
}

vexa::json CodeIndex::status() {
  // The job before the index: a job ends by leaving its index in place, so a
  // job read as ended is never reported beside the index it replaced.
  auto job = stateQueue_.sync([this] { return job_; });
  auto index = loadIndexIfNeeded().index;
  vexa::json status = index ? plimStatusJson(*index)
                            : vexa::json{{"status", "not indexed"}, {"total_symbols", 0}};
  status["background_indexing"] = job.toJson();
  return status;
}

std::string CodeIndex::search(const std::string& query, size_t limit,
                              const std::optional<std::string>& project) {
  // A search answers from the index loaded when it starts, on the caller's
  // thread: a running job builds its index beside it and never holds it up.
  auto embedded = plimEmbedText(query);
  if (auto* message = std::get_if<std::string>(&embedded))
    return dump(vexa::json{{"error", "embed query failed: " + *message}});
  auto [index, copy] = loadIndexIfNeeded();
  if (!index) return dump(vexa::json{{"error", "no index available, run code index first"}});
  return plimHitsJson(plimSearch(*index, std::get<std::vector<float>>(embedded), limit, project, 0, copy.get()));
}

}  // namespace plim

struct vexa_code_index {
  explicit vexa_code_index(std::filesystem::path path) : index(std::move(path)) {}
  plim::CodeIndex index;
};

namespace {

char* copyOut(const std::string& text) {
  char* out = new char[text.size() + 1];
  std::memcpy(out, text.data(), text.size() + 1);
  return out;
}

bool isUtf8Text(const char* text) { return text && vexa::base::isValidUtf8(text); }

bool isDirectory(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" {

vexa_code_index* vexa_code_index_open(const char* index_path) {
  if (!isUtf8Text(index_path) || !*index_path) return nullptr;
  try {
    return new vexa_code_index(index_path);
  } catch (const std::system_error&) {
    return nullptr;  // no thread for its sequences
  }
}

void vexa_code_index_close(vexa_code_index* index) { delete index; }

int32_t vexa_code_index_folder(vexa_code_index* index, const char* folder, const char* project) {
  if (!index || !isUtf8Text(folder) || !isUtf8Text(project)) return -1;
  if (!plim::plimEmbedderReady() || !isDirectory(folder)) return -1;
  return index->index.startJob(folder, project);
}

char* vexa_code_index_status(vexa_code_index* index) {
  if (!index) return nullptr;
  return copyOut(plim::dump(index->index.status()));
}

char* vexa_code_search(vexa_code_index* index, const char* query, int32_t limit,
                       const char* project) {
  if (!index || !isUtf8Text(query)) return nullptr;
  std::optional<std::string> filter;
  if (isUtf8Text(project)) filter = project;
  size_t wanted = limit < 1 ? 10 : static_cast<size_t>(limit);
  return copyOut(index->index.search(query, wanted, filter));
}

void vexa_string_free(char* text) { delete[] text; }

}  // extern "C"
