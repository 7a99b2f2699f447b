/*
 * Keeps a JSON object of settings in one file and goes back to that file on each call, with no
 * copy held in memory. Reads and changes take the same lock, so a change made through this object
 * cannot overwrite another thread's.
 */
#include "base/user_defaults.h"

#include "base/file_util.h"
#include "base/paths.h"

namespace vexa::base {

UserDefaults& UserDefaults::standard() {
  // Never deleted, so the reference stays usable even while other statics are destroyed at exit.
  static auto* defaults = new UserDefaults();
  return *defaults;
}

// Read afresh every time: the file is small, and HOME may differ between
// uses (tests give each case a home of its own).
json UserDefaults::load() {
  auto text = readFile(vexaHome() / "defaults.json");
  auto parsed = text ? parseJson(*text) : std::nullopt;
  // A missing file, broken JSON and a non-object all count as empty settings.
  return parsed && parsed->is_object() ? *parsed : json::object();
}

void UserDefaults::store(const json& values) {
  if (auto text = writeJsonPretty(values)) (void)writeFileAtomically(vexaHome() / "defaults.json", *text + "\n", 0600);
}

std::optional<json> UserDefaults::value(const std::string& key) {
  std::lock_guard guard(lock_);
  json values = load();
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> UserDefaults::string(const std::string& key) {
  // Takes no lock here: value() locks, and std::mutex must not be locked twice by one thread.
  auto v = value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool UserDefaults::boolean(const std::string& key) {
  auto v = value(key);
  return v && v->is_boolean() && v->get<bool>();
}

void UserDefaults::set(const std::string& key, json newValue) {
  std::lock_guard guard(lock_);
  json values = load();
  values[key] = std::move(newValue);
  store(values);
}

void UserDefaults::remove(const std::string& key) {
  std::lock_guard guard(lock_);
  json values = load();
  // An absent key erases nothing, and the file is then left untouched.
  if (values.erase(key)) store(values);
}

}  // namespace vexa::base
