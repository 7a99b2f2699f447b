#pragma once
// For launcher tests: PATH holds only a folder of stand-in browsers for the
// life of a scope, so the launcher starts what the test put there.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_util.h"

namespace vexa::testing {

class FakeBrowsers {
 public:
  FakeBrowsers() : dir_(*base::makeTempDir("vexa-fake-chrome-")) {
    if (const char* path = std::getenv("PATH")) saved_ = path;
    ::setenv("PATH", dir_.c_str(), 1);
  }
  ~FakeBrowsers() {
    ::setenv("PATH", saved_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  FakeBrowsers(const FakeBrowsers&) = delete;
  FakeBrowsers& operator=(const FakeBrowsers&) = delete;

  void install(const std::string& name, const std::string& script) {
    std::ofstream(dir_ / name) << script;
    std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_all);
  }
  // A stand-in that is a copy of an existing program (a script of testdata).
  void installCopy(const std::string& name, const std::filesystem::path& program) {
    std::filesystem::copy_file(program, dir_ / name);
    std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_all);
  }

 private:
  std::filesystem::path dir_;
  std::string saved_;
};

}  // namespace vexa::testing
