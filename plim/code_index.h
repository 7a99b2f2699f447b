#pragma once
// One code index behind a `vexa_code_index` handle: the index file it keeps,
// the index loaded from it and the record of its last job. The record belongs
// to the state sequence; the loaded index sits behind a lock held only to
// read or swap the pointers. Index jobs run one at a time on the work
// sequence, whose thread is the indexing thread; searches and status requests
// run on their callers' threads and wait for no job.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "plim/index_job.h"
#include "plim/search.h"
#include "plim/symbol.h"

namespace plim {

// The scheduling niceness of an index job's threads.
inline constexpr int kJobNiceness = 10;

class CodeIndex {
 public:
  explicit CodeIndex(std::filesystem::path indexPath);
  // Lets a running or queued job finish first.
  ~CodeIndex() = default;
  CodeIndex(const CodeIndex&) = delete;
  CodeIndex& operator=(const CodeIndex&) = delete;

  // 0 started, -2 a job is already running; the caller has checked the
  // arguments.
  int32_t startJob(std::string folder, std::string project);

  vexa::json status();

  // Hits as a JSON array, or a JSON object with "error".
  std::string search(const std::string& query, size_t limit, const std::optional<std::string>& project);

 private:
  // An index and, for a large one, the 8-bit copy of its vectors that
  // searches preselect with; replaced together.
  struct Loaded {
    std::shared_ptr<const PlimIndex> index;
    std::shared_ptr<const QuantizedVectors> preselect;
  };

  // The loaded index, read from the file when none is loaded yet; a null
  // index when there is no usable file.
  Loaded loadIndexIfNeeded();
  // The loaded index as it stands, the file left unread.
  Loaded loaded();
  // For the index in place of the loaded one: the last holder of either,
  // a search as likely as not, leaves freeing it to another thread.
  static Loaded prepare(PlimIndex index);
  // The index job: extract, embed, merge, write, record.
  void indexFolder(const std::string& folder, const std::string& project);

  const std::filesystem::path indexPath_;
  std::mutex loadMutex_;
  std::mutex loadedMutex_;
  Loaded loaded_;  // guarded by loadedMutex_
  IndexJob job_;   // owned by stateQueue_
  // Declared in this order so that the work sequence, whose jobs end on the
  // state sequence, stops first.
  vexa::base::SerialQueue stateQueue_{"com.vexa.plim.state"};
  // Named "plim-index-folder", cut to the 15 bytes a thread name holds.
  vexa::base::SerialQueue workQueue_{"plim-index-fold"};
};

}  // namespace plim
