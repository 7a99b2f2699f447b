/*
 * Appends JSON straight to one string, without building a tree first. A stack keeps one flag per
 * open level, and opening a bracket or writing a key reads and sets the top flag to place commas.
 * Fields and closings touch that top, so they need an open level.
 */
#include "plim/json_text.h"

#include <charconv>
#include <cmath>

namespace plim {

// A nested value is an item of the level around it, so that flag is handled before the new one is
// pushed: in [{},{}] only the second { gets a comma.
JsonText& JsonText::open(char bracket) {
  if (!filled_.empty()) {
    if (filled_.back()) out_.push_back(',');
    filled_.back() = true;
  }
  out_.push_back(bracket);
  filled_.push_back(false);
  return *this;
}

JsonText& JsonText::close(char bracket) {
  out_.push_back(bracket);
  filled_.pop_back();
  return *this;
}

void JsonText::key(std::string_view key) {
  if (filled_.back()) out_.push_back(',');
  filled_.back() = true;
  string(key);
  out_.push_back(':');
}

JsonText& JsonText::field(std::string_view key, std::string_view text) {
  this->key(key);
  string(text);
  return *this;
}

JsonText& JsonText::field(std::string_view key, uint32_t number) {
  this->key(key);
  out_ += std::to_string(number);
  return *this;
}

// The shortest decimal that reads back as the same float; null when the
// value is not finite.
JsonText& JsonText::field(std::string_view key, float number) {
  this->key(key);
  if (!std::isfinite(number)) {
    out_ += "null";
    return *this;
  }
  // The shortest form of any float fits in 32 bytes, so ec needs no check.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, end);
  return *this;
}

// Quotation mark, reverse solidus and control characters escaped, everything
// else copied as UTF-8.
void JsonText::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed UTF-8 bytes from 0x80 up would be negative and pass
    // for control characters.
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_.push_back(kHex[c >> 4]);
        out_.push_back(kHex[c & 0xF]);
    }
  }
  out_.append(text.substr(plain));
  out_.push_back('"');
}

}  // namespace plim
