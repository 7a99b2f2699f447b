#pragma once
// JSON texts as the system writes them: keys sorted, every "/" inside a
// string escaped as "\/", UTF-8 otherwise unescaped.
#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>

namespace vexa {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
}  // namespace vexa

namespace vexa::base {

// Compact text, or nothing when the value cannot be written as JSON
// (a non-finite number, a text that is not UTF-8).
std::optional<std::string> writeJson(const json& value);
std::optional<std::string> writeJson(const ordered_json& value);

// Pretty-printed with two-space indent, as files meant for people are written.
std::optional<std::string> writeJsonPretty(const json& value);

// A member of an object when it has that type; nothing for another type,
// a missing key or a value that is no object.
std::optional<std::string> textField(const json& object, std::string_view key);
std::optional<int64_t> integerField(const json& object, std::string_view key);
const json* objectField(const json& object, std::string_view key);

// A single-precision value as the JSON number of its shortest decimal text,
// so 0.9f is written 0.9, not 0.8999999761581421, and reads back as 0.9f.
double readableNumber(float value);

// Parses text; nothing on malformed input.
std::optional<json> parseJson(std::string_view text);

}  // namespace vexa::base
