/*
 * Plays a browser's DevTools endpoint over two pipes: a thread reads NUL-terminated JSON commands,
 * records them and has the handler reply through a PipePeer on the other pipe. The handler and the
 * record are shared with the test's thread under lock_. The thread runs until the command pipe has
 * no writer left, so the destructor closes its writing end before it joins.
 */
#include "browser/testing/fake_devtools_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

namespace vexa::testing {
namespace {

// Refers to the owner's descriptor instead of copying it, so close() leaves -1 in replies_[1] and
// the destructor does not close it twice.
class PipePeer : public FakeDevToolsServer::Peer {
 public:
  explicit PipePeer(int& fd) : fd_(fd) {}
  void sendText(const std::string& text) override { write(text + '\0'); }
  void sendBinary(const std::string& bytes) override { sendText(bytes); }
  void close(uint16_t) override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void write(const std::string& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  int& fd_;
};

}  // namespace

FakeDevToolsPipe::FakeDevToolsPipe() {
  ::pipe2(commands_, O_CLOEXEC);
  ::pipe2(replies_, O_CLOEXEC);
  handler_ = [](FakeDevToolsServer::Peer& peer, const json& command) { peer.reply(command["id"], json::object()); };
  thread_ = std::thread([this] { serve(); });
}

FakeDevToolsPipe::~FakeDevToolsPipe() {
  // The client has closed its writing end by now, or closing ours ends it.
  for (int* fd : {&commands_[1], &replies_[0]})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  thread_.join();
  for (int* fd : {&commands_[0], &replies_[1]})
    if (*fd >= 0) ::close(*fd);
}

// Hands the descriptor over to the caller; a second call answers -1.
int FakeDevToolsPipe::clientReadFd() { return std::exchange(replies_[0], -1); }

int FakeDevToolsPipe::clientWriteFd() { return std::exchange(commands_[1], -1); }

void FakeDevToolsPipe::setHandler(FakeDevToolsServer::Handler handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

std::vector<json> FakeDevToolsPipe::receivedCommands() {
  std::lock_guard guard(lock_);
  return received_;
}

void FakeDevToolsPipe::serve() {
  // A reply written after the client gave up and closed its end must fail
  // with EPIPE, as a real browser's would, rather than end the test process.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  PipePeer peer(replies_[1]);
  std::string pending;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(commands_[0], buffer, sizeof buffer)) > 0) {
    pending.append(buffer, static_cast<size_t>(got));
    // One read may bring several commands or part of one; an unfinished tail stays in pending.
    for (size_t nul; (nul = pending.find('\0')) != std::string::npos;) {
      json command = json::parse(pending.substr(0, nul), nullptr, false);
      pending.erase(0, nul + 1);
      FakeDevToolsServer::Handler handler;
      {
        std::lock_guard guard(lock_);
        received_.push_back(command);
        handler = handler_;
      }
      // Called on a copy and outside lock_, so a handler may itself call setHandler or
      // receivedCommands without deadlock.
      handler(peer, command);
    }
  }
}

}  // namespace vexa::testing
