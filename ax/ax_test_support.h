#pragma once
// For the accessibility tests: a fake tree installed as the backend.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/log.h"

#include "ax/ax_scanner.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/platform.h"

namespace vexa::testing {

class FakeTree {
 public:
  explicit FakeTree(const json& fixture)
      : fake(platform::fake::FakeAccessibility::fromJson(fixture)), backend_(fake) {}
  explicit FakeTree(std::shared_ptr<platform::fake::FakeAccessibility> f) : fake(std::move(f)), backend_(fake) {}

  // A lone node of process 1, for the rules that look at one node.
  static json single(const json& node) { return {{"apps", {{{"pid", 1}, {"tree", node}}}}}; }

  std::shared_ptr<platform::fake::FakeAccessibility> fake;

 private:
  platform::ScopedBackend<platform::Accessibility> backend_;
};

inline std::vector<std::string> toolNames(const ScanResult& scan) {
  std::vector<std::string> names;
  for (auto& e : scan.elements) names.push_back(e.toolName);
  return names;
}

// Points the log at a private file for the life of a test.
class LogCapture {
 public:
  LogCapture() : dir_(*base::makeTempDir("vexa-axlog-")) { Log::setLogFilePathForTesting((dir_ / "vexa.log").string()); }
  ~LogCapture() {
    Log::flush();
    std::filesystem::remove_all(dir_);
  }
  std::string text() {
    Log::flush();
    std::ifstream in(dir_ / "vexa.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path dir_;
};

// The attributes of a node as the walk reads them.
inline NodeAttributes readAttributes(const platform::AXElementRef& e) {
  NodeAttributes a;
  a.role = AXScanner::stringAttribute(e, "AXRole").value_or("");
  a.subrole = AXScanner::stringAttribute(e, "AXSubrole").value_or("");
  a.title = AXScanner::stringAttribute(e, "AXTitle").value_or("");
  a.description = AXScanner::stringAttribute(e, "AXDescription").value_or("");
  a.identifier = AXScanner::stringAttribute(e, "AXIdentifier").value_or("");
  a.placeholder = AXScanner::stringAttribute(e, "AXPlaceholderValue").value_or("");
  a.value = AXScanner::valueAttribute(e);
  a.enabled = AXScanner::boolAttribute(e, "AXEnabled");
  return a;
}

}  // namespace vexa::testing
