/*
 * Gives tests their tools for text recognition: an alias for the fake recogniser, and a painter
 * that draws known lines, reports where their ink landed and can hand the image over as PNG bytes.
 * `drawLines` starts the one offscreen Qt application itself, since drawing text needs it.
 */
#pragma once
// The fake recogniser, and pictures of text drawn by Qt for the real one.
#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fake/fake_text_recognizer.h"

namespace vexa::testing {

using FakeTextRecognizer = platform::fake::FakeTextRecognizer;

inline void offscreenGui() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps references to argc and argv, so they are static, and the application
    // itself is never deleted.
    static int argc = 1;
    static char name[] = "vexa_recording_test";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  });
}

struct DrawnLine {
  std::string text;
  int x = 0;
  int baseline = 0;
  QRect box{};  // where the ink went
};

inline std::string pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Black DejaVu Sans on white; each line's box is its ink's bounds.
inline QImage drawLines(int width, int height, std::vector<DrawnLine>& lines, int pixelSize = 28) {
  offscreenGui();
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font("DejaVu Sans");
  font.setPixelSize(pixelSize);
  font.setHintingPreference(QFont::PreferFullHinting);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (auto& line : lines) {
    painter.drawText(line.x, line.baseline, QString::fromStdString(line.text));
  }
  // Ends painting before the pixels are read back.
  painter.end();
  // The ink bounds, read back from the pixels between two baselines.
  for (size_t i = 0; i < lines.size(); ++i) {
    // Bands split halfway between baselines, so lines must be listed from top to bottom: baselines
    // 40 and 100 part at 70.
    int top = i == 0 ? 0 : (lines[i - 1].baseline + lines[i].baseline) / 2;
    int bottom = i + 1 == lines.size() ? height : (lines[i].baseline + lines[i + 1].baseline) / 2;
    // Starts inside out; a line without ink keeps that and gets an invalid box.
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < width; ++x)
        if (qGray(image.pixel(x, y)) < 128) {
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        }
    // Both corners are inclusive: x from 10 to 19 is a width of 10.
    lines[i].box = QRect(QPoint(minX, minY), QPoint(maxX, maxY));
  }
  return image;
}

}  // namespace vexa::testing
