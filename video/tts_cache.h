#pragma once
// Spoken lines kept as files under "tts" in a base folder (a segment folder),
// named by a hash of what decides their sound, so re-rendering an edited
// narrative synthesises only the lines that changed. The file system is the
// only state.
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {
class TTSProvider;
}

namespace vexa::TTSCache {

// "v=<voice>|s=<settings as compact JSON>|t=<text>", the settings part only
// when settings are given and can be written.
std::string keyText(const std::string& voice, const std::optional<json>& settings, const std::string& text);
// The SHA-1 of the key text as 40 lower-case hex digits.
std::string key(const std::string& voice, const std::optional<json>& settings, const std::string& text);
std::filesystem::path fileURL(const std::filesystem::path& base, const std::string& key);

struct CacheFile {
  std::filesystem::path path;
  std::string key;
};
CacheFile cacheFile(const std::filesystem::path& base, const std::string& voice, const std::optional<json>& settings,
                    const std::string& text);

// Whether anything stands at the clip's path.
bool contains(const std::filesystem::path& base, const std::string& voice, const std::optional<json>& settings,
              const std::string& text);
// The clip, synthesised through the provider only when it is missing;
// nothing when no clip could be had. Blocks while the provider works.
std::optional<std::filesystem::path> store(const std::filesystem::path& base, const std::string& voice,
                                           const std::optional<json>& settings, const std::string& text,
                                           TTSProvider* provider);

}  // namespace vexa::TTSCache
