#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::base {

std::string sha256Hex(std::string_view bytes);
std::string sha1Hex(std::string_view bytes);

// `count` bytes from OpenSSL's generator.
std::string randomBytes(size_t count);

// A random (version 4) UUID in the canonical upper-case form with dashes.
std::string uuidString();

// Constant-time comparison, for secrets.
bool constantTimeEquals(std::string_view a, std::string_view b);

std::string base64Encode(std::string_view bytes);
std::string base64Decode(std::string_view text);
// Standard alphabet with padding and nothing else: a line break, a blank or
// any other character outside the alphabet fails the whole text.
std::optional<std::string> base64DecodeStrict(std::string_view text);

}  // namespace vexa::base
