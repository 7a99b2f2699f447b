/*
 * Creates the long-lived recording, find and screenshot objects, each on its first request. Every
 * function keeps a static pointer that is never deleted, so its reference stays valid until the
 * process ends, and C++ runs each initializer once even when threads race. The other three objects
 * are wired to the one window recorder, so asking for any of them creates it if needed.
 */
#include "app/live_objects.h"
#include "ax/session_manager.h"
#include "browser/cdp_bridge.h"
#include "platform/human_gate.h"
#include "recording/action_log.h"
#include "recording/demo_bag.h"
#include "recording/ffmpeg_capture_backend.h"
#include "recording/recording_clock.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"
#include "recording/window_recorder.h"
#include "web/find_engine.h"
#include "web/screenshot_capture.h"

namespace vexa {

WindowRecorder& liveWindowRecorder() {
  static auto* recorder = [] {
    WindowRecorder::Environment environment = WindowRecorder::liveEnvironment(std::make_shared<FfmpegCaptureBackend>());
    // Must precede the move below, which gives the environment away.
    environment.gate = &HumanGate::shared();
    return new WindowRecorder(std::move(environment), {RecordingClock::shared(), ActionLog::shared(),
                                                       RecordingOutputDir::shared(), RecordingOutputName::shared()});
  }();
  return *recorder;
}

DemoBag& liveDemoBag() {
  // Building the recorder must never ask for this bag, or the initializer would re-enter itself.
  static auto* bag = new DemoBag(DemoBag::liveEnvironment(liveWindowRecorder()));
  return *bag;
}

FindEngine& liveFindEngine() {
  static auto* engine = new FindEngine(
      FindEngine::liveEnvironment(liveWindowRecorder(), liveEmbeddingEngine(), SessionManager::shared()));
  return *engine;
}

ScreenshotCapture& liveScreenshotCapture() {
  // Making the session starts no browser; the page is taken only while one runs.
  static auto* capture = new ScreenshotCapture(
      ScreenshotCapture::liveEnvironment(liveWindowRecorder(), SessionManager::shared(), CDPBridge::shared()));
  return *capture;
}

}  // namespace vexa
