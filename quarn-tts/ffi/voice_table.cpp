#include "quarn-tts/ffi/voice_table.h"

#include <cstring>
#include <mutex>

#include "quarn-tts/qtts.h"

namespace qtts {
namespace {

// The C strings handed out, made on the first lookup and kept for the life
// of the process, so every lookup of an index gives the same pointers.
struct VoiceStrings {
  const char* id;
  const char* name;
  const char* language;
  const char* gender;
};

const char* keptCopy(std::string_view text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

const std::array<VoiceStrings, kQttsVoices.size()>& voiceStrings() {
  static std::once_flag made;
  static std::array<VoiceStrings, kQttsVoices.size()> strings{};
  std::call_once(made, [] {
    for (size_t i = 0; i < kQttsVoices.size(); ++i) {
      const QttsVoice& v = kQttsVoices[i];
      strings[i] = {keptCopy(v.id), keptCopy(v.name), keptCopy(v.language), keptCopy(v.gender)};
    }
  });
  return strings;
}

}  // namespace
}  // namespace qtts

extern "C" int32_t qtts_voice_count(void) { return static_cast<int32_t>(qtts::kQttsVoices.size()); }

extern "C" int32_t qtts_voice_get(uint32_t index, QttsVoiceInfo* info) {
  if (!info || index >= qtts::kQttsVoices.size()) return -1;
  const auto& s = qtts::voiceStrings()[index];
  *info = {s.id, s.name, s.language, s.gender, qtts::kQttsVoices[index].seed};
  return 0;
}
