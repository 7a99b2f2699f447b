#pragma once
// Files of resources/ compiled into the program.
#include <string_view>

namespace vexa::resources {

// The bytes of the file at this path under resources/; empty when there is none.
std::string_view resource(std::string_view name);

}  // namespace vexa::resources
