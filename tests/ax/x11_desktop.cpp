#include "x11_desktop.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vexa::testing {

using namespace std::chrono_literals;

X11Desktop::X11Desktop() {
  int number = 200 + static_cast<int>(getpid() % 600);
  display_ = ":" + std::to_string(number);
  if (const char* d = std::getenv("DISPLAY")) previousDisplay_ = d;

  auto server = base::Subprocess::start({"Xvfb", display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                        {.pipeStdin = false, .pipeStdout = false});
  if (!server) return;
  server_.emplace(std::move(*server));
  auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
  for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
  if (!std::filesystem::exists(socket)) return;
  ::setenv("DISPLAY", display_.c_str(), 1);

  auto wm = base::Subprocess::start({"openbox"}, {.pipeStdin = false, .pipeStdout = false});
  if (!wm) return;
  windowManager_.emplace(std::move(*wm));
  std::this_thread::sleep_for(500ms);  // openbox takes over the root window
  ready_ = true;
}

X11Desktop::~X11Desktop() {
  if (windowManager_) windowManager_->terminate();
  if (server_) server_->terminate();
  if (previousDisplay_)
    ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

std::optional<std::string> readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

}  // namespace vexa::testing
