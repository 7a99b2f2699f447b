/*
 * Turns a JSON list of accessibility nodes into typed records and back. decodeAXNodes hands each
 * element to readNode, which checks the members one after another, and the first failure travels
 * up as a Result error, so no partial list comes out. What sits under a "value" key goes through
 * AnyCodable::fromJson, which takes whatever JSON it finds; the strictness lies in the shapes
 * around it. Writing goes the other way through toJson and leaves out the members that hold
 * nothing.
 */
#include "filter/ax_node.h"

#include <charconv>
#include <cmath>

namespace vexa {
namespace {

// A JSON number as a signed 64-bit integer when it is integral and fits.
std::optional<int64_t> integral(const json& value) {
  // The JSON library reports unsigned numbers as integers too, so they are kept out here: above
  // INT64_MAX a plain get<int64_t> would wrap to a negative number.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    auto unsignedValue = value.get<uint64_t>();
    if (unsignedValue <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(unsignedValue);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    // Integral doubles count as integers: 3.0 gives 3, while 2.5 gives none.
    double number = value.get<double>();
    // 2^63 is exact in a double; anything at or past it does not fit.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0)
      return static_cast<int64_t>(number);
  }
  return std::nullopt;
}

// Holds a reference to the object, so it must not outlive it. The where text, such as "node 3",
// starts every error made here and so tells which element failed.
struct Reader {
  const json& object;
  std::string where;

