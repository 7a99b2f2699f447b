#pragma once
// "code_index.bin": the index on disk, written whole and atomically, read
// defensively (every length is checked against what the file still holds).
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "plim/symbol.h"

namespace plim {

std::filesystem::path plimIndexPath();

vexa::Result<PlimIndex> plimReadIndexFile(const std::filesystem::path& path);

// Silent on failure: the previous file stays in place.
void plimWriteIndexFile(const PlimIndex& index);
vexa::Result<void> plimWriteIndexFileTo(const PlimIndex& index, const std::filesystem::path& path);

// The symbols text of the file: a compact JSON array.
std::string plimSymbolsJson(const std::vector<Symbol>& symbols);
vexa::Result<std::vector<Symbol>> plimParseSymbolsJson(std::string_view text);

}  // namespace plim
