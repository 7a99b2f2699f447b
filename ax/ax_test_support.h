#pragma once
// For the accessibility tests: a fake tree installed as the backend.
#include <memory>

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
