#pragma once
// Compact JSON written by hand, for the library's texts whose key order or
// number format is fixed: objects keep their fields in the order written,
// floats take their shortest decimal form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plim {

class JsonText {
 public:
  JsonText& beginArray() { return open('['); }
  JsonText& endArray() { return close(']'); }
  JsonText& beginObject() { return open('{'); }
  JsonText& endObject() { return close('}'); }

  JsonText& field(std::string_view key, std::string_view text);
  JsonText& field(std::string_view key, uint32_t number);
  JsonText& field(std::string_view key, float number);

  std::string take() { return std::move(out_); }

 private:
  JsonText& open(char bracket);
  JsonText& close(char bracket);
  void key(std::string_view key);
  void string(std::string_view text);

  std::string out_;
  // Per open array or object: whether it holds anything yet.
  std::vector<bool> filled_;
};

}  // namespace plim
