/*
 * Turns symbols and the project map into JSON text and back. Symbols are read through parser
 * callbacks that fill one record at a time and append it when its object or array closes; the
 * first error stops the parse and becomes the result. The project map is read leniently instead,
 * with unusable input giving an empty map.
 */
#include "plim/symbols_json.h"

#include <array>
#include <limits>

#include "base/json.h"
#include "plim/json_text.h"

namespace plim {
namespace {

// Streams the symbols array into Symbol records without building a DOM:
// objects with the seven keys in any order, or arrays of the values in
// field order; unknown keys are skipped, a repeated key is an error.
class SymbolsSax {
 public:
  using json = vexa::json;
  std::vector<Symbol> symbols;
  std::string error;

  bool null() { return scalar(Value::Other); }
  bool boolean(bool) { return scalar(Value::Other); }
  bool number_integer(json::number_integer_t) { return scalar(Value::Other); }
  // scalar() is told only the kind of value, so the number waits in number_ for the line field to
  // pick up.
  bool number_unsigned(json::number_unsigned_t v) {
    number_ = v;
    return scalar(Value::Unsigned);
  }
  // Integers too large for 64 bits arrive here as well, and negative ones in number_integer, so
  // neither can pass as a line.
  bool number_float(json::number_float_t, const std::string&) { return scalar(Value::Other); }
  bool string(std::string& v) {
    text_ = &v;
    return scalar(Value::Text);
  }
  bool binary(json::binary_t&) { return scalar(Value::Other); }

