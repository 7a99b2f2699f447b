/*
 * Tracks one outstanding request for a person to act, such as solving a challenge. request()
 * stores the prompt, notifies the user and returns JSON telling the caller to wait; resume()
 * clears it and leaves behind an approval that consumeApproval() can use once. The state is
 * changed under `lock_`, while notifications, change broadcasts and most logging happen after it
 * is released, so an observer can query the gate. The first user notice goes through a background
 * task that asks for authorization, and the destructor waits for that task.
 */
#include "platform/human_gate.h"

#include <cstdio>

#include "base/concurrent_pool.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/notification_center.h"
#include "base/text.h"
#include "platform/notifications.h"
#include "platform/platform.h"

namespace vexa {
namespace {

constexpr const char* kTag = "human-gate";
constexpr const char* kInstructions =
    "Relay `prompt` to the user verbatim. Do not attempt to bypass, solve, or interpret the challenge yourself. Wait "
    "for the user to signal they are done, then call `web resume` (optionally with `prompt_id`) and continue.";

// Each word's first letter upper case, the rest lower case.
std::string capitalisedWords(const std::string& text) {
  // Splits on space, tab and newline and copies each separator through unchanged, so "LOG in"
  // becomes "Log In". Underscores and hyphens do not start a new word.
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(" \t\n", start);
    if (end == std::string::npos) end = text.size();
    out += base::unicodeUpperFirst(base::unicodeLower(text.substr(start, end - start)));
    if (end < text.size()) out += text[end];
    // When no separator remains, `end` equals the text's size, so this step moves `start` past it
    // and ends the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace

// The injected clock supplies the request and resume times and the ages computed from them. It is
// called while `lock_` is held.
HumanGate::HumanGate(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

// The notice task outlives no gate: a gate going away (a test's, or at exit)
// would otherwise leave it running against a torn-down process.
HumanGate::~HumanGate() {
  // The future is valid only after a first notice was started. The wait is bounded, so a slow
  // authorization answer cannot hold up destruction for longer than this.
  if (firstNoticeHandled_.valid()) firstNoticeHandled_.wait_for(std::chrono::seconds(30));
}

HumanGate& HumanGate::shared() {
  // Built on first use and never deleted, so references to it stay valid until the process ends.
  static auto* gate = new HumanGate();
  return *gate;
}

const std::string& HumanGate::changedNotification() {
  static const std::string name = "com.vexa.humanGate.changed";
  return name;
}

std::string HumanGate::makePromptId() {
  std::string id = "awh-";
  // Six random bytes become twelve hex digits after the prefix. The buffer holds two digits and
  // the terminator, and a byte of 10 is written as "0a", which keeps the length fixed.
  for (unsigned char byte : base::randomBytes(6)) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    id += hex;
  }
  return id;
}

double HumanGate::secondsSince(Clock::time_point then) const {
  return std::chrono::duration<double>(now_() - then).count();
}

json HumanGate::request(const std::string& reason, const std::string& prompt, const std::optional<std::string>& hint,
                        const std::optional<std::string>& url) {
  std::string id = makePromptId();
  {
    // A new request overwrites one that is still open. A later resume() carrying the older id then
    // gets a mismatch error instead of clearing the new prompt.
    std::lock_guard guard(lock_);
    isAwaiting_ = true;
    currentPromptId_ = id;
    currentPrompt_ = prompt;
    currentReason_ = reason;
    currentHint_ = hint;
    currentUrl_ = url;
    requestedAt_ = now_();
  }
  // Called with the lock released, as are the broadcast and the log line below.
  notifyUser(reason, prompt);
  base::NotificationCenter::defaultCenter().post(changedNotification());
  Log::info(kTag, "request: reason=" + reason + " prompt_id=" + id);

  json result = {{"status", "awaiting_human"},
                 {"reason", reason},
                 {"prompt", prompt},
                 {"prompt_id", id},
                 {"instructions", kInstructions}};
  // Optional keys are left out when absent and are not sent as null.
  if (hint) result["hint"] = *hint;
  if (url) result["url"] = *url;
  return result;
}

json HumanGate::resume(const std::optional<std::string>& promptId) {
  std::optional<std::string> mismatch;
  std::string id;
  double waited = 0;
  {
    std::lock_guard guard(lock_);
    if (!isAwaiting_) return json{{"status", "not_awaiting"}, {"note", "HumanGate was already clear"}};
    // An id is checked only if the caller passes one; without it, whichever request is open is
    // resumed. On a mismatch the gate keeps waiting and no approval is recorded.
    if (promptId && currentPromptId_ && *promptId != *currentPromptId_) {
      mismatch = "prompt_id mismatch (got " + *promptId + ", current " + *currentPromptId_ + ")";
    } else {
      id = currentPromptId_.value_or("");
      // Must be computed before `requestedAt_` is reset below.
      waited = requestedAt_ ? secondsSince(*requestedAt_) : 0;
      // The reason and time outlive the cleared request so that consumeApproval() can match them.
      // There is one slot, so a later resume replaces an unused approval.
      lastResumedReason_ = currentReason_;
      lastResumedAt_ = now_();
      isAwaiting_ = false;
      currentPromptId_.reset();
      currentPrompt_.reset();
      currentReason_.reset();
      currentHint_.reset();
      currentUrl_.reset();
      requestedAt_.reset();
    }
  }
  if (mismatch) {
    Log::info(kTag, "resume: " + *mismatch);
    return json{{"error", *mismatch}};
  }
  // The cast drops the fraction: a wait of 59.9 seconds is reported as 59.
  auto seconds = static_cast<int64_t>(waited);
  base::NotificationCenter::defaultCenter().post(changedNotification());
  Log::info(kTag, "resume: prompt_id=" + id + " waited=" + std::to_string(seconds) + "s");
  return json{{"status", "resumed"}, {"prompt_id", id}, {"waited_seconds", seconds}};
}

json HumanGate::status() {
  std::lock_guard guard(lock_);
  // While the gate is clear, `awaiting` is the sole key, so readers must test it before using the
  // others.
  if (!isAwaiting_) return json{{"awaiting", false}};
  json result = {{"awaiting", true},
                 {"prompt_id", currentPromptId_.value_or("")},
                 {"reason", currentReason_.value_or("")},
                 {"prompt", currentPrompt_.value_or("")}};
  if (currentHint_) result["hint"] = *currentHint_;
  if (currentUrl_) result["url"] = *currentUrl_;
  if (requestedAt_) result["waiting_seconds"] = static_cast<int64_t>(secondsSince(*requestedAt_));
  return result;
}

bool HumanGate::consumeApproval(const std::string& reason, double maxAge) {
  std::lock_guard guard(lock_);
  // The comparison is exact, including case, and an empty slot never equals a reason.
  if (lastResumedReason_ != reason || !lastResumedAt_) return false;
  // An age equal to `maxAge` still passes: with a limit of 60, 60 seconds is accepted and 60.5 is
  // not.
  if (secondsSince(*lastResumedAt_) > maxAge) return false;
  // Clearing the slot makes the approval single-use; a second call returns false until another
  // resume.
  lastResumedReason_.reset();
  lastResumedAt_.reset();
  return true;
}

bool HumanGate::isAwaiting() {
  std::lock_guard guard(lock_);
  return isAwaiting_;
}

std::string HumanGate::titleForReason(const std::string& reason) {
  // Matching ignores case, so "2FA" and "2fa" give the same title; the fallback at the end works
  // from the original text.
  std::string lower = base::unicodeLower(reason);
  if (lower == "captcha") return "CAPTCHA required";
  if (lower == "2fa" || lower == "mfa") return "Two-factor code required";
  if (lower == "identity") return "Identity verification required";
  if (lower == "paywall") return "Paywall or sign-in required";
  if (lower == "consent") return "Consent prompt";
  if (lower == "chrome_profile_picker") return "Chrome profile picker";
  return capitalisedWords(reason);
}

// Authorisation is asked once per process, off the caller's thread: asking
// the notification service may take a while and a request never blocks.
void HumanGate::notifyUser(const std::string& reason, const std::string& prompt) {
  // Taken here, once: the task then neither finds the backend gone between a
  // look and a use nor keeps looking it up.
  std::shared_ptr<platform::Notifications> notifications;
  if (platform::isInstalled<platform::Notifications>()) notifications = platform::get<platform::Notifications>();
  // exchange() returns the old value, so just one caller sees false and goes on to ask for
  // authorization, even when requests race. Later notices are posted directly on the caller's
  // thread.
  if (notificationAuthRequested_.exchange(true)) {
    if (notifications) postUserNotification(*notifications, reason, prompt);
    return;
  }
  auto handled = std::make_shared<std::promise<void>>();
  // Stored before the task is queued, so the destructor has something to wait on from the moment
  // the task can run.
  firstNoticeHandled_ = handled->get_future();
  base::postConcurrent(base::Priority::utility, [handled, notifications, reason, prompt] {
    // The destructor fulfils the promise on each way out of the task, the early return included,
    // which releases a waiting gate destructor.
    struct Signal {
      std::shared_ptr<std::promise<void>> promise;
      ~Signal() { promise->set_value(); }
    } signal{handled};
    if (!notifications) return;
    if (notifications->requestAuthorization())
      postUserNotification(*notifications, reason, prompt);
    else
      Log::info(kTag, "notifications not granted — tray indicator only");
  });
}

void HumanGate::postUserNotification(platform::Notifications& notifications, const std::string& reason,
                                     const std::string& prompt) {
  notifications.post({.title = "Vexa is waiting on you",
                      .subtitle = titleForReason(reason),
                      .body = prompt,
                      .category = "vexa.humanGate",
                      .identifier = "vexa.humanGate." + base::uuidString()});
}

}  // namespace vexa
