#pragma once
// The answer of a call that failed, {"error": text}: the one shape every
// tool handler and internal action gives back.
#include <string>
#include <utility>

#include "base/json.h"

namespace vexa::base {

inline json error(std::string text) { return json{{"error", std::move(text)}}; }

}  // namespace vexa::base
