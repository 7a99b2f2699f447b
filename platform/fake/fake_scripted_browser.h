/*
 * Tests load answers through the setters, the code under test calls the overridden methods, and
 * the recorded runs and timeouts are read back afterwards. A single mutex covers all of that
 * state, and the getters return copies, so calls may come from several threads. Safari has its own
 * tabs and front URL; every other browser kind shares the Chrome ones.
 */
#pragma once
// A scripted browser in memory: each run is recorded and answered by the
// test's own function (by default "no result"); tabs and the front URL are
// whatever the test set.
#include <functional>
#include <mutex>

#include "platform/scripted_browser.h"

namespace vexa::platform::fake {

class FakeScriptedBrowser : public ScriptedBrowser {
 public:
  struct Run {
    ScriptedBrowserKind browser;
    std::string script;
    std::optional<std::string> urlPattern;
    std::chrono::milliseconds timeout;
  };
  using Answer = std::function<Expected<std::string, ScriptFailure>(const Run&)>;

  Expected<std::string, ScriptFailure> runScript(ScriptedBrowserKind browser, const std::string& script,
                                                 const std::optional<std::string>& urlPattern,
                                                 std::chrono::milliseconds timeout) override {
    Run run{browser, script, urlPattern, timeout};
    // The function is copied under the lock and called after it is released. An answer may
    // therefore call runs() or answerWith() on this same object, which would deadlock if the mutex
    // were still held.
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      runs_.push_back(run);
      answer = answer_;
    }
    // An empty function means no answer was set; calling it would throw std::bad_function_call.
    if (!answer) return ScriptFailure{ScriptFailure::Kind::noResult, "", std::nullopt};
    return answer(run);
  }
  std::optional<std::vector<ScriptedTab>> tabs(ScriptedBrowserKind browser, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    return browser == ScriptedBrowserKind::safari ? safariTabs_ : chromeTabs_;
  }
  std::optional<std::string> frontTabURL(ScriptedBrowserKind browser, std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    // The timeout is recorded even when no front URL is set, so a test can check how long the
    // caller was willing to wait.
    frontURLTimeouts_.push_back(timeout);
    return browser == ScriptedBrowserKind::safari ? safariFrontURL_ : chromeFrontURL_;
  }

  void answerWith(Answer answer) {
    std::lock_guard lock(mutex_);
    // Replaces the previous answer for later runs; a run that has already copied the old one still
    // finishes with it.
    answer_ = std::move(answer);
  }
  // Every run answers this completion value.
  void answerValue(std::string value) {
    // The lambda owns a copy of the value, since it is stored and called long after this method
    // returns.
    answerWith([value](const Run&) -> Expected<std::string, ScriptFailure> { return value; });
  }
  void answerFailure(ScriptFailure failure) {
    answerWith([failure](const Run&) -> Expected<std::string, ScriptFailure> { return failure; });
  }
  void setTabs(ScriptedBrowserKind browser, std::optional<std::vector<ScriptedTab>> tabs) {
    std::lock_guard lock(mutex_);
    (browser == ScriptedBrowserKind::safari ? safariTabs_ : chromeTabs_) = std::move(tabs);
  }
  void setFrontURL(ScriptedBrowserKind browser, std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    (browser == ScriptedBrowserKind::safari ? safariFrontURL_ : chromeFrontURL_) = std::move(url);
  }
  std::vector<Run> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  std::vector<std::chrono::milliseconds> frontURLTimeouts() {
    std::lock_guard lock(mutex_);
    return frontURLTimeouts_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  Answer answer_;
  std::vector<Run> runs_;
  // Empty until set, which callers see as nullopt; that is distinct from an engaged but empty list
  // of tabs.
  std::optional<std::vector<ScriptedTab>> safariTabs_, chromeTabs_;
  std::optional<std::string> safariFrontURL_, chromeFrontURL_;
  std::vector<std::chrono::milliseconds> frontURLTimeouts_;
};

}  // namespace vexa::platform::fake
