/*
 * Launches an installed Chromium with DevTools enabled and waits until it lists a target, so that
 * a caller gets a browser it can connect to. The WebSocket addresses are not stored: each call
 * asks the browser again over HTTP on the port found at start-up. The object owns the process, and
 * the profile folder too if it made one, and its destructor ends the first before deleting the
 * second.
 */
#include "browser/testing/headless_chromium.h"

#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/file_util.h"
#include "base/http_client.h"
#include "base/json.h"

namespace vexa::testing {
namespace {

// Gives nothing when the request fails or the status is not 200, which the start-up loop takes as
// "not ready yet".
std::optional<json> getJson(uint16_t port, const std::string& path) {
  base::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  request.timeout = std::chrono::seconds(5);
  auto response = base::httpRequest(request);
  if (!response || response->status != 200) return std::nullopt;
  return base::parseJson(response->body);
}

}  // namespace

Result<HeadlessChromium> HeadlessChromium::start(const Options& options) {
  auto program = base::findExecutable("chromium");
  if (!program) program = base::findExecutable("google-chrome");
  if (!program) return Error{"no Chromium on PATH"};
  // Created before anything can fail, so that each later error return cleans up the folder and
  // process through the destructor.
  HeadlessChromium browser;
  std::filesystem::path profile;
  if (options.userDataDir) {
    profile = *options.userDataDir;
    std::filesystem::create_directories(profile);
  } else {
    auto dir = base::makeTempDir("vexa-chromium-");
    if (!dir) return Error{dir.error()};
    // Only a folder made here is marked as owned; one given by the caller is left in place
    // afterwards.
    profile = browser.ownedProfile_ = *dir;
  }
  std::vector<std::string> argv = {program->string(),
                                    "--headless=new",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--no-default-browser-check",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--disable-extensions",
                                    "--remote-debugging-port=" + std::to_string(options.port),
                                    "--user-data-dir=" + profile.string()};
  // Chromium refuses to run as root with its sandbox on.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
  argv.push_back("about:blank");
  base::Subprocess::Options spawn;
  spawn.pipeStdin = spawn.pipeStdout = false;
  auto process = base::Subprocess::start(argv, spawn);
  if (!process) return Error{process.error()};
  browser.process_.emplace(std::move(*process));

  // The browser writes the port it picked into the profile once DevTools
  // listens; a port given is not written there. The bound is for a browser
  // that never comes up: on a loaded machine one takes half a minute.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked on each round, so a browser that dies early is reported at once and not after the
    // full wait.
    if (browser.process_->poll()) return Error{"Chromium exited during start-up"};
    std::ifstream active(profile / "DevToolsActivePort");
    int port = options.port;
    // A file that is missing or still empty leaves port at 0, and the loop tries again 100 ms
    // later.
    if (port > 0 || (active >> port && port > 0)) {
      browser.port_ = static_cast<uint16_t>(port);
      auto targets = getJson(browser.port_, "/json");
      // An open port is not enough: the list must hold a target. Returning moves the browser out,
      // which leaves this local with no process or folder to clean up.
      if (targets && targets->is_array() && !targets->empty()) return browser;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Error{"Chromium's DevTools port did not come up"};
}

HeadlessChromium::~HeadlessChromium() {
  // Ended first, as a running browser would go on writing into the folder being removed.
  if (process_) process_->terminate(std::chrono::milliseconds(3000));
  if (!ownedProfile_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ownedProfile_, ec);
  }
}

std::string HeadlessChromium::pageWebSocketURL() const {
  // Takes the first target of type "page", skipping others such as workers; with no answer or no
  // page the result is empty.
  if (auto targets = getJson(port_, "/json"); targets && targets->is_array())
    for (const auto& t : *targets)
      if (t.value("type", "") == "page") return t.value("webSocketDebuggerUrl", "");
  return "";
}

std::string HeadlessChromium::browserWebSocketURL() const {
  auto version = getJson(port_, "/json/version");
  return version ? version->value("webSocketDebuggerUrl", "") : "";
}

}  // namespace vexa::testing
