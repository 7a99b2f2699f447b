#pragma once

namespace vexa::bridge {

// Start-up and the input loop; returns at the end of standard input.
void runBridge();

}  // namespace vexa::bridge
