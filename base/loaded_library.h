#pragma once
// A system library opened when its feature is first used rather than linked
// into the program, so that starting the program neither loads it nor
// relocates it (nor whatever it pulls in). Its functions are looked up by
// name into pointers typed from the library's own header.
#include <dlfcn.h>

#include <type_traits>

namespace vexa {

class LoadedLibrary {
 public:
  // RTLD_LOCAL: its symbols stay out of the program's global scope.
  explicit LoadedLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

  // Points `function` at the library's symbol `name`, or at nothing.
  template <class Function>
  void bind(Function*& function, const char* name) {
    function = handle_ ? reinterpret_cast<Function*>(dlsym(handle_, name)) : nullptr;
    complete_ = complete_ && function;
  }

  // The library opened and every bound name was found. The handle is never
  // closed: the functions stay valid for the life of the process.
  bool complete() const { return handle_ && complete_; }

 private:
  void* handle_;
  bool complete_ = true;
};

}  // namespace vexa
