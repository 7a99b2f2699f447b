#pragma once
// A research session: one private browser window that the system opens,
// steers and reads, so pages are searched and read without cookies from
// earlier visits. The session layer answers JSON objects; the window layer
// is for the research pipeline. Callers run one operation at a time.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "embedding/embedding_engine.h"
#include "research/research_browser.h"

namespace vexa {

class ResearchCoordinator {
 public:
  static constexpr const char* kResearchMarker = "about:blank#vexa-research";
  static constexpr const char* kFallbackMarker = "vexa-research";

  ResearchCoordinator(ResearchBrowser& browser, EmbeddingEngine& engine);

  // Session layer.
  json start(const std::string& intent);
  json end();
  json navigate(const std::string& url, bool newTab);
  json listTabs();
  json runJavaScript(const std::string& script, const std::optional<std::string>& tabPattern = std::nullopt);
  // The readable paragraphs of a tab; ranked against the intent when there is one.
  json extractContent(const std::optional<std::string>& containerHint = std::nullopt,
                      const std::optional<std::string>& tabPattern = std::nullopt);

  // Window layer.
  bool isActive() const { return researchWindowId_.has_value(); }
  bool openWindow(int tabCount = 1);
  void closeWindow();
  void setCurrentTab(const std::string& marker) {
    currentTabUrl_ = marker;
    loadedTabs_.erase(marker);
  }
  // Runs the script in the tab the pattern was last recorded for, else in
  // the first tab whose URL contains it.
  json executeInTab(const std::string& script, const std::string& tabPattern);
  void resetState();

  // Window layer, tab by tab: a navigation is remembered by the marker it
  // leaves, so a later read by that marker reaches the tab it loaded, not an
  // earlier tab of the same host.
  // Loads url in the tab the marker finds; that tab, or none when the page did not load.
  std::optional<std::string> loadInTab(const std::string& url, const std::string& marker);
  // Makes the marker current and ties it to the tab.
  void setCurrentTab(const std::string& marker, const std::string& targetId);
  // Every URL in a tab of its own, the first in the tab of the current
  // marker when there is one; one wait of at most `limit`. Each URL's tab,
  // "" where none could be opened.
  std::vector<std::string> openPages(const std::vector<std::string>& urls, std::chrono::milliseconds limit);
  json executeInTarget(const std::string& script, const std::string& targetId);

  const std::optional<std::string>& currentTabUrl() const { return currentTabUrl_; }
  const std::optional<std::string>& intent() const { return intent_; }
  const std::vector<std::string>& trackedTabUrls() const { return trackedTabUrls_; }

 private:
  std::string marker() const { return currentTabUrl_.value_or(kFallbackMarker); }
  // A page script's answer: its JSON object, or "raw", or "error".
  json scriptAnswer(const ResearchBrowser::ScriptAnswer& answer, const std::string& tabPattern);
  json readPage(const std::optional<std::string>& containerHint, const std::optional<std::string>& tabPattern);
  std::optional<std::string> tabFor(const std::string& marker);

  ResearchBrowser& browser_;
  EmbeddingEngine& engine_;
  std::optional<int64_t> researchWindowId_;
  std::optional<std::string> currentTabUrl_;
  std::optional<std::string> intent_;
  std::vector<std::string> trackedTabUrls_;
  std::map<std::string, std::string> loadedTabs_;  // marker -> the tab its navigation loaded
};

}  // namespace vexa
