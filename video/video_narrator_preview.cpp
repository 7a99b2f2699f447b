/*
 * Builds the approval preview as JSON in one pass over the script, adding up characters while it
 * lists the lines. The summary sentence is put together from those same counts, so the text and
 * the numeric fields agree.
 */
#include "video/video_narrator_preview.h"

#include <filesystem>

#include "base/paths.h"
#include "base/text.h"

namespace vexa::VideoNarratorCoordinator {
namespace {

// Only exactly one drops the "s": 0 gives "0 underlines", 1 gives "1 underline".
std::string counted(std::size_t n, const std::string& noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

}  // namespace

json previewNarration(const std::string& input, const std::vector<ScriptLine>& script, const std::string& voice,
                      const std::vector<Annotation>& annotations) {
  const std::string expanded = base::expandingTildeInPath(input);
  std::size_t totalChars = 0;
  json lines = json::array();
  for (const auto& line : script) {
    std::size_t chars = base::graphemeCount(line.text);
    totalChars += chars;
    lines.push_back({{"t", roundMillis(line.t)}, {"text", line.text}, {"chars", chars}});
  }
  std::string summary = "Mix " + counted(script.size(), "narration line") + " (" + std::to_string(totalChars) +
                        " chars)";
  if (!annotations.empty()) summary += " + " + counted(annotations.size(), "underline");
  // The sentence names just the file, while "input" carries the whole expanded path.
  summary += " onto " + std::filesystem::path(expanded).filename().string() + ". Voice: " + voice +
             ". TTS will burn provider credit when you approve.";

  json preview = {{"input", expanded},         {"voice", voice},  {"line_count", script.size()},
                  {"total_chars", totalChars}, {"lines", lines}, {"summary_text", summary}};
  // Without underlines both keys are left out instead of being empty or zero, so a reader has to
  // test for them first.
  if (!annotations.empty()) {
    json shown = json::array();
    for (const auto& annotation : annotations)
      shown.push_back(
          {{"t_start", roundMillis(annotation.tStart)}, {"t_end", roundMillis(annotation.tEnd)}, {"text", annotation.text}});
    preview["annotations"] = shown;
    preview["annotation_count"] = annotations.size();
  }
  return preview;
}

}  // namespace vexa::VideoNarratorCoordinator
