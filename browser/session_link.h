#pragma once
// What a browser session hands each of its parts (TabRecording,
// NetworkCapture, EmulationControls, Downloads, ViewportReading,
// JavaScriptDialogs; AgentWorld, TrustedInput, PageScans, NetworkActivity and
// TabNavigation within their AgentWorldLink, InputLink, PageLink, ActivityLink
// and TabLink). A part keeps its own state, touched only on the session's
// state queue, which owns the session's state too; it reads the session's tab
// through currentTab and never reaches the rest of the session.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "browser/cdp_client.h"

namespace vexa {

struct SessionTab {
  std::shared_ptr<CDPClient> client;  // none while the session has no tab
  std::optional<std::string> targetId;
  std::string url;
};

struct SessionLink {
  base::SerialQueue& stateQueue;
  std::function<SessionTab()> currentTab;
  // Expires with the session: event handlers and threads of a part hold it
  // weakly and touch the part only while it locks.
  std::function<std::weak_ptr<void>()> lifetime;

  // The tab's connection while it is connected.
  std::shared_ptr<CDPClient> connectedClient() const {
    auto client = currentTab().client;
    return client && client->isConnected() ? client : nullptr;
  }
};

}  // namespace vexa
