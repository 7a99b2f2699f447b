#pragma once
// `qtts-cli inspect FILE`: what the engine's reader makes of a model file.
#include <ostream>
#include <string_view>

namespace qtts {

// The header, every metadata key with its kind and value, then one line per
// tensor; a file the reader refuses prints its error text and gives 1.
int inspectCommand(std::string_view path, std::ostream& out, std::ostream& err);

}  // namespace qtts
