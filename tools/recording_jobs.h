#pragma once
// The bodies of the recording tool's transcription, cut-suggestion and read
// tasks: what each computes from the checked arguments and the object it
// answers. The actions run them as job tasks (tools/job_task.h).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "video/background_presets.h"
#include "video/stt_aligner.h"
#include "video/video_narrator.h"

namespace vexa::tools {

// The words of a file's speech, or nothing when recognition could not run.
using SpeechRecognition =
    std::function<std::optional<std::vector<WordTiming>>(const std::filesystem::path& input, const std::string& locale)>;

// STTAligner over the platform's recogniser.
SpeechRecognition platformSpeechRecognition();

// The length of a media file in seconds as its container states it; nothing
// when the file is no media the operations read.
std::optional<double> mediaSeconds(const std::filesystem::path& input);

// The speech as a narration script: "status", "duration", "word_count",
// "line_count", "script" and "hint", or the no-speech error.
json transcriptionJob(const std::filesystem::path& input, const std::string& locale,
                      const SpeechRecognition& recognize);

inline constexpr const char* kRevoiceApprovalReason = "revoice_approval";

// The values the "revoice" action hands its task.
struct RevoiceRequest {
  std::filesystem::path input;
  std::string locale = "en-US";
  bool approved = false;  // the user confirmed and the gate was resumed for it
  std::string voice;
  bool subtitles = false;
  std::optional<BackgroundPreset> background;
};

// What the revoice job reaches beyond its own arithmetic; tests bring fakes.
struct RevoiceSeams {
  SpeechRecognition recognize;
  std::function<json(const VideoNarratorCoordinator::NarrationRequest& request)> narrate;
  // The human gate's request with the reason, the prompt and the hint.
  std::function<json(const std::string& reason, const std::string& prompt, const std::string& hint)> requestApproval;
};

// The speech recognised anew, then approved: the source narrated over with
// its own transcript, muted; not approved: the gate's request with the
// preview of that narration.
json revoiceJob(const RevoiceRequest& request, const RevoiceSeams& seams);

// Stretches with neither speech nor a logged action, as cuts that "render"
// takes for its "drop_ranges".
json suggestCutsJob(const std::filesystem::path& input, double leadPad, double tailPad, double minGap,
                    const SpeechRecognition& recognize);

// The video reader's result at the read job's merge distance.
inline constexpr float kReadMergeDistance = 0.12f;
using VideoReaderCall = std::function<json(const std::string& input, double fps, float mergeDistance)>;
json readVideoJob(const std::string& input, double fps, const VideoReaderCall& reader);

}  // namespace vexa::tools
