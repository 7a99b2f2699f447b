#pragma once
// One entry of ~/.vexa/extensions.json and the tools an extension offers.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa {

struct ExtensionManifest {
  std::string id;
  std::string description;
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;  // present whenever the entry held a string, even ""
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> toolDescriptions;
  bool enabled = true;

  // Nothing when the entry is rejected; logs nothing itself.
  static std::optional<ExtensionManifest> fromJson(const json& entry);
};

struct ImportedTool {
  std::string extensionId;
  std::string extensionDescription;
  std::string upstreamName;
  std::string qualifiedName;  // "ext.<extension id>.<upstream name>"
  std::string description;
  json inputSchema;
  bool overrideDescription = false;

  // What the tool search indexes: names, the description's first sentence
  // and the extension's description.
  std::string searchText() const;
};

// The accepted entries of the file in file order. The file names programs
// that are run, so one that another user owns or can write is refused.
std::vector<ExtensionManifest> loadManifests(const std::filesystem::path& file);

}  // namespace vexa
