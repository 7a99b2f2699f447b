#include "base/thread_stack.h"

#include <pthread.h>

namespace vexa::base {

void runWithStack(size_t stackBytes, const std::function<void()>& task) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return task();
  pthread_t thread;
  bool started = ::pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                 ::pthread_create(
                     &thread, &attributes,
                     [](void* argument) -> void* {
                       (*static_cast<const std::function<void()>*>(argument))();
                       return nullptr;
                     },
                     const_cast<std::function<void()>*>(&task)) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!started) return task();
  ::pthread_join(thread, nullptr);
}

}  // namespace vexa::base
