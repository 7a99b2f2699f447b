/*
 * Runs works on a small thread pool and records their outcome in a job table that is touched only
 * on the registry's serial queue. A job is entered as running, its work is posted, and the outcome
 * comes back through finish, which the public complete and fail also use. Reading a job first
 * clears out expired ones.
 */
#include "recording/job_registry.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>

#include "base/crypto.h"
#include "base/date_text.h"

namespace vexa {
namespace {

// Leaked on purpose: a work still running at exit must not be joined from a
// static destructor. Jobs never share the tool calls' pools, so a job can
// never wait behind a call that waits for it.
boost::asio::thread_pool& workPool() {
  // With two threads a third work waits for a free one, though its job already reads as running.
  static auto* pool = new boost::asio::thread_pool(2);
  return *pool;
}

// Turns exceptions into errors: one that escaped into the pool's thread would end the process.
Result<json> runWork(const JobRegistry::Work& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return Error{e.what()};
  } catch (...) {
    return Error{"unknown error"};
  }
}

}  // namespace

JobRegistry& JobRegistry::shared() {
  static auto* registry = new JobRegistry();
  return *registry;
}

JobRegistry::JobRegistry(std::function<Clock::time_point()> now) : core_(std::make_shared<Core>(std::move(now))) {}

// The high half of each byte comes first, so 0xa3 gives "a3".
std::string JobRegistry::shortID() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : base::randomBytes(6)) {
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0x0f];
  }
  return id;
}

const char* JobRegistry::stateName(State state) {
  switch (state) {
    case State::running: return "running";
    case State::completed: return "completed";
    case State::failed: return "failed";
  }
  return "running";
}

std::string JobRegistry::create(const std::string& kind, Work work) {
  std::string id = "job-" + shortID();
  // The job is entered before its work is posted; otherwise a quick work could finish under an id
  // not yet known, and the job would stay running.
  core_->q.sync([&] {
    auto now = core_->now();
    core_->jobs[id] = Job{id, kind, State::running, now, now, std::nullopt, std::nullopt};
  });
  std::weak_ptr<Core> weak = core_;
  boost::asio::post(workPool(), [weak, id, work = std::move(work)] {
    auto outcome = runWork(work);
    // Locked only after the work, so a long work does not keep the table alive; once locked, the
    // table lasts until finish returns.
    auto core = weak.lock();
    if (!core) return;
    if (outcome)
      core->finish(id, State::completed, std::move(outcome.value()), std::nullopt);
    else
      core->finish(id, State::failed, std::nullopt, outcome.error());
  });
  return id;
}

// May come while the work still runs; the work's own outcome is then ignored.
void JobRegistry::complete(const std::string& id, json result) {
  core_->finish(id, State::completed, std::move(result), std::nullopt);
}

void JobRegistry::fail(const std::string& id, const std::string& error) {
  core_->finish(id, State::failed, std::nullopt, error);
}

void JobRegistry::Core::finish(const std::string& id, State state, std::optional<json> result,
                               std::optional<std::string> error) {
  q.sync([&] {
    auto found = jobs.find(id);
    // A job moves once: a second report cannot leave both a result and an error.
    if (found == jobs.end() || found->second.state != State::running) return;
    found->second.state = state;
    found->second.result = std::move(result);
    found->second.error = std::move(error);
    found->second.updatedAt = now();
  });
}

// Call only on q. The comparison is strict: a job last changed at second 0 is still there at
// 86,400 and goes at 86,401.
void JobRegistry::Core::removeExpired() {
  auto cutoff = now() - kMaxAge;
  std::erase_if(jobs, [&](const auto& entry) {
    return entry.second.state != State::running && entry.second.updatedAt < cutoff;
  });
}

std::optional<json> JobRegistry::jobJSON(const std::string& id) {
  return core_->q.sync([&]() -> std::optional<json> {
    // Done before the lookup, so an expired job is not returned even to the read that removes it.
    core_->removeExpired();
    auto found = core_->jobs.find(id);
    if (found == core_->jobs.end()) return std::nullopt;
    const Job& job = found->second;
    json answer = {{"job_id", job.id},
                   {"kind", job.kind},
                   {"state", stateName(job.state)},
                   {"created_at", base::internetDateTime(job.createdAt)},
                   {"updated_at", base::internetDateTime(job.updatedAt)}};
    if (job.result) answer["result"] = *job.result;
    if (job.error) answer["error"] = *job.error;
    return answer;
  });
}

}  // namespace vexa
