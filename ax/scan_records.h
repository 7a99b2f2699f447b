#pragma once
// The records of one accessibility scan: callable elements, the containers
// that group them, and the scan as a whole. Built whole, never changed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace vexa {

struct AXElement {
  std::string toolName;    // click_save, fill_search_2; unique within a scan
  std::string toolPrefix;  // click, fill, toggle, select, open, set, append
  std::string role;        // the platform role with its AX prefix
  std::string title;       // redacted label, never empty
  std::optional<std::string> value;  // redacted AXValue as read
  bool enabled = true;
  platform::AXElementRef elementRef;
  std::string description;
  std::optional<std::string> containerId;
};

struct AXContainer {
  std::string id;
  std::string label;
  std::string role;  // the container kind: navigation, main, list, toolbar, ...
  int64_t toolCount = 0;
  std::string description;
};

struct ScanResult {
  std::string windowTitle;
  std::optional<std::string> focusedElement;
  std::vector<AXElement> elements;
  std::vector<AXContainer> containers;
  std::string hierarchySummary;
};

}  // namespace vexa
