#pragma once
// Files of resources/ compiled into the program.
#include <string_view>
#include <vector>

namespace vexa::resources {

// The bytes of the file at this path under resources/; empty when there is none.
std::string_view resource(std::string_view name);

// The paths of every embedded file, in the order the build listed them.
std::vector<std::string_view> resourceNames();

}  // namespace vexa::resources
