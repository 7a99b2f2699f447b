#pragma once
// A scripted MCP endpoint on 127.0.0.1 for the bridge's tests: it records
// every request, answers POSTs from a handler and keeps GETs open as event
// streams the test writes to.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace vexa::testing {

struct StubRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::chrono::steady_clock::time_point receivedAt;
  std::chrono::steady_clock::time_point answeredAt;
};

class StubServer {
 public:
  // The raw HTTP response written to a POST before the connection closes; an
  // empty text closes it without an answer.
  using PostHandler = std::function<std::string(const StubRequest&)>;

  // Port 0 picks a free one.
  explicit StubServer(int port = 0);
  ~StubServer();

  int port() const { return port_; }
  void setPostHandler(PostHandler handler);
  // Closes the listener and every open connection.
  void stop();

  std::vector<StubRequest> requests();
  // Waits until at least n requests have arrived.
  bool waitForRequests(size_t n, std::chrono::milliseconds limit);

  // Event streams in the order they were opened.
  size_t streamCount();
  void writeToStream(size_t index, const std::string& bytes);
  void closeStream(size_t index);
  // Ends the stream with a reset instead of an orderly close.
  void resetStream(size_t index);
  // Whether the bridge closed stream index within the limit.
  bool waitForStreamClosedByPeer(size_t index, std::chrono::milliseconds limit);

  static std::string response(int status, const std::string& body,
                              const std::map<std::string, std::string>& headers = {});
  // A port where nothing listens at the moment of the call.
  static int unusedPort();

 private:
  void acceptLoop();
  void serve(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  PostHandler handler_;                 // guarded by mutex_
  std::vector<StubRequest> requests_;   // guarded by mutex_
  std::vector<int> streams_;            // guarded by mutex_
  std::vector<int> openFds_;            // guarded by mutex_
  std::vector<std::thread> workers_;    // guarded by mutex_
  bool stopped_ = false;                // guarded by mutex_
};

}  // namespace vexa::testing
