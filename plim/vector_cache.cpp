/*
 * Stores one key for each index symbol in a binary file: magic, model identity, index fingerprint,
 * symbol count, then the keys as fixed-width records in symbol order. The reader checks every
 * header field before it takes a key and answers any mismatch with nullopt, so the layouts in the
 * reader and the writer must change together.
 */
#include "plim/vector_cache.h"

#include <cstring>

#include "base/crypto.h"
#include "base/file_util.h"

namespace plim {
namespace {

constexpr char kMagic[8] = {'P', 'L', 'I', 'M', 'K', 'E', 'Y', '1'};
constexpr size_t kKeyLength = 32;
constexpr size_t kIdentityLength = 64;

// The bytes go out in the machine's own order, and getU64 reads them back the same way.
void putU64(std::string& out, uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

// The caller must have checked that eight bytes exist at this offset.
uint64_t getU64(const std::string& in, size_t at) {
  uint64_t value;
  std::memcpy(&value, in.data() + at, sizeof value);
  return value;
}

}  // namespace

EmbedKey plimEmbedKey(std::string_view embedText) {
  return vexa::base::sha256Hex(embedText).substr(0, kKeyLength);
}

std::filesystem::path plimVectorCachePath(const std::filesystem::path& indexPath) {
  return std::filesystem::path(indexPath).replace_extension(".cache");
}

std::optional<std::vector<EmbedKey>> plimReadVectorCache(const std::filesystem::path& path,
                                                         const std::string& modelIdentity, const PlimIndex& index) {
  if (modelIdentity.size() != kIdentityLength) return std::nullopt;
  auto bytes = vexa::base::readFile(path);
  // 8 + 64 + 16 = 88 bytes, which must be present before the fields are read.
  constexpr size_t kHeader = sizeof kMagic + kIdentityLength + 2 * sizeof(uint64_t);
  if (!bytes || bytes->size() < kHeader || std::memcmp(bytes->data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (bytes->compare(sizeof kMagic, kIdentityLength, modelIdentity) != 0) return std::nullopt;
  uint64_t fingerprint = getU64(*bytes, sizeof kMagic + kIdentityLength);
  uint64_t count = getU64(*bytes, sizeof kMagic + kIdentityLength + sizeof(uint64_t));
  // The count is checked before it sizes the vector. Two symbols need 88 + 2 * 32 = 152 bytes
  // exactly.
  if (fingerprint != index.fingerprint || count != index.symbols.size() ||
      (bytes->size() - kHeader) / kKeyLength != count || (bytes->size() - kHeader) % kKeyLength != 0)
    return std::nullopt;
  std::vector<EmbedKey> keys(count);
  static const std::string kNone(kKeyLength, '\0');
  for (size_t i = 0; i < count; ++i) {
    std::string key = bytes->substr(kHeader + i * kKeyLength, kKeyLength);
    // A filler record leaves the symbol's key empty.
    if (key != kNone) keys[i] = std::move(key);
  }
  return keys;
}

vexa::Result<void> plimWriteVectorCache(const std::filesystem::path& path, const std::string& modelIdentity,
                                        const PlimIndex& index, const std::vector<EmbedKey>& keys) {
  if (modelIdentity.size() != kIdentityLength || keys.size() != index.symbols.size())
    return vexa::Error{"vector cache: keys do not describe the index"};
  std::string out(kMagic, sizeof kMagic);
  out.reserve(out.size() + kIdentityLength + 16 + keys.size() * kKeyLength);
  out += modelIdentity;
  putU64(out, index.fingerprint);
  putU64(out, keys.size());
  // A key of any other length becomes a filler of full width, so that key i stays at 88 + 32 * i.
  for (const auto& key : keys) out += key.size() == kKeyLength ? key : std::string(kKeyLength, '\0');
  return vexa::base::writeFileAtomically(path, out, 0600);
}

}  // namespace plim
