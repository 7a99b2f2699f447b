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
#include "video/stt_aligner.h"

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

// Stretches with neither speech nor a logged action, as cuts that "render"
// takes for its "drop_ranges".
json suggestCutsJob(const std::filesystem::path& input, double leadPad, double tailPad, double minGap,
                    const SpeechRecognition& recognize);

// The video reader's result at the read job's merge distance.
inline constexpr float kReadMergeDistance = 0.12f;
using VideoReaderCall = std::function<json(const std::string& input, double fps, float mergeDistance)>;
json readVideoJob(const std::string& input, double fps, const VideoReaderCall& reader);

}  // namespace vexa::tools
