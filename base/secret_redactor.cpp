#include "base/secret_redactor.h"

#include <memory>
#include <vector>

#include "base/regex.h"

namespace vexa {
namespace {

struct Pattern {
  base::Regex regex;
  std::string label;
};

// Applied in order: each works on the output of those before it, so a
// narrow vendor form claims a key before a wider generic one can. Never
// destroyed: a log written on a pool thread may still be redacting while
// the program exits.
const std::vector<Pattern>& patterns() {
  static const auto* list = new std::vector<Pattern>([] {
    const std::pair<const char*, const char*> sources[] = {
        {R"(sk-proj-[A-Za-z0-9_-]{20,})", "openai_key"},
        {R"(sk-ant-[A-Za-z0-9_-]{20,})", "anthropic_key"},
        {R"(sk-[A-Za-z0-9]{20,})", "api_key"},
        {R"(AKIA[A-Z0-9]{16})", "aws_key"},
        {R"(eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)", "jwt"},
        {R"(eyJ[A-Za-z0-9_-]{100,})", "supabase_key"},
        {R"(sbp_[A-Za-z0-9]{20,})", "supabase_token"},
        {R"(sb-[a-z0-9]{20,}-[A-Za-z0-9]{20,})", "supabase_token"},
        {R"(Bearer\s+[A-Za-z0-9_\-.=]{20,})", "bearer_token"},
        {R"((?i:authorization|token|api[-_ ]?key)["'\s:=]+[A-Za-z0-9_\-.=/+]{40,})", "auth_header"},
        {R"(\b\d{9,10}:[A-Za-z0-9_-]{35}\b)", "telegram_token"},
        {R"(xox[baprs]-[A-Za-z0-9-]{10,})", "slack_token"},
        {R"(ghp_[A-Za-z0-9]{30,})", "github_token"},
        {R"(AIza[A-Za-z0-9_-]{35})", "google_key"},
    };
    std::vector<Pattern> compiled;
    for (auto& [source, label] : sources)
      if (auto re = base::Regex::compile(source)) compiled.push_back({std::move(*re), label});
    return compiled;
  }());
  return *list;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '_' || c == '-' ||
         c == '.' || c == '=' || c == '/' || c == '+';
}

// Whether any pattern could match. Every secret pattern but the two that
// begin "eyJ" needs a run of at least 15 key characters (the shortest, a
// Slack token, is "xoxb-" and ten more), and a card needs 13 ASCII digits.
// Most texts of a page (roles, names, ids) have none of these, and the
// full patterns cost a search each.
bool mayHoldSecret(const std::string& text) {
  if (text.find("eyJ") != std::string::npos) return true;
  size_t run = 0, digits = 0;
  for (char c : text) {
    run = isKeyCharacter(c) ? run + 1 : 0;
    digits += isAsciiDigit(c);
    if (run >= 15 || digits >= 13) return true;
  }
  return false;
}

const base::Regex* cardPattern() {
  static const auto* card = [] {
    auto compiled = base::Regex::compile(R"((?:\d[ -]?){12,18}\d)");
    return compiled ? new base::Regex(std::move(*compiled)) : nullptr;
  }();
  return card;
}

}  // namespace

std::string SecretRedactor::redact(const std::string& text) {
  if (text.empty() || !mayHoldSecret(text)) return text;
  std::string out = text;
  for (auto& pattern : patterns()) out = pattern.regex.replaceAll(out, "[REDACTED:" + pattern.label + "]");
  return redactCardNumbers(out);
}

std::string SecretRedactor::redactCardNumbers(const std::string& text) {
  const base::Regex* card = cardPattern();
  if (!card) return text;
  std::string out;
  size_t kept = 0;
  size_t from = 0;
  while (auto match = card->search(text, from)) {
    std::string digits;
    for (size_t i = match->first; i < match->second; ++i)
      if (text[i] != ' ' && text[i] != '-') digits += text[i];
    if (digits.size() > 12 && digits.size() <= 19 && luhnValid(digits)) {
      out.append(text, kept, match->first - kept);
      out += "[REDACTED:cc]";
      kept = match->second;
    }
    from = match->second;
  }
  out.append(text, kept);
  return out;
}

bool SecretRedactor::luhnValid(const std::string& digits) {
  int sum = 0;
  bool doubled = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (!isAsciiDigit(*it)) return false;
    int d = *it - '0';
    if (doubled) {
      d *= 2;
      if (d >= 10) d -= 9;
    }
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

void SecretRedactor::redactTexts(json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (mayHoldSecret(text)) text = redact(text);
  } else if (value.is_structured()) {
    for (auto& child : value) redactTexts(child);
  }
}

}  // namespace vexa
