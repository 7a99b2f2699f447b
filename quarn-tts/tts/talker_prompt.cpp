/*
 * Lays out the talker's opening as a fixed list of text and codec token pairs, in which only the
 * language id and the first text token vary.
 */
#include "quarn-tts/tts/talker_prompt.h"

namespace qtts {
namespace {

constexpr uint32_t kImStart = 151644;
constexpr uint32_t kAssistant = 77091;
constexpr uint32_t kNewline = 198;
constexpr uint32_t kTextPad = 151671;
constexpr uint32_t kTextBos = 151672;
constexpr uint32_t kCodecThink = 2154;
constexpr uint32_t kCodecThinkBos = 2156;
constexpr uint32_t kCodecThinkEos = 2157;
constexpr uint32_t kCodecPad = 2148;
constexpr uint32_t kCodecBos = 2149;

PromptItem text(uint32_t token) { return {1, token, 0, 0}; }
PromptItem both(uint32_t textToken, uint32_t codecToken) { return {1, textToken, 1, codecToken}; }

}  // namespace

std::vector<PromptItem> qttsBuildPrompt(std::span<const uint32_t> textTokens, uint32_t codecLanguageId) {
  std::vector<PromptItem> items = {
      text(kImStart),
      text(kAssistant),
      text(kNewline),
      both(kTextPad, kCodecThink),
      both(kTextPad, kCodecThinkBos),
      both(kTextPad, codecLanguageId),
      both(kTextPad, kCodecThinkEos),
      text(kTextPad),
      both(kTextBos, kCodecPad),
  };
  // Only the front token is used, so {11, 12, 13} adds {1, 11, 1, 2149}; an empty text leaves the
  // nine fixed items.
  if (!textTokens.empty()) items.push_back(both(textTokens.front(), kCodecBos));
  return items;
}

}  // namespace qtts
