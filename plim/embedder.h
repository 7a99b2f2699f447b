#pragma once
// The embedder as the rest of the library sees it.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace plim {

bool plimEmbedderReady();

// 768 floats, or an error message.
std::variant<std::vector<float>, std::string> plimEmbedText(const std::string& text);

struct EmbeddedTexts {
  // 768 floats per text, in the texts' order; zeros where a text failed.
  std::vector<float> vectors;
  std::vector<uint8_t> embedded;  // 1 where the text's vector is the model's
};

// The vectors plimEmbedText gives, bit for bit, computed on `threads`
// threads that each run whole passes on their own texts, longest first.
EmbeddedTexts plimEmbedTexts(const std::vector<std::string>& texts, unsigned threads);

// What tells the loaded model apart from another (its folder's files, their
// sizes and times), as 64 hex digits; empty until an initialisation succeeds.
std::string plimEmbedderIdentity();

}  // namespace plim
