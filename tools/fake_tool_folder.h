#pragma once
// For tests: the system tools point at copies of testdata/fake_system_tool.sh,
// one folder per tool under a folder of the test's, each told what to print
// and how to exit, and asked which argv each run received.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/test_paths.h"
#include "platform/fake/fake_system_tools.h"
#include "platform/platform.h"

namespace vexa::tools {

class FakeToolFolder {
 public:
  FakeToolFolder(const std::filesystem::path& root, std::initializer_list<platform::SystemTool> tools)
      : root_(root), installed_(tools_) {
    for (auto tool : tools) {
      std::filesystem::create_directories(folder(tool));
      std::filesystem::copy_file(std::filesystem::path(vexa::testing::testDataDir()) / "fake_system_tool.sh",
                                 folder(tool) / "tool");
      tools_->programs[tool] = (folder(tool) / "tool").string();
    }
  }

  platform::FakeSystemTools& tools() { return *tools_; }

  void tell(platform::SystemTool tool, const std::string& out, const std::string& err = "", int status = 0) {
    ASSERT_TRUE(base::writeFileAtomically(folder(tool) / "stdout", out));
    ASSERT_TRUE(base::writeFileAtomically(folder(tool) / "stderr", err));
    ASSERT_TRUE(base::writeFileAtomically(folder(tool) / "exit", std::to_string(status)));
  }

  // The argv of every run of the tool, in no particular order; `forget`
  // clears the record.
  std::vector<std::vector<std::string>> calls(platform::SystemTool tool, bool forget = false) const {
    std::vector<std::vector<std::string>> all;
    for (const auto& entry : std::filesystem::directory_iterator(folder(tool))) {
      if (!entry.path().filename().string().starts_with("argv.")) continue;
      std::vector<std::string> argv;
      std::string bytes = *base::readFile(entry.path());
      for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        argv.push_back(bytes.substr(start, end - start));
      all.push_back(argv);
      if (forget) std::filesystem::remove(entry.path());
    }
    return all;
  }

 private:
  std::filesystem::path folder(platform::SystemTool tool) const {
    return root_ / std::to_string(static_cast<int>(tool));
  }

  std::filesystem::path root_;
  std::shared_ptr<platform::FakeSystemTools> tools_ = std::make_shared<platform::FakeSystemTools>();
  platform::ScopedBackend<platform::SystemTools> installed_;
};

}  // namespace vexa::tools
