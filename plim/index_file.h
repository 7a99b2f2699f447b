#pragma once
// "code_index.bin": the index on disk, written whole and atomically, read
// defensively (every length is checked against what the file still holds).
#include <filesystem>
#include <string>

#include "base/result.h"
#include "plim/symbol.h"

namespace plim {

vexa::Result<PlimIndex> plimReadIndexFile(const std::filesystem::path& path);

// Through a fresh temporary file beside it and a rename: on failure the
// previous file stays in place and nothing is left behind.
vexa::Result<void> plimWriteIndexFile(const PlimIndex& index, const std::filesystem::path& path);

// The same write; then the index's vectors are left in the file written,
// as a read would leave them, and their copy in memory is freed.
vexa::Result<void> plimWriteIndexFileAndMap(PlimIndex& index, const std::filesystem::path& path);

}  // namespace plim
