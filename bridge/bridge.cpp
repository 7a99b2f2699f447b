/*
 * Carries the bridge from start-up to the end of standard input. It reads the configuration,
 * starts the watchdog, gets the server answering, then cuts the input into lines and forwards them
 * one after another on the calling thread. The configuration and the handshake live in this one
 * call, while the session and the event stream belong to the caller's objects.
 */
#include "bridge/bridge.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "base/text.h"
#include "base/utf8.h"
#include "bridge/app_launcher.h"
#include "bridge/bridge_config.h"
#include "bridge/bridge_output.h"
#include "bridge/bridge_state.h"
#include "bridge/client_handshake.h"
#include "bridge/event_stream.h"
#include "bridge/line_splitter.h"
#include "bridge/request_forwarder.h"

namespace vexa::bridge {
namespace {

constexpr int kInvalidRequest = -32600;

// All bytes standard input has for us now; empty at its end.
std::string readAvailableInput() {
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than an interruption also comes back empty, so the input loop treats it
    // as the end of input.
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
  }
}

void startWatchdog(const BridgeConfig& config, pid_t parent) {
  // The thread is detached and may outlive the caller's frame, so it holds copies. A token picked
  // up later does not reach it, and it needs only the port.
  std::thread watchdog([config, parent] {
    ::pthread_setname_np(::pthread_self(), "vexa-bridge-wat");  // 15 characters at most
    runWatchdog(config, parent);
  });
  watchdog.detach();
}

}  // namespace

void runBridge(BridgeState& state, SSEDelegate& events) {
  // Taken before the launch, which can last seconds. If it were read later, a client that died
  // meanwhile would already be replaced by the adopting process, and the watchdog would see no
  // change.
  pid_t parent = ::getppid();
  BridgeConfig config = readBridgeConfig();
  bool tokenMissing = config.token.empty();
  if (tokenMissing) logBridgeMessage("WARN: no token in ~/.vexa/config.json; continuing anyway");
  startWatchdog(config, parent);
  // A vexa started for the first time writes its token before it answers;
  // without it every request the bridge forwards would be refused.
  if (ensureAppRunning(config.port) && tokenMissing) {
    BridgeConfig written = readBridgeConfig();
    // Only the token is taken over, and only for the port already in use. If the file now says
    // 20001 while the bridge talks to 19820, the new token is meant for a different address.
    if (written.port == config.port) config.token = written.token;
  }

  LineSplitter lines;
  ClientHandshake handshake;
  while (true) {
    std::string bytes = readAvailableInput();
    if (bytes.empty()) break;
    lines.feed(
        bytes,
        [&](std::string_view raw) {
          if (!base::isValidUtf8(raw)) return;
          std::string_view line = base::trimmed(raw);
          if (line.empty()) return;
          std::string request(line);
          forwardLine(request, config, handshake, state, events);
          // Noted after forwarding, so that while a new "initialize" is being forwarded the
          // handshake still holds the previous opening.
          handshake.noteForwarded(request);
        },
        [](const std::optional<json>& id) {
          // Without an id there is no request to answer, so the overlong line is dropped without a
          // reply.
          if (id)
            writeJSONRPCError(*id, kInvalidRequest,
                              "Vexa bridge: request line longer than " +
                                  std::to_string(LineSplitter::maxLineBytes) + " bytes");
        });
  }
  // This only sets the stream's cancel flag; its thread is detached and nothing here waits for it.
  state.cancelSSETask();
}

}  // namespace vexa::bridge
