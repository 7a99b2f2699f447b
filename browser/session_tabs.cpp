/*
 * Forwards each call to the browser session held by reference and hands its answer back unchanged.
 * No state is kept here, so the session must outlive this object, and what a call does to the tabs
 * is decided by the session alone.
 */
#include "browser/session_tabs.h"

#include "browser/cdp_bridge.h"

namespace vexa {

// The web rows scan, or do not, themselves: a navigation answers its keys alone.
json SessionTabs::navigate(const std::string& url, bool newTab) {
  return session_.navigate(url, newTab, CDPBridge::NavigationAnswer::locationOnly);
}

std::optional<std::string> SessionTabs::findTarget(const std::string& url) { return session_.findTarget(url); }

json SessionTabs::attachToTarget(const std::string& targetId) { return session_.attachToTarget(targetId); }

json SessionTabs::disconnect() { return session_.disconnect(); }

json SessionTabs::listTargets() { return session_.listTargets(); }

json SessionTabs::switchTarget(const std::string& targetId) { return session_.switchTarget(targetId); }

json SessionTabs::newTab(const std::optional<std::string>& url) { return session_.newTab(url); }

json SessionTabs::closeTab(const std::optional<std::string>& targetId, const std::optional<std::string>& urlPattern) {
  return session_.closeTab(targetId, urlPattern);
}

json SessionTabs::adoptTarget(const std::string& urlPattern) { return session_.adoptTarget(urlPattern); }

json SessionTabs::handleDialog(bool accept, const std::optional<std::string>& promptText) {
  // The answer goes to the session's dialogs() part, not to the session itself; promptText is
  // passed on even when accept is false.
  return session_.dialogs().answer(accept, promptText);
}

}  // namespace vexa
