#pragma once
// A copy of each filtered scan's elements for inspection: one JSON Lines
// file per page in the "vexa" folder of the private temporary folder,
// replaced by the next scan of a page with the same file name. Nothing reads
// it back, and no failure to write it is reported.
#include <filesystem>
#include <optional>

#include "base/json.h"

namespace vexa::ResponseFilter {

// The file written, or nothing when the list was empty or the write failed.
std::optional<std::filesystem::path> writeScanDump(const json& elements, const json& response);

}  // namespace vexa::ResponseFilter
