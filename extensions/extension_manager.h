#pragma once
// The external MCP servers the user enabled in ~/.vexa/extensions.json and
// the tools imported from them, which agents call by qualified name
// "ext.<extension id>.<tool name>".
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa {

// One enabled extension as the server instructions show it.
struct ExtensionSummary {
  std::string id;
  std::string description;
  int toolCount = 0;
  json tools = json::array();  // {"name": qualified name, "summary": description}
};

// One running (or failed) extension and what it offers.
struct ExtensionEntry {
  struct Tool {
    std::string name;  // the extension's own name; agents see the qualified one
    std::string description;
  };
  std::string id;
  std::string description;
  std::vector<Tool> tools;
  // Sends one tools/call to the extension's process; empty once the process
  // is gone, and calls then answer that the extension is not available.
  std::function<json(const std::string& toolName, const json& arguments)> client;
};

class ExtensionManager {
 public:
  static ExtensionManager& shared();

  static std::string qualifiedName(const std::string& extensionId, const std::string& toolName);

  // Ascending by id; each extension's tools ascending by their own names.
  std::vector<ExtensionSummary> summaries();

  // Nothing when no imported tool has exactly this qualified name.
  std::optional<json> callTool(const std::string& name, const json& arguments);

  // Replaces the registered extensions; start-up fills this from the
  // manifests, tests with fakes.
  void setExtensions(std::vector<ExtensionEntry> extensions);

 private:
  ExtensionManager() = default;

  std::mutex lock_;
  std::vector<ExtensionEntry> extensions_;  // guarded by lock_
};

}  // namespace vexa
