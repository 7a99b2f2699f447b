/*
 * Turns the recogniser's callbacks into one blocking call that returns timed words. align() checks
 * permission and availability, starts a recognition and waits on a future. Results gather in an
 * Alignment, where a final result starts or restarts the settle timer; the timer's expiry or a
 * recognition error ends the wait, whichever comes first. The callback and the pending timer both
 * hold the Alignment, and its mutex guards the state they share. Grouping words into lines is a
 * separate step without shared state.
 */
#include "video/stt_aligner.h"

#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include "base/concurrent_pool.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/platform.h"
#include "video/video_error.h"

namespace vexa::STTAligner {
namespace {

constexpr std::string_view kTag = "stt-align";

using Words = std::optional<std::vector<WordTiming>>;

struct Segment {
  double start = 0;
  std::string text;
  double end = 0;
};

std::vector<WordTiming> wordsFrom(std::vector<Segment> segments) {
  // Results may arrive out of time order; the stable sort keeps segments with equal starts in
  // arrival order.
  std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
  std::vector<WordTiming> words;
  words.reserve(segments.size());
  for (auto& segment : segments) words.push_back({std::move(segment.text), segment.start, segment.end});
  return words;
}

// One recognition's collected words, shared by the recogniser's handler and
// the settle timer, handed back exactly once.
class Alignment : public std::enable_shared_from_this<Alignment> {
 public:
  explicit Alignment(std::chrono::milliseconds settle) : settle_(settle) {}

  std::future<Words> result() { return continuation_.get_future(); }

  void handle(const std::optional<platform::SpeechRecognitionResult>& result,
              const std::optional<platform::SpeechRecognitionError>& error) {
    if (error) {
      Log::info(kTag, "recognition callback error: " + error->domain + " " + std::to_string(error->code) + " " +
                          error->description);
      std::vector<Segment> copy;
      {
        // Copied under the lock and sorted after it is released. finish() takes the same
        // non-recursive mutex, so calling it inside this block would deadlock.
        std::lock_guard lock(lock_);
        copy = collected_;
      }
      // An error with nothing heard gives no value, while settling without words gives an empty
      // list, so callers can tell failure from silence.
      finish(copy.empty() ? Words{} : Words{wordsFrom(std::move(copy))});
      return;
    }
    if (!result) return;
    {
      std::lock_guard lock(lock_);
      for (const auto& segment : result->segments) {
        // Results may repeat earlier segments. The key joins time and text: "save" at 1.0 s sent
        // twice is kept once, and "save" at 2.0 s is kept as well.
        if (!seenKeys_.insert(secondsText(segment.timestamp) + "|" + segment.substring).second) continue;
        collected_.push_back({segment.timestamp, segment.substring, segment.timestamp + segment.duration});
      }
    }
    // Partial results add words but do not start or extend the countdown.
    if (result->isFinal) armSettleTimer();
  }

 private:
  using Timer = boost::asio::steady_timer;

  void armSettleTimer() {
    auto timer = std::make_shared<Timer>(base::concurrentPool(base::Priority::userInitiated).get_executor(), settle_);
    std::lock_guard lock(lock_);
    // A final that arrives after the end must not start a new timer.
    if (finished_) return;
    if (settleTimer_) settleTimer_->cancel();
    settleTimer_ = timer;
    // The handler holds the Alignment, so it outlives the wait, and its own timer, so settleFired
    // can tell whether it was replaced. A cancelled wait comes back with an error code and is
    // ignored.
    timer->async_wait([self = shared_from_this(), timer](const boost::system::error_code& ec) {
      if (!ec) self->settleFired(timer);
    });
  }

  void settleFired(const std::shared_ptr<Timer>& timer) {
    std::vector<Segment> copy;
    {
      std::lock_guard lock(lock_);
      // A timer that fired just as a later final replaced it is not the deadline.
      if (timer != settleTimer_) return;
      copy = collected_;
    }
    auto words = wordsFrom(std::move(copy));
    Log::info(kTag, "settle fired: " + std::to_string(words.size()) + " words across " + std::to_string(words.size()) +
                        " entries");
    finish(std::move(words));
  }

