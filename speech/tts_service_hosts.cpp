/*
 * Builds request URLs for the cloud speech services. ttsServiceUrl asks ttsBaseUrlOverride on each
 * call and falls back to the fixed host of the service when that gives nothing. acceptedBase does
 * the checking: it takes the setting apart and rebuilds it from scheme, host and port alone, so a
 * path or query in it is dropped.
 */
#include "speech/tts_service_hosts.h"

#include <cstdlib>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "base/url.h"

namespace vexa {
namespace {

// Indexed by the value of TTSService, so the order here must match the order of the enum.
constexpr std::string_view hosts[] = {
    "https://api.elevenlabs.io",
    "https://api.openai.com",
    "https://generativelanguage.googleapis.com",
    "https://api.deepgram.com",
};

// 127.0.0.0/8 written as four decimal numbers: "127.evil.example" is a name.
bool isLoopbackIpv4(std::string_view host) {
  int parts = 0;
  while (!host.empty()) {
    size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    // The length and digit checks run before std::stoi, which therefore can neither throw nor
    // overflow.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255 || (parts == 0 && part != "127"))
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
    // A trailing dot is refused here; otherwise "127.0.0.1." would count four parts and pass.
    if (host.empty()) return false;
  }
  return parts == 4;
}

bool isLoopbackHost(std::string_view host) { return host == "localhost" || host == "[::1]" || isLoopbackIpv4(host); }

std::string acceptedBase(const char* setting) {
  if (!setting || !*setting) return {};
  auto parts = url::parse(setting);
  if (!parts || !parts->scheme || !parts->host) return {};
  std::string scheme = base::asciiLower(*parts->scheme);
  std::string host = base::asciiLower(*parts->host);
  if (scheme != "https" && !(scheme == "http" && isLoopbackHost(host))) return {};
  return scheme + "://" + host + (parts->port ? ":" + *parts->port : "");
}

}  // namespace

std::string ttsBaseUrlOverride() {
  const char* setting = std::getenv("VEXA_TTS_BASE_URL");
  std::string base = acceptedBase(setting);
  if (base.empty() && setting && *setting) {
    static std::once_flag warned;
    std::call_once(warned, [] { Log::error("tts", "VEXA_TTS_BASE_URL ignored: only https, or http to a loopback address"); });
  }
  return base;
}

std::string ttsServiceUrl(TTSService service, std::string_view pathAndQuery) {
  std::string base = ttsBaseUrlOverride();
  if (base.empty()) base = hosts[static_cast<size_t>(service)];
  return base + std::string(pathAndQuery);
}

}  // namespace vexa
