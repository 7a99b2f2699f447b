/*
 * Finds the rectangle of an annotation's text on one video frame. resolveBBox takes the frame near
 * the asked time, encodes it as a PNG in memory and gives the bytes to text recognition; matchText
 * then chooses among the recognised lines. matchText needs no video, so it can be called on
 * hand-made lines. A step that fails ends the search with an empty optional.
 */
#include "video/video_narrator_anchoring.h"

#include <QBuffer>
#include <QByteArray>

#include "base/text.h"

namespace vexa::VideoNarratorCoordinator {

std::optional<QRectF> matchText(const std::vector<OCRElement>& lines, const std::string& text) {
  const std::string needle = base::unicodeLower(text);
  // Lowered once for both passes and kept in the order of lines, so an index found here also picks
  // the box.
  std::vector<std::string> lowered;
  lowered.reserve(lines.size());
  for (const auto& line : lines) lowered.push_back(base::unicodeLower(line.text));
  auto boxOf = [&](std::size_t i) {
    const auto& line = lines[i];
    return QRectF(static_cast<double>(line.x), static_cast<double>(line.y), static_cast<double>(line.width),
                  static_cast<double>(line.height));
  };
  // An exact line anywhere beats a longer line listed before it.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lowered[i] == needle) return boxOf(i);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lowered[i].find(needle) != std::string::npos) return boxOf(i);
  return std::nullopt;
}

std::optional<QRectF> resolveBBox(const FrameGenerator& generator, MediaTime at, const std::string& text) {
  auto frame = generator.copyImage(at);
  if (!frame || frame->image.isNull()) return std::nullopt;
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !frame->image.save(&buffer, "PNG")) return std::nullopt;
  // The view only borrows the bytes of png, which therefore has to outlive the recognition call.
  return matchText(VisionOCR::recognize(std::string_view(png.constData(), static_cast<std::size_t>(png.size()))),
                   text);
}

}  // namespace vexa::VideoNarratorCoordinator
