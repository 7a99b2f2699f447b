/*
 * Writes and reads JSON through nlohmann's library under stricter rules. Writing checks the whole
 * tree for non-finite numbers, dumps it, then escapes slashes in the finished text. Parsing
 * streams the library's events into one of two handlers: one builds a value, the other builds
 * nothing and keeps a single number's source text. Both count depth on each opening and closing
 * bracket, and a false return from a handler stops the parse.
 */
#include "base/json.h"
#include "base/json_bounds.h"

#include <charconv>
#include <cmath>

namespace vexa::base {
namespace {

// Checked ahead of the dump because the library writes NaN and infinity as null instead of
// failing. One non-finite number at any level refuses the whole value.
template <class J>
bool allFinite(const J& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::number_float:
      return std::isfinite(value.template get<double>());
    case nlohmann::detail::value_t::object:
    case nlohmann::detail::value_t::array:
      for (const auto& child : value)
        if (!allFinite(child)) return false;
      return true;
    default:
      return true;
  }
}

// A "/" can only appear inside strings in serialised JSON, so escaping every
// one in the output escapes exactly those inside strings.
std::string escapeSlashes(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// An indent of -1 gives one compact line. The strict handler makes dump throw on text that is not
// UTF-8, and the catch turns that into an empty result.
template <class J>
std::optional<std::string> write(const J& value, int indent) {
  if (!allFinite(value)) return std::nullopt;
  try {
    return escapeSlashes(value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Builds the value as the library's own parser does, but stops at the first
// container past the depth limit and at numbers that overflow a double, so
// hostile text never becomes a value the library recurses through.
class BoundedDomParser {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<json>;
  // The false turns off the builder's exceptions, so errors come back as false returns.
  explicit BoundedDomParser(json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    if (!std::isfinite(value)) return fail();
    return dom_.number_float(value, text);
  }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  // enter() runs first, so a container past the limit never reaches the builder: with a limit of
  // 256, the 257th open bracket ends the parse.
  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool end_object() { return leave() && dom_.end_object(); }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() { return leave() && dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    dom_.parse_error(position, token, e);
    return fail();
  }

  bool failed() const { return failed_; }

 private:
  bool enter() { return ++depth_ <= maxJsonDepth || fail(); }
  bool leave() {
    --depth_;
    return true;
  }
  bool fail() {
    failed_ = true;
    return false;
  }

  // Writes into the json given to the constructor, which must outlive this parser.
  Dom dom_;
  std::size_t depth_ = 0;
  bool failed_ = false;
};

// Watches the parse for one top-level member and keeps its number's text.
class NumberTextFinder {
 public:
  explicit NumberTextFinder(std::string_view key) : wanted_(key) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(); }
  // The one number callback that receives source text. The library also sends integers too large
  // for 64 bits here, so 18446744073709551616 is kept digit for digit, while 7 arrives as an
  // unsigned integer and leaves nothing.
  bool number_float(json::number_float_t, const json::string_t& text) {
    if (atWanted()) found_ = text;
    return scalar();
  }
  bool string(json::string_t&) { return scalar(); }
  bool binary(json::binary_t&) { return scalar(); }
  bool start_object(std::size_t) { return ++depth_ <= maxJsonDepth; }
  // Depth 1 is the inside of the outermost container. In {"x":{"id":1.5},"id":2.50} the inner "id"
  // comes at depth 2 and does not match; the outer one does, giving "2.50".
  bool key(json::string_t& value) {
    keyMatches_ = depth_ == 1 && value == wanted_;
    return true;
  }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return ++depth_ <= maxJsonDepth; }
  bool end_array() { return leave(); }
  // Drops a number found before the error, so malformed text yields nothing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    found_.reset();
    return false;
  }

  std::optional<std::string> found() const { return found_; }

 private:
  bool atWanted() const { return depth_ == 1 && keyMatches_; }
  // A match covers just the one value after its key, so it ends once that value has passed.
  bool scalar() {
    if (depth_ == 1) keyMatches_ = false;
    return true;
  }
  // Back at depth 1, the container that just closed was itself the member's value, so its key's
  // match ends too.
  bool leave() {
    --depth_;
    if (depth_ == 1) keyMatches_ = false;
    return true;
  }

  // A view, not a copy: the caller's key must stay alive during the parse.
  std::string_view wanted_;
  std::size_t depth_ = 0;
  bool keyMatches_ = false;
  std::optional<std::string> found_;
};

}  // namespace

std::optional<std::string> writeJson(const json& value) { return write(value, -1); }
std::optional<std::string> writeJson(const ordered_json& value) { return write(value, -1); }
std::optional<std::string> writeJsonPretty(const json& value) { return write(value, 2); }

std::optional<json> parseJson(std::string_view text) {
  json parsed;
  BoundedDomParser parser(parsed);
  // The final true makes the library demand the end of input after the value, so "{} {}" is
  // refused.
  if (!json::sax_parse(text, &parser, nlohmann::detail::input_format_t::json, true)) return std::nullopt;
  if (parser.failed()) return std::nullopt;
  return parsed;
}

std::optional<std::string> memberNumberText(std::string_view text, std::string_view key) {
  NumberTextFinder finder(key);
  json::sax_parse(text, &finder, nlohmann::detail::input_format_t::json, true);
  return finder.found();
}

std::optional<std::string> textField(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Requires integer storage: 2.0 is held as a float and gives nothing here, unlike in
// wholeNumberField.
std::optional<int64_t> integerField(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// The pointer refers into the caller's object and is good only while that member stays in place.
const json* objectField(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// to_chars gives the shortest digits that identify the float, and reading them as a double gives
// the nearest double to that decimal: 0.9f becomes "0.9", then 0.9. Non-finite values pass through
// unchanged, and writeJson refuses them later.
double readableNumber(float value) {
  if (!std::isfinite(value)) return value;
  char digits[32];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  double number = value;
  std::from_chars(digits, end, number);
  return number;
}

}  // namespace vexa::base
