#pragma once
// Rules over the entries of a tool result.
#include <string>

#include "base/json.h"

namespace vexa::tools {

// Whether an entry of an error result is more than the error itself.
bool isNonErrorEntry(const std::string& key, const json& value);

// Merging one result into another: on a key both hold, the incoming value wins.
json mergeKeepingNew(const json& kept, const json& incoming);

}  // namespace vexa::tools
