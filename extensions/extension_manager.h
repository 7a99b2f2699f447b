#pragma once
// The external MCP servers the user enabled in ~/.vexa/extensions.json and
// the tools imported from them, which agents call by qualified name
// "ext.<extension id>.<tool name>".
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "extensions/extension_client.h"
#include "extensions/extension_manifest.h"

namespace vexa {

// One enabled extension as the server instructions show it.
struct ExtensionSummary {
  std::string id;
  std::string description;
  int toolCount = 0;
  json tools = json::array();  // {"name": qualified name, "summary": description}
};

// An extension registered directly, without a child process: what tests of
// the callers put in place of started extensions.
struct ExtensionEntry {
  struct Tool {
    std::string name;  // the extension's own name; agents see the qualified one
    std::string description;
  };
  std::string id;
  std::string description;
  std::vector<Tool> tools;
  // Sends one tools/call; empty, calls answer that the extension is not available.
  std::function<json(const std::string& toolName, const json& arguments)> client;
};

class ExtensionManager {
 public:
  using ToolCall = std::function<json(const std::string& toolName, const json& arguments)>;

  // The program's is shared(); a test may keep one of its own.
  ExtensionManager() = default;
  ExtensionManager(const ExtensionManager&) = delete;
  ExtensionManager& operator=(const ExtensionManager&) = delete;
  static ExtensionManager& shared();

  static std::string qualifiedName(const std::string& extensionId, const std::string& toolName);

  // ~/.vexa/extensions.json.
  static const std::filesystem::path& configPath();

  // Starts every enabled extension of the file, one after the other in file
  // order; each one's tools are callable as soon as its own start has ended.
  void startAll();
  void startAll(const std::filesystem::path& config, ExtensionClient::Timeouts timeouts);

  // Ascending by qualified name.
  std::vector<ImportedTool> importedTools();

  // Every enabled extension, ascending by id; each one's tools ascending by
  // their own names. One that failed to start has no tools.
  std::vector<ExtensionSummary> summaries();

  // Nothing when no imported tool has exactly this qualified name.
  std::optional<json> callTool(const std::string& name, const json& arguments);

  // Replaces everything registered; tests of the callers use it.
  void setExtensions(std::vector<ExtensionEntry> extensions);

 private:
  std::mutex lock_;
  std::map<std::string, ExtensionManifest> manifests_;  // guarded by lock_
  std::map<std::string, ToolCall> clients_;              // guarded by lock_
  std::map<std::string, ImportedTool> tools_;            // guarded by lock_
};

}  // namespace vexa
