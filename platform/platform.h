#pragma once
// The seam between the subsystems and the desktop: each facility is an
// interface; the program installs the Linux implementations at start-up and
// tests install fakes. Subsystems reach them only through platform::get<T>().
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace vexa::platform {

namespace detail {
template <class Interface>
struct Slot {
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::shared_ptr<Interface>& value() {
    static std::shared_ptr<Interface> v;
    return v;
  }
};
}  // namespace detail

// Installs (or replaces) the implementation of one facility.
template <class Interface>
void install(std::shared_ptr<Interface> implementation) {
  std::lock_guard lock(detail::Slot<Interface>::mutex());
  detail::Slot<Interface>::value() = std::move(implementation);
}

// The installed implementation; holding the shared pointer keeps it alive
// across a replacement made meanwhile.
template <class Interface>
std::shared_ptr<Interface> get() {
  std::lock_guard lock(detail::Slot<Interface>::mutex());
  auto& v = detail::Slot<Interface>::value();
  if (!v) throw std::logic_error(std::string("no platform backend installed for ") + typeid(Interface).name());
  return v;
}

template <class Interface>
bool isInstalled() {
  std::lock_guard lock(detail::Slot<Interface>::mutex());
  return detail::Slot<Interface>::value() != nullptr;
}

// Installs a replacement for the life of a scope: tests swap in a fake.
template <class Interface>
class ScopedBackend {
 public:
  explicit ScopedBackend(std::shared_ptr<Interface> replacement) {
    std::lock_guard lock(detail::Slot<Interface>::mutex());
    previous_ = std::exchange(detail::Slot<Interface>::value(), std::move(replacement));
  }
  ~ScopedBackend() { install<Interface>(std::move(previous_)); }
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  std::shared_ptr<Interface> previous_;
};

}  // namespace vexa::platform
