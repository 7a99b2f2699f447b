/*
 * Decides from a short text hint whether an action is meant for an open Chrome tab, a new Chrome
 * page, Safari or a native app. Explicit browser prefixes are tried first, then the shape of a
 * bundle id, then the names of running apps, and a bare name is the last resort. Tab lookups go
 * through the router passed in; nothing is cached here.
 */
#include "web/browser_target_resolver.h"

#include "base/text.h"
#include "base/url.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "web/web_router.h"

namespace vexa::BrowserTargetResolver {
namespace {

constexpr std::string_view kBundleIdAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";

std::string hostOf(const std::string& address) {
  auto parts = url::parse(address);
  return parts && parts->host ? base::asciiLower(*parts->host) : "";
}

// Reverse-domain form: only the id alphabet, and more than one piece
// between the dots. A bare host name has that form too.
bool looksLikeBundleId(const std::string& hint) {
  if (hint.find('.') == std::string::npos || hint.find_first_not_of(kBundleIdAlphabet) != std::string::npos)
    return false;
  int pieces = 0;
  bool inPiece = false;
  for (char c : hint) {
    // Counts a piece where a run of other characters begins, so empty pieces add nothing:
    // "com.example.app" has three, while "app." has one and is refused.
    if (c != '.' && !inPiece) ++pieces;
    inPiece = c != '.';
  }
  return pieces > 1;
}

std::optional<std::string> findTarget(WebRouter& router, const std::string& address) {
  return router.findTarget(address);
}

}  // namespace

std::optional<std::pair<ResolvedTarget, std::string>> resolveFirst(const std::vector<std::string>& hints,
                                                                   WebRouter& router) {
  for (const auto& raw : hints) {
    std::string hint(base::trimmed(raw, base::kBlanks));
    if (hint.empty()) continue;
    // The first hint that is not blank settles the matter, since resolve always gives an answer;
    // later hints are not tried.
    return std::pair{resolve(hint, router), hint};
  }
  return std::nullopt;
}

ResolvedTarget resolve(const std::string& hint, WebRouter& router) {
  if (auto rest = stripPrefix(hint, "chrome:")) {
    std::string address = normalizeURL(*rest);
    if (auto id = findTarget(router, address)) return {ResolvedTarget::ChromeTab{*id, address}};
    // A tab found by host is returned with the requested address, not the one it currently shows.
    if (std::string host = hostOf(address); !host.empty())
      if (auto id = chromeTabMatchingHost(host, router)) return {ResolvedTarget::ChromeTab{*id, address}};
    return {ResolvedTarget::ChromeNew{address}};
  }
  if (auto rest = stripPrefix(hint, "safari:")) return {ResolvedTarget::Safari{normalizeURL(*rest)}};
  // This comes after the prefixes, so a bare "example.com" is taken as an app id, while
  // "chrome:example.com" reaches the browser branch.
  if (looksLikeBundleId(hint)) return {ResolvedTarget::NativeApp{hint, std::nullopt}};
  if (platform::isInstalled<platform::Workspace>()) {
    std::string wanted = base::unicodeLower(hint);
    for (const auto& app : platform::get<platform::Workspace>()->runningApplications())
      if (base::unicodeLower(app.localizedName.value_or("")) == wanted)
        return {ResolvedTarget::NativeApp{app.bundleIdentifier, app.localizedName}};
  }
  return {ResolvedTarget::NativeApp{std::nullopt, hint}};
}

std::optional<std::string> stripPrefix(const std::string& text, std::string_view prefix) {
  // Only the text is lowered, so the prefix must be passed in lower case. The remainder keeps its
  // own case.
  if (text.size() < prefix.size() || base::asciiLower(std::string_view(text).substr(0, prefix.size())) != prefix)
    return std::nullopt;
  return text.substr(prefix.size());
}

std::string normalizeURL(std::string_view text) {
  std::string trimmed(base::trimmed(text, base::kBlanks));
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return trimmed;
  return "https://" + trimmed;
}

std::optional<std::string> chromeTabMatchingHost(const std::string& host, WebRouter& router) {
  std::string wanted = base::asciiLower(host);
  for (const auto& tab : router.listTabs("chrome")) {
    std::string tabHost = hostOf(tab.url);
    if (tabHost.empty()) continue;
    // The added dot keeps the match on whole labels: for "example.com", "mail.example.com" fits
    // and "notexample.com" does not.
    if (tabHost != wanted && !tabHost.ends_with("." + wanted)) continue;
    // A matching tab for which the router finds no target is passed over, and the search goes on.
    if (auto id = findTarget(router, tab.url)) return id;
  }
  return std::nullopt;
}

}  // namespace vexa::BrowserTargetResolver
