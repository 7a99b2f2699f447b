#pragma once
// The tools that every tool filter keeps listed.
#include <set>
#include <string>

namespace vexa {

const std::set<std::string>& coreToolNames();

}  // namespace vexa
