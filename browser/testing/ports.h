#pragma once
// Loopback ports for tests that need several in a row.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <vector>

namespace vexa::testing {

// A base port whose next `count` ports were all free a moment ago, below the
// range the kernel hands out to port-0 listeners and outgoing connections, so
// no browser or client started meanwhile can take them.
inline uint16_t freePortRange(int count) {
  int ephemeralLow = 32768, ephemeralHigh = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow >> ephemeralHigh;
  bool below = ephemeralLow - count > 10000;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(below ? 10000 : ephemeralHigh + 1, below ? ephemeralLow - count : 65535 - count);
  while (true) {
    int base = pick(random);
    std::vector<int> bound;
    for (int i = 0; i < count; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(base + i));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        break;
      }
      bound.push_back(fd);
    }
    bool all = static_cast<int>(bound.size()) == count;
    for (int fd : bound) ::close(fd);
    if (all) return static_cast<uint16_t>(base);
  }
}

// A plain TCP listener that accepts and never speaks.
class PlainListener {
 public:
  explicit PlainListener(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
  }
  ~PlainListener() { ::close(fd_); }
  PlainListener(const PlainListener&) = delete;
  PlainListener& operator=(const PlainListener&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace vexa::testing
