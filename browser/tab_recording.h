#pragma once
// A browser session's tab recording: the current tab filmed into an H.264
// MP4 from JPEG screenshots, its action log beside it. The capture loop runs
// on a thread of its own per recording; all encoder work runs on the writer
// queue. The recording's fields live on the session's state queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "base/json.h"
#include "base/result.h"
#include "base/serial_queue.h"
#include "browser/session_link.h"

struct AVFrame;

namespace vexa {

class TabRecording {
 public:
  static constexpr const char* kTransport = "cdp-screencast-avwriter";
  static constexpr const char* kClockOwner = "CDPScreencast";

  // flushBurst ends the session's open network burst, so that its row lands
  // in the action log before the recording's last.
  TabRecording(SessionLink link, std::function<void()> flushBurst);
  TabRecording(const TabRecording&) = delete;
  TabRecording& operator=(const TabRecording&) = delete;

  json start(int fps = 15, int quality = 92);
  json stop();
  bool isRecording();
  // One screenshot of the running recording, taken at `frameTime` (seconds
  // since 1970); frames come in time order.
  void appendFrame(const std::string& jpeg, double frameTime);
  // The file's own length when it tells one above zero, else the fallback.
  static double recordedDuration(const std::string& path, double fallback);

  struct State {
    int frameCount = 0;
    std::string outputPath;
    int fps = 15;
    bool isRecording = false;
    double startTime = 0;
    // Tells one recording's capture loop and frames from a later one's.
    uint64_t generation = 0;
  };
  // Runs body(State&) on the session's state queue and answers what it returns.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return link_.stateQueue.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }

 private:
  struct Recorder;
  void captureLoop(std::weak_ptr<void> alive, uint64_t generation, int quality, double interval);
  void appendFrame(uint64_t generation, const std::string& jpeg, double frameTime);
  Result<void> setupWriter(int width, int height, const std::string& path);
  const AVFrame* decodeFrame(const std::string& jpeg);

  SessionLink link_;
  std::function<void()> flushBurst_;
  State state_;                         // only on link_.stateQueue
  std::shared_ptr<Recorder> recorder_;  // only on writerQueue_
  // Declared after what its tasks touch, so it stops first.
  base::SerialQueue writerQueue_{"vexa.cdp.rec.writer"};
};

}  // namespace vexa
