/*
 * Serves scripted HTTP over raw sockets, with one thread accepting connections and one worker per
 * connection that reads a single request. A POST is answered by the handler and then recorded; a
 * GET gets only event-stream headers, and its socket stays in streams_ for the test to drive.
 * mutex_ guards what the test and these threads share, and changed_ wakes waiters when a request
 * is recorded. Teardown stops accepting, joins the workers, then closes the descriptors.
 */
#include "stub_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/text.h"

namespace vexa::testing {
namespace {

// A send may take only part of the bytes, so the loop continues from there. MSG_NOSIGNAL turns a
// vanished peer into false instead of a SIGPIPE.
bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

StubServer::StubServer(int port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("stub server cannot listen on port " + std::to_string(port));
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  handler_ = [](const StubRequest&) { return response(200, "{}"); };
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

StubServer::~StubServer() {
  stop();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  // Joined without the lock, because a worker takes mutex_ to record its request and could
  // otherwise never finish.
  for (auto& w : workers) w.join();
  for (int fd : openFds_) ::close(fd);
}

void StubServer::setPostHandler(PostHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void StubServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Shutdown wakes workers blocked in recv but leaves the descriptors open, so no number is
    // reused while a worker still holds it.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  if (acceptThread_.joinable()) acceptThread_.join();
}

void StubServer::acceptLoop() {
  while (true) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    // stop() has already gone through openFds_ by now, so a connection accepted this late has to
    // be closed here.
    if (stopped_) {
      ::close(fd);
      return;
    }
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void StubServer::serve(int fd) {
  std::string data;
  char buffer[8192];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }
  StubRequest request;
  request.receivedAt = std::chrono::steady_clock::now();
  std::string head = data.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  request.method = requestLine.substr(0, requestLine.find(' '));
  size_t pathStart = requestLine.find(' ') + 1;
  request.path = requestLine.substr(pathStart, requestLine.find(' ', pathStart) - pathStart);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers[vexa::base::asciiLower(line.substr(0, colon))] = value;
  }
  size_t length = request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
  // The reads for the head may have taken in the start of the body; only the rest, up to
  // Content-Length, is still to come.
  request.body = data.substr(headEnd + 4);
  while (request.body.size() < length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.body.append(buffer, static_cast<size_t>(n));
  }

  if (request.method == "GET") {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n\r\n");
    // Request and stream are added under one lock, so a test that waited for the GET to be
    // recorded finds its stream there.
    std::lock_guard lock(mutex_);
    request.answeredAt = std::chrono::steady_clock::now();
    requests_.push_back(std::move(request));
    streams_.push_back(fd);
    changed_.notify_all();
    return;  // the test writes to and closes the stream
  }
  PostHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handler runs without the lock: it may wait, or use methods that take
    // mutex_, without a deadlock.
    handler = handler_;
  }
  std::string answer = handler(request);
  if (!answer.empty()) sendAll(fd, answer);
  ::shutdown(fd, SHUT_WR);
  request.answeredAt = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    // Recorded only after the answer was sent, so waitForRequests() does not count a POST whose
    // handler is still running.
    requests_.push_back(std::move(request));
    changed_.notify_all();
  }
  // Let the client read the answer before the socket goes.
  ::recv(fd, buffer, sizeof buffer, 0);
}

std::vector<StubRequest> StubServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool StubServer::waitForRequests(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

size_t StubServer::streamCount() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void StubServer::writeToStream(size_t index, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  sendAll(streams_.at(index), bytes);
}

void StubServer::closeStream(size_t index) {
  std::lock_guard lock(mutex_);
  ::shutdown(streams_.at(index), SHUT_RDWR);
}

// Linger with a zero timeout makes close send a reset. The descriptor leaves openFds_ because the
// system may reuse its number, while the -1 left in streams_ keeps the indexes of later streams
// unchanged.
void StubServer::resetStream(size_t index) {
  std::lock_guard lock(mutex_);
  linger hard{1, 0};
  ::setsockopt(streams_.at(index), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::shutdown(streams_.at(index), SHUT_RD);
  ::close(streams_.at(index));
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), streams_.at(index)), openFds_.end());
  streams_.at(index) = -1;
}

// Polls in slices of 50 ms and discards whatever the client sends. An orderly end (0) and an error
// such as a reset both count as closed; a stream already reset is -1, which poll ignores, so the
// answer is false.
bool StubServer::waitForStreamClosedByPeer(size_t index, std::chrono::milliseconds limit) {
  int fd;
  {
    std::lock_guard lock(mutex_);
    fd = streams_.at(index);
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
  }
  return false;
}

// A 204 carries neither body nor Content-Length, so a body passed with it is dropped.
// response(200, "{}") gives the status line, Content-Length: 2, Connection: close, a blank line
// and {}.
std::string StubServer::response(int status, const std::string& body,
                                 const std::map<std::string, std::string>& headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " Stub\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  if (status != 204) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  if (status != 204) text += body;
  return text;
}

int StubServer::unusedPort() {
  StubServer probe;
  int port = probe.port();
  return port;
}

}  // namespace vexa::testing
