#pragma once
// "code_index.cache" beside the index file: for each stored symbol, in the
// index's order, a hash of the text its vector was embedded from, under the
// identity of the model that embedded it. A job reuses a stored vector for
// any symbol whose text hashes alike under the same model, so re-indexing
// embeds only what is new or changed. The file only ever saves work: one
// that is absent, unreadable or about another index or model is ignored.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "plim/symbol.h"

namespace plim {

// 32 hex digits; empty for a symbol whose vector is not the model's (its
// embedding failed), which is never reused.
using EmbedKey = std::string;

EmbedKey plimEmbedKey(std::string_view embedText);

std::filesystem::path plimVectorCachePath(const std::filesystem::path& indexPath);

// The keys of `index`'s symbols, when the file was written for exactly this
// index (its fingerprint and symbol count) under `modelIdentity`.
std::optional<std::vector<EmbedKey>> plimReadVectorCache(const std::filesystem::path& path,
                                                         const std::string& modelIdentity, const PlimIndex& index);

// Atomically, readable by this user only.
vexa::Result<void> plimWriteVectorCache(const std::filesystem::path& path, const std::string& modelIdentity,
                                        const PlimIndex& index, const std::vector<EmbedKey>& keys);

}  // namespace plim
