#pragma once
// Replaces recognised secrets (keys, tokens, card numbers) in reported text
// with a marker naming their kind.
#include <string>

namespace vexa {

class SecretRedactor {
 public:
  static std::string redact(const std::string& text);
};

}  // namespace vexa
