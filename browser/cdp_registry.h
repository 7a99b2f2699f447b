#pragma once
// The sessions of Electron applications, one per application, each with a
// debug port of its own.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/page_analysis.h"

namespace vexa {

class CDPBridge;

class CDPRegistry {
 public:
  static constexpr uint16_t kFirstElectronPort = 9223;

  static CDPRegistry& shared();

  // The application's session, made on first request with the next port.
  std::shared_ptr<CDPBridge> bridgeFor(const std::string& bundleID);
  void setActive(const std::string& bundleID);
  std::shared_ptr<CDPBridge> activeBridge();
  void remove(const std::string& bundleID);
  std::vector<std::string> bundleIDs();
  // Handed to every session, made or yet to be made (CDPBridge::analysePagesWith).
  void analysePagesWith(PageAnalysis analysis);

 private:
  std::mutex lock_;  // held for the whole of every operation, never while a session stops
  std::map<std::string, std::shared_ptr<CDPBridge>> electronBridges_;
  std::optional<std::string> activeElectronBundleID_;
  // Ports are never handed out twice, even after a session is removed.
  uint16_t nextElectronPort_ = kFirstElectronPort;
  PageAnalysis analysis_;
};

}  // namespace vexa
