#pragma once
// The bridge's two writers. Standard output carries only protocol lines, so
// every line there goes through one lock; diagnostics go to standard error.
#include <string_view>

namespace vexa::bridge {

// Writes the text and a line feed in one write, under the stdout lock.
void writeStdoutLine(std::string_view text);

// Writes "[vexa-bridge] " + message + a line feed to standard error in one write.
void logBridgeMessage(std::string_view message);

}  // namespace vexa::bridge
