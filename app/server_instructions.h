#pragma once
// The "instructions" of the initialize answer: the standing guidance of
// resources/server_instructions.txt, then the extensions configured at the
// moment of asking.
#include <string>

namespace vexa::ServerInstructions {

std::string text();

}  // namespace vexa::ServerInstructions
