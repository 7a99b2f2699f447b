#pragma once
// Replaces recognised secrets (keys, tokens, card numbers) in reported text
// with a marker naming their kind, so an agent learns a secret is there
// without seeing it.
#include <string>

namespace vexa {

class SecretRedactor {
 public:
  static std::string redact(const std::string& text);
  static std::string redactCardNumbers(const std::string& text);
  static bool luhnValid(const std::string& digits);
};

}  // namespace vexa
