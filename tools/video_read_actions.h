#pragma once
// The "recording" actions that read a video back: "transcribe" (its speech as
// a narration script), "revoice", "suggest_cuts" and "read" (its screens as
// timed text). Each checks its arguments on the calling thread, then waits,
// with no time-out, for its task on the job pool.
#include <filesystem>
#include <functional>
#include <string>

#include "base/json.h"

namespace vexa::tools {

// The tasks the actions wait on, with the values the checks handed over.
struct VideoReadTasks {
  std::function<json(const std::filesystem::path& input, const std::string& locale)> transcribe;
  std::function<json(const std::filesystem::path& input, double leadPad, double tailPad, double minGap)> suggestCuts;
  std::function<json(const std::string& input, double fps)> read;
};

// The real tasks: the platform's speech recogniser and the video reader.
const VideoReadTasks& videoReadTasks();

json transcribeAction(const json& arguments, const VideoReadTasks& tasks = videoReadTasks());
json suggestCutsAction(const json& arguments, const VideoReadTasks& tasks = videoReadTasks());
json readAction(const json& arguments, const VideoReadTasks& tasks = videoReadTasks());

}  // namespace vexa::tools
