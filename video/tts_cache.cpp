/*
 * Maps a voice, optional settings and a text to one file path, and fills that path on demand.
 * keyText joins the inputs, key hashes them and fileURL places the digest under the base folder;
 * contains and store both go through cacheFile, so they agree on the path. store looks at the disk
 * first and turns to the provider only on a miss.
 */
#include "video/tts_cache.h"

#include "base/crypto.h"
#include "base/file_util.h"
#include "base/log.h"
#include "speech/tts_provider.h"

namespace vexa::TTSCache {

// Any change to this format changes the digests, so clips already on disk would no longer be
// found.
std::string keyText(const std::string& voice, const std::optional<json>& settings, const std::string& text) {
  std::string keyed = "v=" + voice + "|";
  if (settings)
    if (auto written = base::writeJson(*settings)) keyed += "s=" + *written + "|";
  return keyed + "t=" + text;
}

std::string key(const std::string& voice, const std::optional<json>& settings, const std::string& text) {
  return base::sha1Hex(keyText(voice, settings, text));
}

std::filesystem::path fileURL(const std::filesystem::path& base, const std::string& key) {
  return base / "tts" / (key + ".mp3");
}

CacheFile cacheFile(const std::filesystem::path& base, const std::string& voice, const std::optional<json>& settings,
                    const std::string& text) {
  std::string k = key(voice, settings, text);
  return {fileURL(base, k), k};
}

bool contains(const std::filesystem::path& base, const std::string& voice, const std::optional<json>& settings,
              const std::string& text) {
  // With an error code, a lookup that fails reads as false instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(cacheFile(base, voice, settings, text).path, ec);
}

std::optional<std::filesystem::path> store(const std::filesystem::path& base, const std::string& voice,
                                           const std::optional<json>& settings, const std::string& text,
                                           TTSProvider* provider) {
  std::error_code ec;
  // A folder that cannot be made shows up as the write's failure below.
  std::filesystem::create_directories(base / "tts", ec);
  auto clip = cacheFile(base, voice, settings, text);
  // Comes before the provider check, so a clip on disk is returned even when provider is null.
  if (std::filesystem::exists(clip.path, ec)) return clip.path;
  if (!provider) return std::nullopt;
  // The settings only name the clip; the provider speaks in its own.
  auto audio = provider->synthesize(text, voice);
  // Empty audio must not be written, because any file at the path counts as a hit from then on.
  if (!audio || audio->empty()) return std::nullopt;
  if (auto written = base::writeFileAtomically(clip.path, *audio); !written) {
    Log::error("tts-cache", "write failed for " + clip.key + ": " + written.error());
    return std::nullopt;
  }
  return clip.path;
}

}  // namespace vexa::TTSCache
