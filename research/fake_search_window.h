/*
 * Imitates the browser with a list of URLs, where a tab's id is its index written as text. Opening
 * and navigating only rewrite that list, and a script is recognised by its text and answered from
 * the public fields. A test fills those fields first, runs the code under test, then reads the
 * counters and records that the calls left behind.
 */
#pragma once
// For tests: a research window without a browser. Its tabs hold URLs; the
// results page's scripts answer the overview and the results set here, and
// the page content script answers the page set for the tab's URL.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "research/page_scripts.h"
#include "research/research_browser.h"

namespace vexa::research::testing {

class FakeSearchWindow : public ResearchBrowser {
 public:
  // When false, openWindow still counts the attempt but leaves the tabs as they were.
  bool opens = true;
  int openings = 0;
  int closings = 0;
  std::string overview;                // the overview script's answer
  std::vector<json> results;           // the results page, before the script's limit
  std::map<std::string, json> pages;   // URL -> {"t", "u", "b"}
  // Filled by navigateTab, which navigate and openPages also go through. The URLs given to
  // openWindow are not recorded here.
  std::vector<std::string> loads;      // every URL loaded, in order
  std::vector<int64_t> resultLimits;   // the limit of each results read
  // One entry for each openPages call, with the URLs as they were asked for.
  std::vector<std::vector<std::string>> batches;

  bool openWindow(const std::vector<std::string>& urls) override {
    ++openings;
    if (!opens) return false;
    tabs_ = urls;
    return true;
  }
  void closeWindow() override {
    ++closings;
    tabs_.clear();
  }
  NavigationAnswer navigate(const std::string& marker, const std::string& url, bool) override {
    auto tab = findTab(marker);
    if (!tab) return {NavigationAnswer::Kind::noTab, "", ""};
    return navigateTab(*tab, url);
  }
  std::vector<Tab> listTabs(const std::string&) override { return {}; }
  ScriptAnswer runScript(const std::string& pattern, const std::string& script, const json&) override {
    auto tab = findTab(pattern);
    if (!tab) return {ScriptAnswer::Kind::noTab, ""};
    return runScriptInTab(*tab, script);
  }
  std::optional<std::string> findTab(const std::string& marker) override {
    // The first tab whose URL contains the marker wins, so tab order matters when several match.
    for (size_t i = 0; i < tabs_.size(); ++i)
      if (tabs_[i].find(marker) != std::string::npos) return std::to_string(i);
    return std::nullopt;
  }
  NavigationAnswer navigateTab(const std::string& targetId, const std::string& url) override {
    loads.push_back(url);
    // An id past the end makes at() throw, so a stale id fails the test instead of passing
    // unnoticed.
    tabs_.at(std::stoul(targetId)) = url;
    return {NavigationAnswer::Kind::done, "", targetId};
  }
  std::vector<std::string> openPages(const std::optional<std::string>& firstTab, const std::vector<std::string>& urls,
                                     std::chrono::milliseconds) override {
    batches.push_back(urls);
    std::vector<std::string> targets;
    for (size_t i = 0; i < urls.size(); ++i) {
      // The first URL reuses the given tab and the others get new ones: with one tab open,
      // firstTab "0" and two URLs, the ids are "0" and "1".
      if (i == 0 && firstTab) {
        targets.push_back(navigateTab(*firstTab, urls[i]).targetId);
        continue;
      }
      // The blank entry must exist before navigateTab can write the URL into it.
      tabs_.push_back("about:blank");
      targets.push_back(navigateTab(std::to_string(tabs_.size() - 1), urls[i]).targetId);
    }
    return targets;
  }
  ScriptAnswer runScriptInTab(const std::string& targetId, const std::string& script) override {
    const std::string& url = tabs_.at(std::stoul(targetId));
    if (script == overviewScript()) return {ScriptAnswer::Kind::value, overview};
    if (script == pageContentScript()) {
      // Looked up by the tab's present URL, so a page without an entry reads as a script that gave
      // no result.
      auto page = pages.find(url);
      if (page == pages.end()) return {ScriptAnswer::Kind::noResult, ""};
      return {ScriptAnswer::Kind::value, page->second.dump()};
    }
    // The results script carries its limit in its text, so it is known by two fragments instead of
    // a full comparison. "r.length>=" is 10 characters long, so the number starts at at + 10, and
    // stoll stops at the first character after its digits.
    if (auto at = script.find("r.length>="); at != std::string::npos && script.find("a[data-ved]") != std::string::npos) {
      int64_t limit = std::stoll(script.substr(at + 10));
      resultLimits.push_back(limit);
      json list = json::array();
      // A limit of zero or less gives an empty array, not a missing result.
      for (size_t i = 0; i < results.size() && static_cast<int64_t>(i) < limit; ++i) list.push_back(results[i]);
      return {ScriptAnswer::Kind::value, list.dump()};
    }
    return {ScriptAnswer::Kind::noResult, ""};
  }

 private:
  // Tabs are added only at the end and never removed singly, so an id holds until openWindow or
  // closeWindow replaces the list.
  std::vector<std::string> tabs_;
};

}  // namespace vexa::research::testing
