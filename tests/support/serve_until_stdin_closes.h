#pragma once
// The test servers' common life: listen on a free loopback port, say which
// on stdout, and serve until the test closes our standard input.
#include <iostream>
#include <string>

#include "app/mcp_server.h"
#include "app/tool_router.h"
#include "base/log.h"

namespace vexa::testing {

// The router the server answers with: the running server's by default.
inline int serveUntilStdinCloses(const std::string& token, ToolRouter& router = ToolRouter::shared()) {
  McpServer server(0, token, router);
  server.start();
  if (server.boundPort() == 0) return 1;
  std::cout << "port " << server.boundPort() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  Log::flush();
  return 0;
}

}  // namespace vexa::testing
