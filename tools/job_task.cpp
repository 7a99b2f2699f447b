#include "tools/job_task.h"

#include "base/log.h"

namespace vexa::tools {

boost::asio::thread_pool& jobTaskPool() {
  // Leaked on purpose: a task still running at exit must not be joined from
  // a static destructor.
  static auto* pool = new boost::asio::thread_pool(4);
  return *pool;
}

void logJobTaskFailure(const std::string& what) {
  Log::error("JobTask", "task ended by an exception: " + what);
}

}  // namespace vexa::tools
