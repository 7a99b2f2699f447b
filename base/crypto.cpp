/*
 * Wraps OpenSSL for hashing, random bytes, UUIDs, comparison and base64, with std::string holding
 * binary data as well as text. Both the one-shot digests and the piecewise Sha256 end in hexOf,
 * and uuidString draws on randomBytes. A Sha256 takes its pieces in order and is finished once.
 * The two base64 readers differ in what they accept and in how they report a malformed text.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace vexa::base {
namespace {

// High nibble first, so the byte 0xaf gives "af".
std::string hexOf(const unsigned char* out, unsigned int len) {
  static const char* hex = "0123456789abcdef";
  std::string text;
  text.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    text += hex[out[i] >> 4];
    text += hex[out[i] & 15];
  }
  return text;
}

std::string digestHex(const EVP_MD* md, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr);
  return hexOf(out.data(), len);
}

}  // namespace

// The context is owned through a void pointer, which keeps OpenSSL's types out of the header; the
// destructor frees it.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), out.data(), &len);
  return hexOf(out.data(), len);
}

std::string sha256Hex(std::string_view bytes) { return digestHex(EVP_sha256(), bytes); }
std::string sha1Hex(std::string_view bytes) { return digestHex(EVP_sha1(), bytes); }

std::string randomBytes(size_t count) {
  std::string bytes(count, '\0');
  // Throws when the generator fails, rather than hand back the zero-filled buffer.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("no random bytes");
  return bytes;
}

std::string uuidString() {
  std::array<unsigned char, 16> b{};
  auto random = randomBytes(b.size());
  std::copy(random.begin(), random.end(), b.begin());
  // The top four bits of byte 6 become the version (0xAB turns into 0x4B) and the top two of byte
  // 8 the variant (0xFF turns into 0xBF).
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  // Room for 32 digits, 4 dashes and the terminating NUL.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal lengths, so a difference in length is answered at once.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64Encode(std::string_view bytes) {
  // Four characters for every three bytes begun: 5 bytes give 4 * (7 / 3) = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Blanks and line breaks are skipped. An empty result stands for a malformed text as well as for
// an empty one.
std::string base64Decode(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  if (clean.size() % 4 != 0) return {};
  std::string out(3 * clean.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as zero bytes: "aGVsbG8=" yields 6, and taking off one '='
  // leaves 5.
  size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') ++pad;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // Checked beforehand because EVP_DecodeBlock trims blanks at the ends and takes an inner '=' as
  // zero bits.
  for (size_t i = 0; i < text.size() - pad; ++i) {
    char c = text[i];
    bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!inAlphabet) return std::nullopt;
  }
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace vexa::base