  // Absent or null: none.
  const json* field(const char* key) const {
    auto it = object.find(key);
    // The pointer leads into the object itself. Since null reads as absent, a member sent as null
    // is not written back.
    return it == object.end() || it->is_null() ? nullptr : &*it;
  }
  Error wrongKind(const char* key, const char* kind) const { return Error{where + ": \"" + key + "\" is not " + kind}; }
};

// A missing or null "value" is no error: the result is then a Value with nothing inside, which
// stays distinct from a node that lacks the whole member.
Result<AXNode::Value> readValue(const json& object, const std::string& where) {
  if (!object.is_object()) return Error{where + " is not an object"};
  AXNode::Value value;
  auto it = object.find("value");
  if (it != object.end() && !it->is_null()) value.value = AnyCodable::fromJson(*it);
  return value;
}

// The Result carries failure and the optional inside it carries absence. A role sent as null
// succeeds with no value, but a role sent as the bare string "button" fails, because readValue
// wants an object.
Result<std::optional<AXNode::Value>> readOptionalValue(const Reader& reader, const char* key) {
  const json* field = reader.field(key);
  if (!field) return std::optional<AXNode::Value>();
  auto value = readValue(*field, reader.where + ": \"" + key + "\"");
  if (!value) return Error{value.error()};
  return std::optional<AXNode::Value>(std::move(*value));
}

Result<AXNode::Property> readProperty(const json& object, const std::string& where) {
  if (!object.is_object()) return Error{where + " is not an object"};
  auto name = object.find("name");
  // The lookup goes straight to the object instead of through Reader::field, so a null name or
  // value fails here just as a missing one does.
  if (name == object.end() || !name->is_string()) return Error{where + ": \"name\" is missing or not a string"};
  auto value = object.find("value");
  if (value == object.end() || !value->is_object()) return Error{where + ": \"value\" is missing or not an object"};
  auto read = readValue(*value, where + ": \"value\"");
  if (!read) return Error{read.error()};
  return AXNode::Property{name->get<std::string>(), std::move(*read)};
}

Result<AXNode> readNode(const json& object, const std::string& where) {
  if (!object.is_object()) return Error{where + " is not an object"};
  Reader reader{object, where};
  AXNode node;
  if (const json* id = reader.field("nodeId")) {
    if (!id->is_string()) return reader.wrongKind("nodeId", "a string");
    node.nodeId = id->get<std::string>();
  }
  if (const json* backend = reader.field("backendDOMNodeId")) {
    // 12 and 12.0 both give 12; 12.5, "12" and anything from 2^63 upwards are refused.
    auto number = backend->is_number() ? integral(*backend) : std::nullopt;
    if (!number) return reader.wrongKind("backendDOMNodeId", "an integer");
    node.backendDOMNodeId = *number;
  }
  // The four members share one shape, so each key is paired with the address of its slot in node.
  // The pairs must all have the same type for the braced list to compile.
  for (auto [key, slot] : {std::pair{"role", &node.role}, std::pair{"name", &node.name},
                           std::pair{"description", &node.description}, std::pair{"value", &node.value}}) {
    auto value = readOptionalValue(reader, key);
    if (!value) return Error{value.error()};
    *slot = std::move(*value);
  }
  if (const json* properties = reader.field("properties")) {
    if (!properties->is_array()) return reader.wrongKind("properties", "an array");
    std::vector<AXNode::Property> read;
    read.reserve(properties->size());
    for (size_t i = 0; i < properties->size(); ++i) {
      // The location grows with depth, so an error can read: node 1: property 0: "name" is missing
      // or not a string.
      auto property = readProperty((*properties)[i], where + ": property " + std::to_string(i));
      if (!property) return Error{property.error()};
      read.push_back(std::move(*property));
    }
    // An empty array still sets the member, to an empty vector, and is therefore written back as
    // [] rather than left out.
    node.properties = std::move(read);
  }
  if (const json* children = reader.field("childIds")) {
    if (!children->is_array()) return reader.wrongKind("childIds", "an array of strings");
    std::vector<std::string> ids;
    ids.reserve(children->size());
    for (const json& child : *children) {
      if (!child.is_string()) return reader.wrongKind("childIds", "an array of strings");
      ids.push_back(child.get<std::string>());
    }
    node.childIds = std::move(ids);
  }
  if (const json* ignored = reader.field("ignored")) {
    if (!ignored->is_boolean()) return reader.wrongKind("ignored", "a boolean");
    node.ignored = ignored->get<bool>();
  }
  return node;
}

// Just the "value" key is written; others, such as "type", were dropped on reading. An empty Value
// becomes {}, which readValue turns into an empty Value again.
json valueJson(const AXNode::Value& value) {
  json object = json::object();
  if (value.value) object["value"] = value.value->toJson();
  return object;
}

}  // namespace

// Sets the kind alone. Each factory then fills the one field that belongs to it and leaves the
// rest at their defaults; the defaulted operator== compares all fields, so a stray value in an
// unused one would make equal values differ.
AnyCodable::AnyCodable(Kind kind) : kind_(kind) {}

AnyCodable AnyCodable::ofString(std::string text) {
  AnyCodable value(Kind::string);
  value.string_ = std::move(text);
  return value;
}

AnyCodable AnyCodable::ofInt(int64_t number) {
  AnyCodable value(Kind::integer);
  value.integer_ = number;
  return value;
}

AnyCodable AnyCodable::ofDouble(double number) {
  AnyCodable value(Kind::number);
  value.number_ = number;
  return value;
}

AnyCodable AnyCodable::ofBool(bool flag) {
  AnyCodable value(Kind::boolean);
  value.boolean_ = flag;
  return value;
}

AnyCodable AnyCodable::ofDictionary(Dictionary members) {
  AnyCodable value(Kind::dictionary);
  value.dictionary_ = std::move(members);
  return value;
}

AnyCodable AnyCodable::ofArray(Array elements) {
  AnyCodable value(Kind::array);
  value.array_ = std::move(elements);
  return value;
}

AnyCodable AnyCodable::fromJson(const json& value) {
  if (value.is_boolean()) return ofBool(value.get<bool>());
  if (value.is_number()) {
    // What integral refuses stays a double: 2.5, or 18446744073709551615, which rounds to 2^64.
    // Because 3.0 becomes an integer, ofDouble(3.0) does not keep its kind through toJson and
    // fromJson.
    if (auto number = integral(value)) return ofInt(*number);
    return ofDouble(value.get<double>());
  }
  if (value.is_string()) return ofString(value.get<std::string>());
  if (value.is_object()) {
    Dictionary members;
    for (const auto& [key, member] : value.items()) members.emplace(key, fromJson(member));
    return ofDictionary(std::move(members));
  }
  if (value.is_array()) {
    Array elements;
    elements.reserve(value.size());
    for (const json& element : value) elements.push_back(fromJson(element));
    return ofArray(std::move(elements));
  }
  return AnyCodable();
}

json AnyCodable::toJson() const {
  switch (kind_) {
    case Kind::string:
      return string_;
    case Kind::integer:
      return integer_;
    case Kind::number:
      return number_;
    case Kind::boolean:
      return boolean_;
    case Kind::dictionary: {
      json object = json::object();
      for (const auto& [key, member] : dictionary_) object[key] = member.toJson();
      return object;
    }
    case Kind::array: {
      json elements = json::array();
      for (const AnyCodable& element : array_) elements.push_back(element.toJson());
      return elements;
    }
    case Kind::null:
      break;
  }
  return nullptr;
}

std::string AnyCodable::asString() const {
  switch (kind_) {
    case Kind::string:
      return string_;
    case Kind::integer:
      return std::to_string(integer_);
    case Kind::number: {
      char buffer[64];
      // Without a precision, to_chars gives the shortest text that reads back as the same double.
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number_);
      std::string text(buffer, ec == std::errc() ? end : buffer);
      // Plain digits get ".0", so 2 becomes "2.0". An exponent as in "1e+30" is left alone, and
      // the "n" covers "inf" and "nan".
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return text;
    }
    case Kind::boolean:
      return boolean_ ? "True" : "False";
    case Kind::dictionary: {
      auto member = dictionary_.find("value");
      // Nested value objects unwrap by recursion: {"value": {"value": true}} gives "True".
      return member == dictionary_.end() ? std::string() : member->second.asString();
    }
    case Kind::array:
    case Kind::null:
      break;
  }
  return {};
}

json AXNode::toJson() const {
  json object = json::object();
  if (nodeId) object["nodeId"] = *nodeId;
  if (backendDOMNodeId) object["backendDOMNodeId"] = *backendDOMNodeId;
  if (role) object["role"] = valueJson(*role);
  if (name) object["name"] = valueJson(*name);
  if (description) object["description"] = valueJson(*description);
  if (value) object["value"] = valueJson(*value);
  if (properties) {
    json list = json::array();
    for (const Property& property : *properties)
      list.push_back({{"name", property.name}, {"value", valueJson(property.value)}});
    object["properties"] = std::move(list);
  }
  if (childIds) object["childIds"] = *childIds;
  if (ignored) object["ignored"] = *ignored;
  return object;
}

Result<std::vector<AXNode>> decodeAXNodes(const json& nodes) {
  if (!nodes.is_array()) return Error{"the node list is not an array"};
  std::vector<AXNode> decoded;
  decoded.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    auto node = readNode(nodes[i], "node " + std::to_string(i));
    if (!node) return Error{node.error()};
    decoded.push_back(std::move(*node));
  }
  return decoded;
}

}  // namespace vexa
