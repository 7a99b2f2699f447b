#pragma once
// Long tool actions run as background jobs that a client polls by id until
// they finish. The jobs live in memory only; a finished job stays readable
// for a day after its last change and goes at the next read of any job.
//
// The job table belongs to the registry's queue. The work itself runs on a
// pool of its own, never on the queue, so a poll is answered at once while
// the work runs; only the work's completion is handed back to the queue.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/serial_queue.h"

namespace vexa {

class JobRegistry final {
 public:
  using Clock = std::chrono::system_clock;
  enum class State { running, completed, failed };

  struct Job {
    std::string id;
    std::string kind;
    State state = State::running;
    Clock::time_point createdAt;
    Clock::time_point updatedAt;
    std::optional<json> result;
    std::optional<std::string> error;
  };

  // A result object, or the failure's description. A work that throws
  // fails with the exception's message.
  using Work = std::function<Result<json>()>;

  static constexpr std::chrono::seconds kMaxAge{86'400};

  static JobRegistry& shared();
  // Tests pass their own clock.
  explicit JobRegistry(std::function<Clock::time_point()> now = Clock::now);
  JobRegistry(const JobRegistry&) = delete;
  JobRegistry& operator=(const JobRegistry&) = delete;

  // Registers a running job and starts its work at once; returns its id
  // without waiting for the work.
  std::string create(const std::string& kind, Work work);
  // Ignored for an unknown id, and for a job that has already finished.
  void complete(const std::string& id, json result);
  void fail(const std::string& id, const std::string& error);
  // {"job_id", "kind", "state", "created_at", "updated_at", "result" or
  // "error" when set}, after dropping the expired jobs; nothing when unknown.
  std::optional<json> jobJSON(const std::string& id);

  // Twelve lowercase hexadecimal digits from six random bytes.
  static std::string shortID();
  static const char* stateName(State state);

 private:
  // What a running work may still reach after the registry is gone: nothing
  // but this, held weakly.
  struct Core {
    explicit Core(std::function<Clock::time_point()> now) : now(std::move(now)) {}
    void finish(const std::string& id, State state, std::optional<json> result, std::optional<std::string> error);
    void removeExpired();

    const std::function<Clock::time_point()> now;
    std::map<std::string, Job> jobs;  // touched only on q
    base::SerialQueue q{"vexa.job-registry"};
  };

  std::shared_ptr<Core> core_;
};

}  // namespace vexa
