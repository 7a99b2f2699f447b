#pragma once
// What the user approves before a narration spends speech credit: the lines
// with their anchors, the characters to synthesise, the underlines and one
// sentence that sums it up. Reads no file and calls no speech service.
#include <string>
#include <vector>

#include "base/json.h"
#include "video/video_narrator_script.h"

namespace vexa::VideoNarratorCoordinator {

// "input", "voice", "line_count", "total_chars", "lines", "summary_text", and
// with underlines "annotations" and "annotation_count". Characters are
// grapheme clusters.
json previewNarration(const std::string& input, const std::vector<ScriptLine>& script, const std::string& voice,
                      const std::vector<Annotation>& annotations);

}  // namespace vexa::VideoNarratorCoordinator
