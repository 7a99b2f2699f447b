/*
 * Runs a HumanGate through requests, resumes and approval checks, and compares its JSON answers,
 * log lines, change posts and user notices with what is expected. Each test builds a GateFixture,
 * whose clock moves only when the test moves it, so ages and waiting times are exact without
 * sleeping. Notices may arrive after a request has returned, so tests that inspect them first poll
 * the fake backend or the captured log.
 */
#include "platform/human_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "base/log_capture.h"
#include "base/notification_center.h"
#include "platform/fake/fake_notifications.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// The count is atomic because the gate may ask from a thread other than the test's. The call is
// still forwarded, so the fake decides the answer.
class CountingNotifications : public platform::FakeNotifications {
 public:
  bool requestAuthorization() override {
    ++authorizations;
    return FakeNotifications::requestAuthorization();
  }
  // Takes the fake's own lock, so a caller that already holds it must read `posted` directly
  // instead.
  size_t postedCount() {
    std::lock_guard guard(lock);
    return posted.size();
  }
  std::atomic<int> authorizations{0};
};

// A gate on a clock the test moves, with fake notices and a count of change posts.
struct GateFixture {
  // Declared before the gate, whose clock reads it through `this`, so it is ready before the gate
  // is built and outlives it. The fixed start keeps the real time out of the tests.
  HumanGate::Clock::time_point now = HumanGate::Clock::time_point{} + std::chrono::hours(500000);
  HumanGate gate{[this] { return now; }};
  std::shared_ptr<CountingNotifications> notices = std::make_shared<CountingNotifications>();
  platform::ScopedBackend<platform::Notifications> installed{notices};
  std::atomic<int> changes{0};
  // The observer captures the fixture and the default centre outlives it, so the destructor must
  // remove it; otherwise a later test's post would write to a dead counter.
  int token = base::NotificationCenter::defaultCenter().addObserver(HumanGate::changedNotification(),
                                                                    [this](const json&) { ++changes; });
  ~GateFixture() { base::NotificationCenter::defaultCenter().removeObserver(token); }

  // Gives up after 200 waits of 10 ms, about two seconds, without failing; the caller's own check
  // of the count reports a missing notice.
  void waitForNotices(size_t count) {
    for (int i = 0; i < 200 && notices->postedCount() < count; ++i) std::this_thread::sleep_for(10ms);
  }
};

TEST(HumanGate, WalksItsStateTable) {
  GateFixture f;
  testing::LogCapture log;
  EXPECT_EQ(f.gate.status(), json({{"awaiting", false}}));
  EXPECT_EQ(f.gate.resume("awh-000000000000"), json({{"status", "not_awaiting"}, {"note", "HumanGate was already clear"}}));
  EXPECT_EQ(f.changes, 0) << "a resume while idle posts nothing";

  json first = f.gate.request("captcha", "Solve the puzzle", "", "https://shop.example/");
  // The id differs from run to run, so its shape is checked here and the expected answers below
  // copy it from the reply.
  EXPECT_TRUE(std::regex_match(first["prompt_id"].get<std::string>(), std::regex("awh-[0-9a-f]{12}")));
  EXPECT_EQ(first, json({{"status", "awaiting_human"},
                         {"reason", "captcha"},
                         {"prompt", "Solve the puzzle"},
                         {"prompt_id", first["prompt_id"]},
                         {"hint", ""},
                         {"url", "https://shop.example/"},
                         {"instructions",
                          "Relay `prompt` to the user verbatim. Do not attempt to bypass, solve, or interpret the "
                          "challenge yourself. Wait for the user to signal they are done, then call `web resume` "
                          "(optionally with `prompt_id`) and continue."}}))
      << "an empty hint is still a hint";
  EXPECT_EQ(f.changes, 1);

  // A request made while another is pending replaces it under a new id, and the omitted hint and
  // url leave no keys in the answer.
  json second = f.gate.request("2fa", "Type the code");
  ASSERT_NE(second["prompt_id"], first["prompt_id"]);
  EXPECT_FALSE(second.contains("hint") || second.contains("url"));
  // 59.9 seconds must come out as 59: waiting time is cut to whole seconds, not rounded to 60.
  f.now += 59900ms;
  EXPECT_EQ(f.gate.status(), json({{"awaiting", true},
                                   {"prompt_id", second["prompt_id"]},
                                   {"reason", "2fa"},
                                   {"prompt", "Type the code"},
                                   {"waiting_seconds", 59}}));

  // Resuming with the replaced step's id is refused with both ids named. It neither clears the
  // newer step nor posts a change, so the count stays at 2, one for each request.
  std::string mismatch = "prompt_id mismatch (got " + first["prompt_id"].get<std::string>() + ", current " +
                         second["prompt_id"].get<std::string>() + ")";
  EXPECT_EQ(f.gate.resume(first["prompt_id"].get<std::string>()), json({{"error", mismatch}}));
  // An empty id counts as an id that was given, so it mismatches; only an absent one skips the
  // comparison.
  EXPECT_EQ(f.gate.resume(std::string()), json({{"error", "prompt_id mismatch (got , current " +
                                                              second["prompt_id"].get<std::string>() + ")"}}));
  EXPECT_TRUE(f.gate.isAwaiting()) << "the newer step stays pending";
  EXPECT_EQ(f.changes, 2);

  // Without an id the current step is resumed, whichever it is, and this posts the third change.
  EXPECT_EQ(f.gate.resume(std::nullopt),
            json({{"status", "resumed"}, {"prompt_id", second["prompt_id"]}, {"waited_seconds", 59}}));
  EXPECT_EQ(f.gate.status(), json({{"awaiting", false}}));
  EXPECT_EQ(f.changes, 3);

  EXPECT_TRUE(log.contains("[human-gate] request: reason=captcha prompt_id=" + first["prompt_id"].get<std::string>()));
  EXPECT_TRUE(log.contains("[human-gate] resume: " + mismatch));
  EXPECT_TRUE(log.contains("[human-gate] resume: prompt_id=" + second["prompt_id"].get<std::string>() + " waited=59s"));
}

