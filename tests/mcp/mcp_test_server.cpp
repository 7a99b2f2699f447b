// The MCP endpoint alone, on a free loopback port, for clients under test:
//   mcp_test_server <token> <log file>
// prints "port <n>" once listening and runs until its standard input closes.
// The tool "notify_list_changed" drops the tool filter, which tells every
// open event stream that the list changed; "echo" answers its arguments, for
// load tests; other tools go to the dispatcher.
#include <iostream>
#include <string>

#include "app/mcp_server.h"
#include "app/tool_router.h"
#include "base/log.h"
#include "tests/support/serve_until_stdin_closes.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: mcp_test_server <token> <log file>\n";
    return 2;
  }
  vexa::Log::setLogFilePathForTesting(argv[2]);
  vexa::ToolRouter router(vexa::liveToolServices(),
                          [](vexa::ToolRouter& self, const std::string& name, const vexa::json& arguments) {
                            if (name == "echo") return vexa::json{{"echo", arguments}};
                            if (name == "notify_list_changed") {
                              self.session().setActiveToolFilter(std::nullopt);
                              return vexa::json{{"status", "ok"}};
                            }
                            return self.dispatch(name, arguments);
                          });
  return vexa::testing::serveUntilStdinCloses(argv[1], router);
}
