#pragma once
// One browser session: Vexa's hold on its automation Chromium or on one
// Electron application, and the state the session's operations share.
//
// Fields marked "tool threads" are written by the operations that tool
// requests run, without a lock; the others name the lock that guards them.
// Event handlers run on the connection's delivery thread and touch only
// locked fields.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/serial_queue.h"
#include "browser/cdp_chrome_launcher.h"
#include "browser/cdp_client.h"

namespace vexa {

class CDPBridge {
 public:
  struct Role {
    // The bundle id of the Electron application; none for the automation browser.
    std::optional<std::string> electronBundleID;
    bool isChrome() const { return !electronBundleID; }
    static Role chrome() { return {}; }
    static Role electron(std::string bundleID) { return {std::move(bundleID)}; }
  };

  struct PageTool {
    int elementId = 0;
    std::string action;
    std::string label;
  };

  using Clock = std::chrono::system_clock;
  static constexpr uint16_t kChromePort = 9222;

  CDPBridge(Role role, uint16_t defaultPort);
  CDPBridge(const CDPBridge&) = delete;
  CDPBridge& operator=(const CDPBridge&) = delete;

  // The automation browser's session, made on first use; making it starts
  // nothing.
  static std::shared_ptr<CDPBridge> shared();
  // The active Electron application's session, else the shared one.
  static std::shared_ptr<CDPBridge> current();
  // The session an agent's application hint names.
  static std::shared_ptr<CDPBridge> forApp(const std::string& hint);
  static const std::string& worldName();

  bool isRunning();
  // Attached to a tab that "/json" still lists.
  bool isConnected();
  uint16_t port();
  std::optional<pid_t> chromePid();
  static bool targetExists(const std::string& targetId, uint16_t port);

  const Role role;
  const uint16_t defaultPort;
  CDPChromeLauncher launcher;

  // tool threads
  std::shared_ptr<CDPClient> client;
  std::vector<json> elements;
  std::vector<json> containers;
  std::string pageUrl;
  std::string pageTitle;
  std::map<std::string, PageTool> toolMap;
  std::string poolFingerprint;
  std::optional<std::string> electronBundleID;
  std::set<std::string> ownedTargetIds;
  std::optional<std::string> currentTargetId;
  bool userActivityPrimed = false;
  bool emulationActive = false;
  std::optional<std::filesystem::path> downloadsDir;

  std::mutex contextLock;
  std::map<std::string, int64_t> isolatedContextIds;  // frame id -> context; guarded by contextLock
  std::optional<std::string> mainFrameId;             // guarded by contextLock

  std::mutex lifecycleLock;  // guards the eight fields below
  std::string lastLifecycleEvent;
  Clock::time_point lastLifecycleTime{};
  Clock::time_point lastMainFrameNavigatedAt{};
  std::string lastMainFrameNavigatedUrl;
  std::optional<std::string> mainDocRequestId;
  std::optional<int> mainDocStatus;
  std::optional<std::string> mainDocErrorText;
  std::string lastLoadOutcome;

  std::mutex networkLock;  // guards the two fields below
  int inflightRequests = 0;
  Clock::time_point lastNetworkActivity{};

  // The burst fields are touched only on burstQueue.
  std::unique_ptr<base::SerialQueue> burstQueue;
  std::optional<double> burstStartT;
  std::optional<double> burstLastEventT;
  std::optional<std::string> burstFirstURL;
  std::optional<std::string> burstFirstRequestId;
  std::optional<int> burstPrimaryStatus;
  int burstRequestCount = 0;
  std::vector<std::string> burstAPICalls;
  uint64_t burstSettleGeneration = 0;  // a pending end of the burst runs only while this is unchanged
  static constexpr double kBurstQuietGap = 1.5;

  std::mutex dialogLock;
  std::optional<json> pendingDialog;  // guarded by dialogLock

  std::mutex interceptLock;  // guards the four fields below
  std::vector<std::string> interceptBlockPatterns;
  std::vector<std::string> interceptAllowPatterns;
  std::map<std::string, std::string> interceptHeaders;
  bool interceptEnabled = false;

  std::mutex recordingLock;  // guards the recording fields
  std::unique_ptr<base::SerialQueue> recWriterQueue;
  int frameCount = 0;
  std::string outputPath;
  int recordingFps = 15;
  bool isRecording = false;
  double recordingStartTime = 0;

  std::vector<json> networkEvents;
  bool isCapturingNetwork = false;
};

}  // namespace vexa
