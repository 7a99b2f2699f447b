#pragma once
// A browser session's tabs, navigation and dialogs as the web rows reach
// them: the TabControl face of the session's own operations.
#include <optional>
#include <string>

#include "browser/tab_control.h"

namespace vexa {

class CDPBridge;

class SessionTabs final : public TabControl {
 public:
  explicit SessionTabs(CDPBridge& session) : session_(session) {}
  SessionTabs(const SessionTabs&) = delete;
  SessionTabs& operator=(const SessionTabs&) = delete;

  json navigate(const std::string& url, bool newTab) override;
  std::optional<std::string> findTarget(const std::string& url) override;
  json attachToTarget(const std::string& targetId) override;
  json disconnect() override;
  json listTargets() override;
  json switchTarget(const std::string& targetId) override;
  json newTab(const std::optional<std::string>& url) override;
  json closeTab(const std::optional<std::string>& targetId, const std::optional<std::string>& urlPattern) override;
  json adoptTarget(const std::string& urlPattern) override;
  json handleDialog(bool accept, const std::optional<std::string>& promptText) override;

 private:
  CDPBridge& session_;
};

}  // namespace vexa
