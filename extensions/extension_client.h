#pragma once
// One extension's child process and the MCP client that talks to it over
// the child's standard input and output.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "base/semaphore.h"
#include "extensions/extension_manifest.h"
#include "extensions/frame_reader.h"

namespace vexa {

struct ExtensionTimeouts {
  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  std::chrono::milliseconds call{std::chrono::seconds(60)};
};

class ExtensionClient : public std::enable_shared_from_this<ExtensionClient> {
 public:
  using Timeouts = ExtensionTimeouts;

  static std::shared_ptr<ExtensionClient> create(ExtensionManifest manifest, Timeouts timeouts = {});
  ~ExtensionClient();

  const ExtensionManifest& manifest() const { return manifest_; }

  // Launches the child and performs the handshake; the tools in the child's
  // order, or none after any failure (logged, the child terminated).
  std::vector<ImportedTool> start();

  // Nothing when the tool object is rejected.
  std::optional<ImportedTool> importTool(const json& tool) const;

  // {"__mcp_result__": result} or {"error": text}; never throws.
  json callTool(const std::string& upstreamName, const json& arguments);

  // Ends the child and wakes every waiting request.
  void stop();

 private:
  struct Pending {
    base::Semaphore semaphore;
    std::optional<json> response;  // guarded by the client's lock_
  };

  ExtensionClient(ExtensionManifest manifest, Timeouts timeouts);

  std::optional<std::string> launch();
  std::optional<json> request(const std::string& method, const json& params,
                              std::chrono::milliseconds timeout);
  void notify(const std::string& method, const json& params);
  // Gives up at the time-out; a message cut short closes the child's input.
  bool writeMessage(const json& message, std::chrono::milliseconds timeout);
  static void relay(std::weak_ptr<ExtensionClient> weak, std::string id, int outFd, int errFd,
                    int pidFd);
  void outputEnded();
  void consumeOutput(std::string_view bytes);
  void handleBody(const std::string& body);
  void logExit();

  const ExtensionManifest manifest_;
  const Timeouts timeouts_;

  std::mutex writeLock_;  // keeps the frames of concurrent senders whole
  std::mutex lock_;
  std::optional<base::Subprocess> process_;  // guarded by lock_
  bool running_ = false;                     // guarded by lock_: launched and not stopped
  int stdinFd_ = -1;                         // guarded by lock_
  bool outputEnded_ = false;                 // guarded by lock_: no answer can come any more
  FrameReader reader_;                       // guarded by lock_
  int64_t nextRequestId_ = 1;                // guarded by lock_
  std::map<std::string, std::shared_ptr<Pending>> pending_;  // guarded by lock_
};

}  // namespace vexa
