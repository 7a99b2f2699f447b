#pragma once
// `qtts-cli kernels [NAME…]`: each kernel once through the compute layer at
// this processor's best level and once at the scalar reference, on random
// inputs of odd sizes.
#include <ostream>
#include <span>
#include <string>

namespace qtts {

// One line per kernel, "<name> ok" or "<name> differs <largest error>", in
// catalogue order when no name is given; 1 when any differs or a name is
// unknown ("function not found: <name>" on err).
int kernelsCommand(std::span<const std::string> names, std::ostream& out, std::ostream& err);

}  // namespace qtts
