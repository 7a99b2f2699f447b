#pragma once
// The accessibility nodes of "Accessibility.getFullAXTree" as typed records,
// read strictly (one node that does not read fails the whole list) and
// written back with the same keys. Members the browser sends beyond these are
// ignored.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vexa {

// One JSON value of any kind. Reading never fails: booleans are tried before
// numbers and integers before doubles, so true stays true and 3 stays 3.
class AnyCodable {
 public:
  enum class Kind { string, integer, number, boolean, dictionary, array, null };
  using Dictionary = std::map<std::string, AnyCodable>;
  using Array = std::vector<AnyCodable>;

  AnyCodable() = default;
  static AnyCodable ofString(std::string text);
  static AnyCodable ofInt(int64_t value);
  static AnyCodable ofDouble(double value);
  static AnyCodable ofBool(bool value);
  static AnyCodable ofDictionary(Dictionary members);
  static AnyCodable ofArray(Array elements);

  static AnyCodable fromJson(const json& value);
  json toJson() const;

  Kind kind() const { return kind_; }
  // The text a feature string shows: "True"/"False", the shortest decimal
  // that reads back (".0" on integral doubles), a dictionary's "value", and
  // "" for arrays and null.
  std::string asString() const;

  bool operator==(const AnyCodable&) const = default;

 private:
  explicit AnyCodable(Kind kind);

  Kind kind_ = Kind::null;
  std::string string_;
  int64_t integer_ = 0;
  double number_ = 0;
  bool boolean_ = false;
  Dictionary dictionary_;
  Array array_;
};

struct AXNode {
  // A DevTools value object; only its "value" is read, and a null there
  // means no value.
  struct Value {
    std::optional<AnyCodable> value;
    bool operator==(const Value&) const = default;
  };
  struct Property {
    std::string name;
    Value value;
    bool operator==(const Property&) const = default;
  };

  std::optional<std::string> nodeId;
  std::optional<int64_t> backendDOMNodeId;
  std::optional<Value> role;
  std::optional<Value> name;
  std::optional<Value> description;
  std::optional<Value> value;
  std::optional<std::vector<Property>> properties;
  std::optional<std::vector<std::string>> childIds;
  std::optional<bool> ignored;

  json toJson() const;
  bool operator==(const AXNode&) const = default;
};

// The list's nodes in order; the error names the first element that does not
// read.
Result<std::vector<AXNode>> decodeAXNodes(const json& nodes);

}  // namespace vexa
