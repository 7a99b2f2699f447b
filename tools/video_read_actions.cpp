/*
 * Checks the arguments of the video-reading actions, fills in defaults and runs the matching task
 * through runJobTask. The tasks come in as a table of functions: videoReadTasks builds the one
 * backed by the speech recogniser, video reader, narrator and human gate, and tests can supply
 * their own. A failed check returns an error before a task starts. Revoice also touches shared
 * state, because its checks can consume an approval held by the gate.
 */
#include "tools/video_read_actions.h"

#include "base/error_result.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/human_gate.h"
#include "speech/tts_manager.h"
#include "tools/arguments.h"
#include "tools/job_task.h"
#include "tools/recording_jobs.h"
#include "video/background_presets.h"
#include "video/video_reader.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

constexpr double kApprovalMaxAge = 300;

using base::error;

// Handed to runJobTask as the answer that stands when the task throws, so a crashed "read" gives
// "read did not complete".
json didNotComplete(const std::string& action) { return error(action + " did not complete"); }

// "~" expanded; the error when nothing is there.
std::optional<json> missingInput(const std::string& path) {
  // With an error code the lookup does not throw; a path that cannot be examined is reported as
  // not found, like one that is absent.
  std::error_code ec;
  if (fs::exists(path, ec)) return std::nullopt;
  return error("input not found: " + path);
}

}  // namespace

// The initialisers follow the field order of VideoReadTasks. The closures keep references to the
// gate and the speech manager, so both must outlive the returned table.
VideoReadTasks videoReadTasks(HumanGate& gate, TTSManager& speech) {
  return {
      [](const fs::path& input, const std::string& locale) {
        return transcriptionJob(input, locale, platformSpeechRecognition());
      },
      [](const fs::path& input, double leadPad, double tailPad, double minGap) {
        return suggestCutsJob(input, leadPad, tailPad, minGap, platformSpeechRecognition());
      },
      [](const std::string& input, double fps) {
        return readVideoJob(input, fps, [](const std::string& path, double rate, float mergeDistance) {
          return VideoReader::read(path, rate, mergeDistance);
        });
      },
      [&gate, &speech](const RevoiceRequest& request) {
        // The job gets the recogniser, the narration and the gate's request as separate callables,
        // so it can ask for human approval itself while it runs.
        return revoiceJob(request,
                          {platformSpeechRecognition(),
                           [&speech](const VideoNarratorCoordinator::NarrationRequest& narration) {
                             return VideoNarratorCoordinator::narrate(narration, speech);
                           },
                           [&gate](const std::string& reason, const std::string& prompt, const std::string& hint) {
                             return gate.request(reason, prompt, hint);
                           }});
      },
      [&speech] { return speech.defaultVoice(); },
  };
}

json transcribeAction(const json& arguments, const VideoReadTasks& tasks) {
  // A missing, non-text or empty input all become the empty text and share one error.
  std::string input = textOrEmpty(arguments, "input");
  if (input.empty())
    return error(
        "transcribe requires `input` \u2014 absolute path to an .mp4 (or any FFmpeg-readable file with audio)");
  std::string path = base::expandingTildeInPath(input);
  if (auto missing = missingInput(path)) return *missing;
  std::string locale = textArgument(arguments, "locale").value_or("en-US");
  // The values are copied into the closure but the task table is held by reference, which holds up
  // because this call waits for its task.
  return runJobTask(didNotComplete("transcribe"), [&tasks, path, locale] { return tasks.transcribe(path, locale); });
}

json suggestCutsAction(const json& arguments, const VideoReadTasks& tasks) {
  std::string input = textOrEmpty(arguments, "input");
  if (input.empty()) return error("suggest_cuts requires `input`");
  std::string path = base::expandingTildeInPath(input);
  if (auto missing = missingInput(path)) return *missing;
  // A value that is not a number falls back to its default. Numbers are not range-checked here: a
  // min_gap of -1 reaches the task as -1.
  double leadPad = numberArgument(arguments, "lead_pad").value_or(0.5);
  double tailPad = numberArgument(arguments, "tail_pad").value_or(1.0);
  double minGap = numberArgument(arguments, "min_gap").value_or(1.5);
  return runJobTask(didNotComplete("suggest_cuts"), [&tasks, path, leadPad, tailPad, minGap] {
    return tasks.suggestCuts(path, leadPad, tailPad, minGap);
  });
}

// The approval is consumed before the background is looked up, so a call refused for an unknown
// background has still used it up.
json revoiceAction(const json& arguments, const VideoReadTasks& tasks, HumanGate& humanGate) {
  std::string input = textOrEmpty(arguments, "input");
  if (input.empty()) return error("revoice requires `input` \u2014 absolute path to an .mp4 with speech");
  std::string path = base::expandingTildeInPath(input);
  if (auto missing = missingInput(path)) return *missing;
  RevoiceRequest request;
  request.input = path;
  auto voice = textArgument(arguments, "voice");
  // The conditional keeps the speech manager from being asked when a voice was given; value_or
  // would evaluate the default every time.
  request.voice = voice ? *voice : tasks.defaultVoice();
  request.locale = textArgument(arguments, "locale").value_or("en-US");
  // Only "approved" counts, and one resume approves one call.
  request.approved =
      boolArgument(arguments, "approved") == true && humanGate.consumeApproval(kRevoiceApprovalReason, kApprovalMaxAge);
  request.subtitles = boolArgument(arguments, "subtitles").value_or(false);
  // The lookup ignores case, so "DUSK" finds "dusk", while the error repeats the caller's
  // spelling. An empty name means no background.
  if (auto background = textArgument(arguments, "background"); background && !background->empty()) {
    request.background = BackgroundPresets::preset(base::unicodeLower(*background));
    if (!request.background) return error("unknown background preset '" + *background + "'");
  }
  return runJobTask(didNotComplete("revoice"), [&tasks, request] { return tasks.revoice(request); });
}

// Unlike the other actions, this one passes the path on as given, with "~" unexpanded and no check
// that the file exists; both are left to the task.
json readAction(const json& arguments, const VideoReadTasks& tasks) {
  std::string input = textOrEmpty(arguments, "input");
  if (input.empty())
    return error("read requires `input` \u2014 absolute path to an .mp4 (or any FFmpeg-readable video)");
  double fps = numberArgument(arguments, "fps").value_or(VideoReader::defaultFPS);
  return runJobTask(didNotComplete("read"), [&tasks, input, fps] { return tasks.read(input, fps); });
}

}  // namespace vexa::tools
