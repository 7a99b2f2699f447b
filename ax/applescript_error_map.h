#pragma once
// Turns a failed script's error (message, number, application) into advice
// that says what to do rather than a bare number.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

class AppleScriptErrorMap {
 public:
  static std::string message(const std::string& message, int64_t code, const std::optional<std::string>& appName);
  // {"NSAppleScriptErrorMessage": text, "NSAppleScriptErrorNumber": number}
  static std::string messageFromErrorInfo(const json& errorInfo, const std::optional<std::string>& appName);
  static std::string messageFromOutput(const std::string& output, const std::optional<std::string>& appName);
};

}  // namespace vexa
