#pragma once
// Where the cloud speech services are reached: their public API hosts, or
// one stand-in for all four named by VEXA_TTS_BASE_URL.
#include <string>
#include <string_view>

namespace vexa {

enum class TTSService { elevenLabs, openAI, gemini, deepgram };

// The service's scheme and host followed by `pathAndQuery`.
std::string ttsServiceUrl(TTSService service, std::string_view pathAndQuery);

// The scheme, host and port of VEXA_TTS_BASE_URL when it is https, or http to
// a loopback address; anything else is refused (and logged once), so no
// setting sends an API key in the clear across a network.
std::string ttsBaseUrlOverride();

}  // namespace vexa