  bool start_object(std::size_t) {
    if (skipDepth_ > 0 || ignoring_) return enterSkip();
    if (depth_ == 1) {
      depth_ = 2;
      inObject_ = true;
      startSymbol();
      return true;
    }
    return fail("symbols text must be an array of symbols");
  }
  // seen_ is set when a value arrives, not here, so a repeat shows up at its second key. Unknown
  // keys are remembered by name for the same check.
  bool key(std::string& k) {
    if (skipDepth_ > 0) return true;
    field_ = fieldIndex(k);
    if (field_ < 0) {
      for (const auto& seen : unknownKeys_)
        if (seen == k) return fail("duplicate key \"" + k + "\" in symbol");
      unknownKeys_.push_back(k);
      ignoring_ = true;
      return true;
    }
    if (seen_[field_]) return fail("duplicate key \"" + k + "\" in symbol");
    return true;
  }
  bool end_object() {
    if (skipDepth_ > 0) return leaveSkip();
    inObject_ = false;
    depth_ = 1;
    // Stops before index 6: body may be absent and then stays empty.
    for (int i = 0; i < 6; ++i)
      if (!seen_[i]) return fail(std::string("symbol without \"") + kKeys[i] + "\"");
    symbols.push_back(std::move(current_));
    return true;
  }
  bool start_array(std::size_t) {
    if (skipDepth_ > 0 || ignoring_) return enterSkip();
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    // The array form has no keys, so position_ stands in for field_ and counts the values.
    if (depth_ == 1) {
      depth_ = 2;
      inObject_ = false;
      position_ = 0;
      startSymbol();
      return true;
    }
    return fail("symbol fields must be texts and a line number");
  }
  bool end_array() {
    if (skipDepth_ > 0) return leaveSkip();
    if (depth_ == 1) {
      depth_ = 0;
      return true;
    }
    depth_ = 1;
    if (position_ < 6) return fail("symbol array with fewer than six fields");
    symbols.push_back(std::move(current_));
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

 private:
  enum class Value { Text, Unsigned, Other };
  // The order is shared by the array form, the slots in scalar() and the test for field 3 as the
  // line. Body must stay last, as the one optional field.
  static constexpr const char* kKeys[7] = {"name", "natural_name", "file", "line",
                                           "project", "doc", "body"};

  static int fieldIndex(const std::string& k) {
    for (int i = 0; i < 7; ++i)
      if (k == kKeys[i]) return i;
    return -1;
  }

  void startSymbol() {
    // current_ was moved from when the previous symbol was stored; a fresh record keeps old text
    // out of an absent body.
    current_ = Symbol{};
    seen_.fill(false);
    unknownKeys_.clear();
  }

  // From here skipDepth_ carries the skipping, so ignoring_ is cleared and the key after the value
  // is read normally. For an unknown key with [1, {"a": 2}] the depth goes 1, 2, 1, 0.
  bool enterSkip() {
    ++skipDepth_;
    ignoring_ = false;
    return true;
  }
  bool leaveSkip() {
    --skipDepth_;
    return true;
  }

  bool scalar(Value kind) {
    if (skipDepth_ > 0) return true;
    if (ignoring_) {
      ignoring_ = false;
      return true;
    }
    if (depth_ != 2) return fail("symbols text must be an array of symbols");
    int field = field_;
    if (!inObject_) {
      if (position_ >= 7) return fail("symbol array with more than seven fields");
      field = position_++;
    }
    seen_[field] = true;
    if (field == 3) {
      // 4294967295 is accepted and 4294967296 refused, so the cast below loses nothing.
      if (kind != Value::Unsigned || number_ > std::numeric_limits<uint32_t>::max())
        return fail("symbol \"line\" must be an unsigned 32-bit number");
      current_.line = static_cast<uint32_t>(number_);
      return true;
    }
    if (kind != Value::Text) return fail(std::string("symbol \"") + kKeys[field] + "\" must be a text");
    // The null slot is the line, which has already returned above.
    std::string* slots[7] = {&current_.name, &current_.natural_name, &current_.file, nullptr,
                             &current_.project, &current_.doc, &current_.body};
    *slots[field] = std::move(*text_);
    return true;
  }

  // Returning false makes the parser stop. Only the first message is kept, as it is closest to the
  // cause.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // 0 outside the outer array, 1 inside it, 2 inside a symbol. Skipped values leave it unchanged.
  int depth_ = 0;
  int skipDepth_ = 0;
  // Set between an unknown key and the start of its value.
  bool ignoring_ = false;
  bool inObject_ = false;
  int field_ = -1;
  int position_ = 0;
  std::array<bool, 7> seen_{};
  std::vector<std::string> unknownKeys_;
  Symbol current_;
  uint64_t number_ = 0;
  // Points at the parser's own string, so it is used only within the callback that set it.
  std::string* text_ = nullptr;
};

}  // namespace

std::string plimSymbolsJson(const std::vector<Symbol>& symbols) {
  JsonText out;
  out.beginArray();
  for (const auto& s : symbols)
    out.beginObject()
        .field("name", s.name)
        .field("natural_name", s.natural_name)
        .field("file", s.file)
        .field("line", s.line)
        .field("project", s.project)
        .field("doc", s.doc)
        .field("body", s.body)
        .endObject();
  return out.endArray().take();
}

vexa::Result<std::vector<Symbol>> plimParseSymbolsJson(std::string_view text) {
  SymbolsSax sax;
  // The last argument makes the parse strict: text after the closing bracket is an error.
  bool ok = vexa::json::sax_parse(text, &sax, vexa::json::input_format_t::json, true);
  // Symbols gathered before the failure are dropped with the reader, so callers get the whole list
  // or an error.
  if (!ok) return vexa::Error{sax.error.empty() ? "malformed symbols text" : sax.error};
  return std::move(sax.symbols);
}

std::string plimProjectsJson(const std::map<std::string, std::string>& projects) {
  JsonText out;
  out.beginObject();
  for (const auto& [name, root] : projects) out.field(name, root);
  return out.endObject().take();
}

std::map<std::string, std::string> plimParseProjectsJson(std::string_view text) {
  std::map<std::string, std::string> projects;
  auto parsed = vexa::base::parseJson(text);
  if (!parsed || !parsed->is_object()) return projects;
  // An entry whose value is not a string is left out, and the others are kept.
  for (const auto& [name, root] : parsed->items())
    if (root.is_string()) projects[name] = root.get<std::string>();
  return projects;
}

}  // namespace plim
