/*
 * Polls a page until a selector, a text or a URL fragment is found, or until the time limit runs
 * out. The conditions are alternatives: each round tries them in that order, and the first that
 * holds ends the wait and is named in the answer. Selector and text become JavaScript predicates
 * that must yield true, while the URL is compared here, against the address and the navigation
 * mark taken before the first round.
 */
#include <chrono>
#include <thread>

#include "base/json_fields.h"
#include "browser/page_scans.h"
#include "browser/runtime_values.h"

namespace vexa {
namespace {

// The limit is checked only at the start of a round, so a wait can overrun it by this pause plus
// the time the evaluations take.
constexpr auto kWaitPoll = std::chrono::milliseconds(200);

// Only a Boolean true counts: an exception, an error reply or a time-out is "not yet".
bool holds(CDPClient& client, const std::string& predicate) {
  json reply = client.send("Runtime.evaluate", json{{"expression", predicate}, {"returnByValue", true}});
  const json* result = base::objectField(reply, "result");
  return result && base::booleanField(*result, "value") == true;
}

int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Only an absent condition counts as not given. An empty text is a condition, and it holds at once
// because every string includes the empty one.
json PageScans::waitFor(const Text& selector, const Text& text, const Text& urlContains, int64_t timeoutMs) {
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  if (!selector && !text && !urlContains)
    return json{{"error", "wait_for requires at least one of: selector, text, url_contains"}};

  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::milliseconds(timeoutMs);
  auto storedUrl = [&] { return link_.currentPage().url; };
  auto matched = [&](const char* condition, const std::string& value) {
    return json{{"status", "matched"},
                {"matched", condition},
                {"value", value},
                {"elapsed_ms", millisecondsSince(start)},
                {"url", storedUrl()}};
  };

  // A URL that already holds the fragment counts only after the page moves:
  // a wait right after a click must not match before the click's navigation.
  std::string initialUrl;
  bool matchedAtStart = false;
  if (urlContains) {
    initialUrl = evaluateExpressionString(*client, "location.href");
    matchedAtStart = initialUrl.find(*urlContains) != std::string::npos;
  }
  auto navigatedAt = [&] { return link_.agentWorld.mainFrameEvents().navigatedAt; };
  // A reload leaves the address unchanged, so a later navigation time is the only sign that the
  // page has moved.
  auto navigationMark = navigatedAt();
  // Quoting as a JavaScript literal keeps quotes and backslashes in the value from ending the
  // string. The double negation turns an element or null into the Boolean that holds() requires.
  std::string selectorPredicate = selector ? "!!document.querySelector(" + jsStringLiteral(*selector) + ")" : "";
  std::string textPredicate =
      text ? "(document.body.innerText || '').includes(" + jsStringLiteral(*text) + ")" : "";

  while (true) {
    // The deadline comes before the conditions, so a limit of 0 times out even if the element is
    // already there.
    if (std::chrono::steady_clock::now() >= deadline) {
      return json{{"status", "timeout"},
                  {"timeout_ms", timeoutMs},
                  {"elapsed_ms", millisecondsSince(start)},
                  {"url", storedUrl()},
                  {"hint", "Condition did not match within " + std::to_string(timeoutMs) +
                               "ms. Either the page is slower than expected (raise timeout_ms) or the predicate is "
                               "wrong (re-scan to see what's actually on the page)."}};
    }
    if (selector && holds(*client, selectorPredicate)) return matched("selector", *selector);
    if (text && holds(*client, textPredicate)) return matched("text", *text);
    if (urlContains) {
      std::string current = evaluateExpressionString(*client, "location.href");
      if (current.find(*urlContains) != std::string::npos) {
        bool navigated = navigatedAt() > navigationMark;
        // Refused only if the wait began on a matching address, the address is still the same and
        // no navigation followed. A route change to another address that also contains the
        // fragment matches.
        if (!(matchedAtStart && current == initialUrl && !navigated)) return matched("url", *urlContains);
      }
    }
    std::this_thread::sleep_for(kWaitPoll);
  }
}

}  // namespace vexa
