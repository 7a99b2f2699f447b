#pragma once
// The user's small settings (first-run state, the bearer token, window
// choices) kept in ~/.vexa/defaults.json, mode 0600, replaced atomically.
// Keys are "vexa_<name>".
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa::base {

class UserDefaults {
 public:
  static UserDefaults& standard();

  std::optional<json> value(const std::string& key);
  std::optional<std::string> string(const std::string& key);
  bool boolean(const std::string& key);  // false when absent or not a boolean
  void set(const std::string& key, json value);
  void remove(const std::string& key);

 private:
  UserDefaults() = default;
  json load();
  void store(const json& values);

  std::mutex lock_;  // serialises read-modify-write of the file
};

}  // namespace vexa::base
