#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::base {

std::string sha256Hex(std::string_view bytes);
std::string sha1Hex(std::string_view bytes);

// A SHA-256 fed in pieces, for inputs too large to hold at once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // Lower-case hex; the hasher is spent afterwards.
  std::string finishHex();

 private:
  void* context_;
};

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
