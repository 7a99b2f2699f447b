#pragma once
// The fixed opening the talker reads before its first codec frame: an
// assistant turn, the language, the start of speech and the text's first
// token. The other text tokens are fed one per step during generation.
#include <cstdint>
#include <span>
#include <vector>

namespace qtts {

// Two optional tokens side by side; the flags are 0 or 1.
struct PromptItem {
  uint32_t hasTextToken = 0;
  uint32_t textToken = 0;
  uint32_t hasCodecToken = 0;
  uint32_t codecToken = 0;

  bool operator==(const PromptItem&) const = default;
};

// Nine items, and a tenth carrying the first text token when there is one.
std::vector<PromptItem> qttsBuildPrompt(std::span<const uint32_t> textTokens, uint32_t codecLanguageId);

}  // namespace qtts
