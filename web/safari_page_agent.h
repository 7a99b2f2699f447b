#pragma once
// The agent this system keeps inside Safari pages (window.__vexaSafari) and
// the commands sent to it. Scans, form scans and gate checks carry the whole
// agent, which installs itself once per document; click and fill carry only
// their command, so after a navigation they answer "no-agent" until the next
// scan. Every value enters a command as a JavaScript literal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vexa {

class SafariPageAgent {
 public:
  using Pattern = std::optional<std::string>;

  static std::string_view agentScript();

  static json scan(const Pattern& urlPattern = std::nullopt);
  static json scanForms(const Pattern& urlPattern = std::nullopt);
  // {"gate": {"kind", "signal", "hint"}}, or {} when the page needs no one.
  static json detectGate(const Pattern& urlPattern = std::nullopt);
  static json click(int64_t id, const Pattern& urlPattern = std::nullopt);
  static json fill(int64_t id, const std::string& value, const Pattern& urlPattern = std::nullopt);

  // Waits until Safari's front document is on the host (or a subdomain of
  // it) and at least interactive; it does not navigate.
  static json navigateAndWait(const std::string& host, int64_t timeoutMs);
  // The bare lower-case host of a URL or host text, without "www.".
  static std::string normalizeURL(std::string_view text);

  // The command texts, as they go to the page.
  static std::string scanCommand();
  static std::string clickCommand(int64_t id);
  static std::string fillCommand(int64_t id, const std::string& value);
};

}  // namespace vexa
