#pragma once
// Replaces recognised secrets (keys, tokens, card numbers) in reported text
// with a marker naming their kind, so an agent learns a secret is there
// without seeing it.
#include <string>

#include "base/json.h"

namespace vexa {

class SecretRedactor {
 public:
  static std::string redact(const std::string& text);
  // Every text inside a JSON value, in place.
  static void redactTexts(json& value);
  static std::string redactCardNumbers(const std::string& text);
  static bool luhnValid(const std::string& digits);
};

}  // namespace vexa
