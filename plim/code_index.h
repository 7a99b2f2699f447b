#pragma once
// The process-wide state of the code index behind the C interface: the
// loaded index, the work lock, the job state and the record of the last job.
// Lock order: workLock, then loadedLock; the job mutex only alone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "plim/symbol.h"

namespace plim {

enum class PlimJobState : uint8_t { Idle = 0, Indexing = 1, Completed = 2, Failed = 3 };

struct PlimJob {
  enum class Outcome { Running, Completed, Failed };
  std::string project;
  Outcome outcome = Outcome::Running;
  int32_t symbols = 0;
  std::string error;
};

struct CodeIndexState {
  std::shared_mutex loadedLock;
  std::optional<PlimIndex> loaded;  // guarded by loadedLock

  // One search or index job at a time.
  std::mutex workLock;

  std::atomic<uint8_t> jobState{0};

  std::mutex jobLock;
  std::optional<PlimJob> job;  // guarded by jobLock
};

CodeIndexState& codeIndexState();

// Runs one index job to its end; the state must already say "indexing".
void plimIndexFolderThread(std::string folder, std::string project);

// The loaded index, read from "code_index.bin" when none is loaded yet.
// Holds the read lock for the caller while it uses the index.
struct LoadedIndex {
  std::shared_lock<std::shared_mutex> lock;
  const PlimIndex* index = nullptr;
};
LoadedIndex plimLoadIndexIfNeeded();

// Forgets everything, as a process restart would.
void resetCodeIndexForTesting();

}  // namespace plim
