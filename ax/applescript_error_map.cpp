/*
 * Words a script failure as a sentence for the user. Both entry points reduce their input to a
 * text and a code and pass them to message, which picks the advice: messageFromErrorInfo reads
 * them from a JSON object, messageFromOutput splits a trailing "(number)" off printed text.
 */
#include "ax/applescript_error_map.h"

#include <charconv>

#include "base/regex.h"
#include "base/text.h"

namespace vexa {

std::string AppleScriptErrorMap::message(const std::string& message, int64_t code,
                                         const std::optional<std::string>& appName) {
  // An empty name is treated like a missing one, so the sentences below never have a gap where the
  // application belongs.
  std::string app = appName && !appName->empty() ? *appName : "the target app";
  switch (code) {
    case -1743:
      return "Vexa is not allowed to control " + app +
             ". Grant access: System Settings → Privacy & Security → Automation → Vexa → enable " + app + ". (" +
             message + ", code -1743)";
    case -1728:
      return "Object not found: " + message +
             ". The expected UI element may be missing or the app is in an unexpected state. (code -1728)";
    case -609:
      return "Connection invalid — " + app + " may have quit or become unresponsive. (code -609)";
    case -600:
      return app + " is not running. Launch it first. (code -600)";
    case -1712:
      return "AppleScript timed out waiting for " + app + ". (code -1712)";
    default:
      return message + " (code " + std::to_string(code) + ")";
  }
}

std::string AppleScriptErrorMap::messageFromErrorInfo(const json& errorInfo,
                                                      const std::optional<std::string>& appName) {
  // Each default stands by itself: an object holding just a number keeps "unknown error" as its
  // text, and a value that is no object yields "unknown error (code 0)".
  std::string text = "unknown error";
  int64_t code = 0;
  if (errorInfo.is_object()) {
    if (auto it = errorInfo.find("NSAppleScriptErrorMessage"); it != errorInfo.end() && it->is_string())
      text = it->get<std::string>();
    // A number stored as floating point is cut to its whole part, so -1728.0 still reaches the
    // -1728 case.
    if (auto it = errorInfo.find("NSAppleScriptErrorNumber"); it != errorInfo.end() && it->is_number())
      code = it->is_number_integer() ? it->get<int64_t>() : static_cast<int64_t>(it->get<double>());
  }
  return message(text, code, appName);
}

std::string AppleScriptErrorMap::messageFromOutput(const std::string& output,
                                                   const std::optional<std::string>& appName) {
  std::string text(base::trimmed(output));
  if (text.empty()) return "";
  // Anchored at the end, so a number in parentheses in mid-sentence stays part of the text.
  static const auto trailingCode = base::Regex::compile(R"(\(-?\d+\)\s*$)");
  auto match = trailingCode->search(text);
  if (!match) return text;
  // For "No such window (-1728)" this leaves "-1728", and the part before the match, "No such
  // window", becomes the message.
  std::string number(base::trimmed(std::string_view(text).substr(match->first, match->second - match->first), "() "));
  int64_t code = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
  // Digits too large for int64_t fail to parse, and the output is then returned unchanged.
  if (ec != std::errc() || end != number.data() + number.size()) return text;
  return message(std::string(base::trimmed(std::string_view(text).substr(0, match->first), base::kBlanks)), code, appName);
}

}  // namespace vexa
