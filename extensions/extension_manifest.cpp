/*
 * Turns the extension config into manifests, and an imported tool into the text that search
 * indexes. loadManifests has readOwnFile check and read the file, parses the bytes, and passes
 * each entry to fromJson, which either rejects it or fills a manifest. Faults act at three levels:
 * a bad file or top-level shape gives no manifests, a bad required member drops its entry, and a
 * bad optional member falls back to its default.
 */
#include "extensions/extension_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/text.h"

namespace vexa {
namespace {

// All or nothing: ["a", 1] gives an empty list, not ["a"], so a program is not run with part of
// its arguments.
std::vector<std::string> stringList(const json& value) {
  std::vector<std::string> result;
  if (!value.is_array()) return result;
  for (const auto& item : value) {
    if (!item.is_string()) return {};
    result.push_back(item.get<std::string>());
  }
  return result;
}

std::map<std::string, std::string> stringMap(const json& value) {
  std::map<std::string, std::string> result;
  if (!value.is_object()) return result;
  for (const auto& [key, item] : value.items()) {
    if (!item.is_string()) return {};
    result[key] = item.get<std::string>();
  }
  return result;
}

// Null means the key is absent; a key holding JSON null gives a pointer to that null value. The
// pointer refers into entry and must not outlive it.
const json* member(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : &*it;
}

bool nonEmptyString(const json* value) {
  return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// Reads the file only when it is a regular file of this user that nobody
// else can rewrite; nothing when it is missing, the reason when refused.
std::optional<std::string> readOwnFile(const std::filesystem::path& file, std::string& refusal) {
  // The checks below use this descriptor, not the path, so the file examined is the file read even
  // if the path is replaced meanwhile. A failed open leaves refusal empty, which loadManifests
  // treats as silence.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    refusal = "it is not a regular file";
  else if (st.st_uid != ::geteuid())
    refusal = "it is owned by another user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    refusal = "it is writable by group or others";
  std::string bytes;
  if (refusal.empty()) {
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!refusal.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<ExtensionManifest> ExtensionManifest::fromJson(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto id = member(entry, "id");
  auto description = member(entry, "description");
  auto type = member(entry, "type");
  auto command = member(entry, "command");
  if (!nonEmptyString(id) || !nonEmptyString(description)) return std::nullopt;
  // A type that is not a string is ignored; a string must be exactly "stdio", so "STDIO" is
  // rejected.
  if (type && type->is_string() && type->get<std::string>() != "stdio") return std::nullopt;
  if (!nonEmptyString(command)) return std::nullopt;

  ExtensionManifest manifest;
  manifest.id = id->get<std::string>();
  manifest.description = description->get<std::string>();
  manifest.command = command->get<std::string>();
  if (auto args = member(entry, "args")) manifest.args = stringList(*args);
  if (auto cwd = member(entry, "cwd"); cwd && cwd->is_string()) manifest.cwd = cwd->get<std::string>();
  if (auto env = member(entry, "env")) manifest.env = stringMap(*env);
  if (auto descriptions = member(entry, "tool_descriptions"))
    manifest.toolDescriptions = stringMap(*descriptions);
  // Just false and a numeric 0 disable; 1, "no" or null leave the default of true.
  if (auto enabled = member(entry, "enabled")) {
    if (enabled->is_boolean()) manifest.enabled = enabled->get<bool>();
    else if (enabled->is_number() && *enabled == 0) manifest.enabled = false;
  }
  return manifest;
}

std::string ImportedTool::searchText() const {
  std::string shortened;
  // The cut falls at the first full stop even inside a number, so "2.0 finder" becomes "2.". The
  // limit of 150 applies where there is no full stop.
  if (auto stop = description.find('.'); stop != std::string::npos) {
    shortened = description.substr(0, stop + 1);
  } else {
    shortened = base::graphemePrefix(description, 150);
  }
  return qualifiedName + " " + upstreamName + " " + shortened + " " + extensionDescription;
}

std::vector<ExtensionManifest> loadManifests(const std::filesystem::path& file) {
  std::string refusal;
  auto bytes = readOwnFile(file, refusal);
  // Tested before bytes, since a refused and a missing file both come back as nothing and just the
  // refusal is logged.
  if (!refusal.empty()) {
    Log::error("extension", "Refusing " + file.string() + ": " + refusal);
    return {};
  }
  if (!bytes) return {};
  auto root = base::parseJson(*bytes);
  if (!root || !root->is_array()) return {};
  // One element that is not an object empties the whole result without a log line, whereas an
  // object that fromJson rejects is logged and skipped alone.
  for (const auto& entry : *root)
    if (!entry.is_object()) return {};

  std::vector<ExtensionManifest> manifests;
  for (const auto& entry : *root) {
    if (auto manifest = ExtensionManifest::fromJson(entry))
      manifests.push_back(std::move(*manifest));
    else
      Log::error("extension", "Skipping invalid extension config: " + entry.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  return manifests;
}

}  // namespace vexa
