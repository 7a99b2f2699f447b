#include "base/process_end.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/log.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace vexa::base {

void endProcess(int status) {
  Log::flushWithin(std::chrono::milliseconds(250));
  std::fflush(nullptr);
#ifdef __SANITIZE_ADDRESS__
  // The leak check that an address-sanitized build runs at exit().
  __lsan_do_leak_check();
#endif
  // _exit, not _Exit: a thread-sanitized build hooks it to end with its
  // findings' status.
  ::_exit(status);
}

}  // namespace vexa::base
