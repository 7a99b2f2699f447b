#pragma once
// What parseJson (json.h) refuses of outside text, and the one detail of a
// number it cannot keep.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::base {

// parseJson refuses arrays and objects nested deeper than this: deep enough
// for any message the system exchanges, shallow enough that the library's
// recursive copy, compare and write never exhaust a thread's stack. It also
// refuses numbers beyond a double's range.
inline constexpr std::size_t maxJsonDepth = 256;

// The text of a top-level member's number exactly as written, when a parsed
// value holds it as a double (integers past 64 bits among them); nothing for
// 64-bit integers, which a value holds exactly, and for other members.
std::optional<std::string> memberNumberText(std::string_view text, std::string_view key);

}  // namespace vexa::base
