#pragma once
// Ownership helpers for the GLib objects libatspi hands out.
#include <atspi/atspi.h>

#include <string>

namespace vexa::platform::atspi {

// Frees a GError and answers whether there was one.
inline bool failed(GError*& error) {
  if (!error) return false;
  g_error_free(error);
  error = nullptr;
  return true;
}

inline std::string takeString(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Owns one GObject reference.
template <class T>
class Ref {
 public:
  explicit Ref(T* object = nullptr) : object_(object) {}
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }
  T* release() {
    T* out = object_;
    object_ = nullptr;
    return out;
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

inline AtspiAccessible* newRef(AtspiAccessible* accessible) {
  return static_cast<AtspiAccessible*>(g_object_ref(accessible));
}

}  // namespace vexa::platform::atspi
