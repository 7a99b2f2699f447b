#pragma once
// For tests: a raw loopback client that writes requests piece by piece and
// reads whatever the server answers, so framing can be checked byte by byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace vexa::testing {

class RawHttpClient {
 public:
  explicit RawHttpClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawHttpClient() { ::close(fd_); }
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool connected() const { return connected_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Sends each piece with a pause between, so the server sees separate reads.
  template <class Pieces>
  void sendPieces(const Pieces& pieces) {
    for (const auto& piece : pieces) {
      send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  void finishSending() { ::shutdown(fd_, SHUT_WR); }

  // Reads until the server closes or nothing arrives for `quiet`; closed()
  // tells which of the two ended the read.
  std::string readAll(std::chrono::milliseconds quiet = std::chrono::milliseconds(3000)) {
    std::string out;
    char buffer[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Reads until `marker` has arrived (or the time is up).
  std::string readUntil(std::string_view marker, std::chrono::milliseconds limit) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (out.find(marker) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Reads one answer, framed by its Content-Length, leaving what follows it
  // for the next call; without a length, until the server closes.
  std::string readAnswer(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto more = [&] {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[65536];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
      return true;
    };
    std::size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return std::exchange(pending_, {});
    std::string head = pending_.substr(0, headEnd);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = head.find("\r\ncontent-length:");
    if (at == std::string::npos) {
      while (more()) {
      }
      return std::exchange(pending_, {});
    }
    std::size_t size = headEnd + 4 + std::stoul(head.substr(at + 17));
    while (pending_.size() < size)
      if (!more()) return std::exchange(pending_, {});
    std::string answer = pending_.substr(0, size);
    pending_.erase(0, size);
    return answer;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string pending_;  // read past the last answer
};

}  // namespace vexa::testing
