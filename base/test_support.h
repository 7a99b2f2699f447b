#pragma once
// For tests: a fresh HOME and XDG_DATA_HOME for the life of a scope, so no
// test touches a real user's files.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file_util.h"

namespace vexa::testing {

class ScopedTempHome {
 public:
  ScopedTempHome() {
    dir_ = *base::makeTempDir("vexa-home-");
    save("HOME", oldHome_);
    save("XDG_DATA_HOME", oldData_);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / ".local/share").c_str(), 1);
  }
  ~ScopedTempHome() {
    restore("HOME", oldHome_);
    restore("XDG_DATA_HOME", oldData_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScopedTempHome(const ScopedTempHome&) = delete;
  ScopedTempHome& operator=(const ScopedTempHome&) = delete;

  const std::filesystem::path& path() const { return dir_; }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      ::setenv(name, slot->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::filesystem::path dir_;
  std::optional<std::string> oldHome_, oldData_;
};

// Sets (or, given nothing, removes) one environment variable for the life of
// a scope.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnvironmentVariable() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vexa::testing
