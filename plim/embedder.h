#pragma once
// The embedder as the rest of the library sees it.
#include <string>
#include <variant>
#include <vector>

namespace plim {

bool plimEmbedderReady();

// 768 floats, or an error message.
std::variant<std::vector<float>, std::string> plimEmbedText(const std::string& text);

}  // namespace plim
