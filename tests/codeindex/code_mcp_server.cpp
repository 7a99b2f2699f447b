// The MCP endpoint with the code index behind it and a stand-in embedder
// (real weights are the user's):
//   code_mcp_server <token> <log file>
// prints "port <n>" once listening and runs until its standard input closes.
#include <iostream>
#include <string>

#include "app/mcp_server.h"
#include "base/log.h"
#include "plim/test_embedder.h"
#include "tests/support/serve_until_stdin_closes.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: code_mcp_server <token> <log file>\n";
    return 2;
  }
  vexa::Log::setLogFilePathForTesting(argv[2]);
  plim::testing::ScopedStubEmbedder embedder;

  return vexa::testing::serveUntilStdinCloses(argv[1]);
}
