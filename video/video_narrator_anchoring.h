#pragma once
// Where an annotation's text shows on screen: the frame at its start time,
// read by text recognition, and the box of the first line that says exactly
// that text (any case), else of the first line that contains it.
#include <QRectF>
#include <optional>
#include <string>
#include <vector>

#include "recording/vision_ocr.h"
#include "video/frame_generator.h"

namespace vexa::VideoNarratorCoordinator {

// The whole line's box in pixels of the frame, origin top-left.
std::optional<QRectF> matchText(const std::vector<OCRElement>& lines, const std::string& text);

// Nothing when no frame lies near `at`, the frame cannot be encoded, or no
// recognised line matches.
std::optional<QRectF> resolveBBox(const FrameGenerator& generator, MediaTime at, const std::string& text);

}  // namespace vexa::VideoNarratorCoordinator
