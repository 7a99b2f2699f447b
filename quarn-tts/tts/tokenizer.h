#pragma once
// The talker's byte-level BPE over the vocabulary and merge list stored in
// its model file. Encoding wraps the text's ids in the chat-template ids of
// an assistant turn and the opening of the next one; there is no decoder.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "quarn-tts/gguf/gguf_file.h"
#include "quarn-tts/tts/config_error.h"

namespace qtts {

struct QttsBpeTokenizer {
  std::vector<std::string> vocab;
  std::unordered_map<std::string, uint32_t> tokenIds;
  // Keyed by "left right": a left part never holds a space (the merge text
  // is split at its first one), nor does any symbol of an encoded word, so
  // the joined text names exactly one pair.
  std::unordered_map<std::string, uint32_t> mergePriority;
  std::array<char32_t, 256> byteToChar{};
  uint32_t bosId = 151644;
  uint32_t eosId = 151645;
  uint32_t assistantId = 77091;
  uint32_t newlineId = 198;
};

// The byte-to-character table of byte-level BPE: printable Latin-1 bytes map
// to themselves, the other 68 to U+0100 onwards in byte order.
std::array<char32_t, 256> qttsByteToChar();

vexa::Expected<QttsBpeTokenizer, ConfigError> qttsBuildTokenizer(const GgufFile& talker);

// Never fails: characters outside the vocabulary are dropped.
std::vector<uint32_t> qttsBpeTokenize(const QttsBpeTokenizer& tokenizer, std::string_view text);

}  // namespace qtts
