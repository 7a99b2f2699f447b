#pragma once
// The scripted DevTools endpoint of FakeDevToolsServer behind a browser's
// pipe pair instead of a WebSocket: commands and replies as NUL-separated
// JSON, the same handlers.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/testing/fake_devtools_server.h"

namespace vexa::testing {

class FakeDevToolsPipe {
 public:
  FakeDevToolsPipe();
  ~FakeDevToolsPipe();

  // The client's ends, for CDPClient::connectPipe; each is handed out once.
  int clientReadFd();
  int clientWriteFd();
  void setHandler(FakeDevToolsServer::Handler handler);
  std::vector<json> receivedCommands();

 private:
  void serve();

  int commands_[2] = {-1, -1};  // the client writes [1], the fake reads [0]
  int replies_[2] = {-1, -1};   // the fake writes [1], the client reads [0]
  std::thread thread_;
  std::mutex lock_;
  FakeDevToolsServer::Handler handler_;  // guarded by lock_
  std::vector<json> received_;           // guarded by lock_
};

}  // namespace vexa::testing
