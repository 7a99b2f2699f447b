#pragma once
// Turns the target hints of a session start ("chrome:<address>",
// "safari:<address>", an application id or name) into the kind of session to
// start. It only classifies and looks up what is open or running; it starts,
// opens and changes nothing.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexa {

class WebRouter;

struct ResolvedTarget {
  struct ChromeTab {
    std::string targetId;
    std::string url;
  };
  struct ChromeNew {
    std::string url;
  };
  struct Safari {
    std::optional<std::string> url;
  };
  struct NativeApp {
    std::optional<std::string> bundleId;
    std::optional<std::string> appName;
  };
  std::variant<ChromeTab, ChromeNew, Safari, NativeApp> value;
};

namespace BrowserTargetResolver {

// The first non-empty hint decides; with it comes that hint, trimmed.
std::optional<std::pair<ResolvedTarget, std::string>> resolveFirst(const std::vector<std::string>& hints,
                                                                   WebRouter& router);
// Every trimmed, non-empty hint resolves to some target.
ResolvedTarget resolve(const std::string& hint, WebRouter& router);
// The text after a prefix given in lower case, matched in any case.
std::optional<std::string> stripPrefix(const std::string& text, std::string_view prefix);
std::string normalizeURL(std::string_view text);
// The target id of an open Chrome tab on the host or one of its subdomains.
std::optional<std::string> chromeTabMatchingHost(const std::string& host, WebRouter& router);

}  // namespace BrowserTargetResolver

}  // namespace vexa
