/*
 * Splits a URL text into its parts and converts between raw bytes and percent escapes. The parser
 * checks the whole text first, then peels off scheme, fragment, query, path and authority in that
 * order, narrowing a view at each step and copying out what it keeps. Escapes stay encoded in the
 * parts; the query splitter decodes them only after it has found the separators. The functions
 * share no state, so a call depends on its argument alone.
 */
#include "base/url.h"

#include <cctype>

namespace vexa::url {
namespace {

bool isUrlCharacter(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return false;
    default:
      return true;
  }
}

bool wellFormed(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isUrlCharacter(c)) return false;
    // An escape needs two more bytes: "%4" at the end fails because 0 + 2 >= 2, while "%41"
    // passes.
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
      return false;
  }
  return true;
}

// The scheme's length, or 0 when the text does not begin with "scheme:".
size_t schemeLength(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A colon is found at index 1 or later, which leaves 0 free to mean "no scheme".
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Callers check isxdigit first; any other character would give a meaningless number. 'C' becomes
// 'c' - 'a' + 10 = 12.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

}  // namespace

std::optional<Parts> parse(std::string_view text) {
  if (!wellFormed(text)) return std::nullopt;
  Parts parts;
  std::string_view rest = text;
  if (size_t n = schemeLength(text)) {
    parts.scheme = std::string(text.substr(0, n));
    rest = text.substr(n + 1);
  }
  // The fragment must go before the query is sought, since it may hold a "?" of its own:
  // "/p#q?not=query" has no query.
  rest = rest.substr(0, rest.find('#'));
  if (size_t mark = rest.find('?'); mark != std::string_view::npos) {
    parts.query = std::string(rest.substr(mark + 1));
    rest = rest.substr(0, mark);
  }
  if (rest.substr(0, 2) != "//") {
    parts.path = std::string(rest);
    return parts;
  }

  std::string_view authority = rest.substr(2);
  size_t authorityEnd = authority.find('/');
  if (authorityEnd != std::string_view::npos) parts.path = std::string(authority.substr(authorityEnd));
  authority = authority.substr(0, authorityEnd);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  // An IPv6 host has colons inside its brackets, so the port is looked for only after "]":
  // "[::1]:80" gives host "[::1]", brackets kept, and port "80".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  if (!host.empty()) parts.host = std::string(host);
  if (!port.empty()) parts.port = std::string(port);
  return parts;
}

std::string percentEncoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F: 0xC3 gives digits 12 and
  // 3, "%C3".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A broken escape is copied as it stands instead of failing, so "v%2" stays "v%2".
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      // Skipping both digits means decoded output is not decoded again: "%2541" becomes "%41", not
      // "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<QueryItem> queryItems(std::string_view query) {
  std::vector<QueryItem> items;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    // The view moves on before the empty item is skipped; otherwise "&&" would loop forever.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (item.empty()) continue;
    // The first "=" splits, and before decoding, so an escaped "=" or "&" stays inside its name or
    // value.
    size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      items.push_back({percentDecoded(item), std::nullopt});
    else
      items.push_back({percentDecoded(item.substr(0, eq)), percentDecoded(item.substr(eq + 1))});
  }
  return items;
}

}  // namespace vexa::url