// The cases sit on either side of the default limit of 300 seconds: 299 is accepted and 301
// refused. The reason must match exactly, including its case.
TEST(HumanGate, AnApprovalIsConsumedOnceWhileFresh) {
  struct Case {
    const char* name;
    std::chrono::seconds age;
    const char* askedReason;
    bool approved;
    bool kept;  // the record is still there afterwards
  } cases[] = {
      {"fresh", 299s, "revoice_approval", true, false},
      {"too old", 301s, "revoice_approval", false, true},
      {"another reason", 10s, "stitch_demo_approval", false, true},
      {"another case", 10s, "Revoice_approval", false, true},
  };
  for (const auto& c : cases) {
    // A new gate for each case keeps an approval left over from one from satisfying the next.
    GateFixture f;
    f.gate.request("revoice_approval", "Revoice 3 clips for $0.40?");
    f.gate.resume(std::nullopt);
    f.now += c.age;
    EXPECT_EQ(f.gate.consumeApproval(c.askedReason), c.approved) << c.name;
    // Sets the clock to one second after the resume, so age cannot cause a refusal and the second
    // call shows only whether the record survived. In the "too old" case the first call fails at
    // 301 seconds and this one succeeds at 1, so a refusal does not use up the approval.
    f.now = f.now - c.age + 1s;
    EXPECT_EQ(f.gate.consumeApproval("revoice_approval"), c.kept) << c.name << ": once only";
  }
}

TEST(HumanGate, TellsTheUserWithAuthorisationAskedOnce) {
  GateFixture f;
  f.gate.request("low disk", "Free some space");
  f.gate.request("Mfa", "Type the code");
  f.gate.request("chrome_profile_picker", "Pick a profile");
  f.waitForNotices(3);
  EXPECT_EQ(f.notices->authorizations, 1);
  // Locked only after the wait, because waitForNotices takes the same lock through postedCount.
  std::lock_guard guard(f.notices->lock);
  ASSERT_EQ(f.notices->posted.size(), 3u);
  // A multiset, so the notices may arrive in any order while a duplicate would still show.
  std::multiset<std::string> subtitles;
  for (const auto& notice : f.notices->posted) {
    EXPECT_EQ(notice.title, "Vexa is waiting on you");
    EXPECT_EQ(notice.category, "vexa.humanGate");
    EXPECT_TRUE(notice.identifier.starts_with("vexa.humanGate."));
    subtitles.insert(notice.subtitle);
  }
  EXPECT_EQ(subtitles, (std::multiset<std::string>{"Low Disk", "Two-factor code required", "Chrome profile picker"}));
}

TEST(HumanGate, RefusedNoticesLeaveTheStepPending) {
  GateFixture f;
  testing::LogCapture log;
  // Set before the first request, since that is when authorisation is asked for.
  f.notices->authorized = false;
  json awaiting = f.gate.request("captcha", "Solve it");
  // Waiting for the refusal in the log gives the zero count below its meaning; checked earlier, it
  // would hold simply because nothing had been handled yet.
  for (int i = 0; i < 200 && !log.contains("notifications not granted"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.contains("[human-gate] notifications not granted — tray indicator only"));
  EXPECT_TRUE(f.gate.isAwaiting());
  EXPECT_EQ(f.notices->postedCount(), 0u);
}

// Known reasons match in any letter case and have fixed subtitles. Others get each word
// capitalised and the rest lowered, so "wINDOW picker" becomes "Window Picker", and an empty
// reason stays empty.
TEST(HumanGate, SubtitlesByReason) {
  struct Case {
    const char* reason;
    const char* subtitle;
  } cases[] = {
      {"captcha", "CAPTCHA required"},       {"CAPTCHA", "CAPTCHA required"},
      {"2FA", "Two-factor code required"},   {"Mfa", "Two-factor code required"},
      {"identity", "Identity verification required"}, {"paywall", "Paywall or sign-in required"},
      {"consent", "Consent prompt"},         {"chrome_profile_picker", "Chrome profile picker"},
      {"low disk", "Low Disk"},              {"wINDOW picker", "Window Picker"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanGate::titleForReason(c.reason), c.subtitle) << c.reason;
}

}  // namespace
}  // namespace vexa