  void finish(Words words) {
    {
      std::lock_guard lock(lock_);
      // The timer and an error can both get here. The first one wins; a second set_value on the
      // promise would throw.
      if (finished_) return;
      finished_ = true;
      if (settleTimer_) settleTimer_->cancel();
      settleTimer_.reset();
    }
    continuation_.set_value(std::move(words));
  }

  const std::chrono::milliseconds settle_;
  std::mutex lock_;
  std::vector<Segment> collected_;      // guarded by lock_, in arrival order
  std::set<std::string> seenKeys_;      // guarded by lock_
  bool finished_ = false;               // guarded by lock_
  std::shared_ptr<Timer> settleTimer_;  // guarded by lock_
  std::promise<Words> continuation_;
};

platform::SpeechAuthorizationStatus askPermission(platform::SpeechRecognizer& recognizer) {
  // Shared with the callback, so the promise exists for as long as the callback does.
  auto answer = std::make_shared<std::promise<platform::SpeechAuthorizationStatus>>();
  auto status = answer->get_future();
  recognizer.requestAuthorization([answer](platform::SpeechAuthorizationStatus s) { answer->set_value(s); });
  return status.get();
}

bool endsWithAnyOf(std::string_view word, std::string_view marks) {
  auto characters = base::graphemes(word);
  // The last grapheme must be a single byte, so a mark carrying a combining accent does not count,
  // and neither does an empty word.
  return !characters.empty() && characters.back().size() == 1 && marks.find(characters.back()[0]) != std::string_view::npos;
}

}  // namespace

platform::SpeechAuthorizationStatus requestAuthorization() {
  if (!platform::isInstalled<platform::SpeechRecognizer>()) return platform::SpeechAuthorizationStatus::notDetermined;
  return askPermission(*platform::get<platform::SpeechRecognizer>());
}

std::optional<std::vector<WordTiming>> align(const std::filesystem::path& audioURL, std::string_view locale,
                                             std::chrono::milliseconds settle) {
  if (!platform::isInstalled<platform::SpeechRecognizer>()) {
    Log::info(kTag, "no recognizer available for locale " + std::string(locale));
    return std::nullopt;
  }
  auto speech = platform::get<platform::SpeechRecognizer>();
  auto status = speech->authorizationStatus();
  // The user is asked only while undecided; an earlier refusal is returned without a new request.
  if (status == platform::SpeechAuthorizationStatus::notDetermined) status = askPermission(*speech);
  if (status != platform::SpeechAuthorizationStatus::authorized) {
    Log::info(kTag, "authorization not granted (status=" + std::to_string(static_cast<int>(status)) + ")");
    return std::nullopt;
  }
  auto recognizer = speech->recognizer(locale);
  if (!recognizer) {
    Log::info(kTag, "no recognizer available for locale " + std::string(locale));
    return std::nullopt;
  }
  if (!recognizer->isAvailable()) {
    Log::info(kTag, "recognizer currently unavailable for " + std::string(locale));
    return std::nullopt;
  }
  platform::SpeechURLRecognitionRequest request{audioURL, recognizer->supportsOnDeviceRecognition(), false};
  auto alignment = std::make_shared<Alignment>(settle);
  auto words = alignment->result();
  // The callback's own reference keeps the Alignment valid for deliveries that come after align()
  // has returned.
  recognizer->recognitionTask(request, [alignment](const auto& result, const auto& error) {
    alignment->handle(result, error);
  });
  return words.get();
}

std::vector<Line> groupIntoLines(const std::vector<WordTiming>& words) {
  std::vector<Line> lines;
  // Points into the caller's words, which stay unchanged for the whole call.
  std::vector<const WordTiming*> current;
  auto close = [&] {
    std::string text;
    for (const auto* word : current) {
      if (word != current.front()) text += ' ';
      text += word->word;
    }
    // Needs at least one word in current; both callers of close() ensure it.
    lines.push_back({current.front()->start, current.back()->end, std::move(text)});
    current.clear();
  };
  for (const auto& word : words) {
    current.push_back(&word);
    // A comma ends a line from the fourth word on, so "well, yes" stays whole. The size is tested
    // after each added word, so equality is enough to cap a line at 14.
    if (endsWithAnyOf(word.word, ".!?") || (endsWithAnyOf(word.word, ",") && current.size() >= 4) ||
        current.size() == 14)
      close();
  }
  if (!current.empty()) close();
  return lines;
}

}  // namespace vexa::STTAligner
