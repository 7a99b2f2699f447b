#pragma once
// Reads a video back as text: frames sampled at a fixed rate, the text on
// each recognised, and consecutive frames of one screen grouped into timed
// segments with their text in reading order. Keeps nothing between reads.
#include <QImage>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "recording/vision_ocr.h"
#include "video/feature_printer.h"
#include "video/media_time.h"

namespace vexa::VideoReader {

inline constexpr double defaultFPS = 2.0;
inline constexpr float defaultMergeDistance = 0.12f;
inline constexpr std::int64_t kMaxFrames = 20000;
// How far from a requested time the frame shown may lie.
inline constexpr double kTimeTolerance = 0.25;

struct SamplingPlan {
  double fps = defaultFPS;  // clamped to 0.5 … 10
  double interval = 0.5;
  std::int64_t count = 1;
  // Sample i at min(i × interval, duration), on the timescale 600.
  std::vector<MediaTime> times() const;
  double duration = 0;
};

// The plan for a video of `duration` seconds, or the too-long failure
// ("error" and "hint") when it would take more than kMaxFrames frames.
std::variant<SamplingPlan, json> samplingPlan(double duration, double fps);

struct Frame {
  double t = 0;
  std::vector<OCRElement> elements;
  std::optional<FeaturePrint> featurePrint;
};

class FramesBox {
 public:
  void append(double t, std::vector<OCRElement> elements, std::optional<FeaturePrint> featurePrint);
  std::vector<Frame> takeAll();

 private:
  std::mutex lock_;
  std::vector<Frame> frames_;
};

// One requested frame as the decoder delivers it: a picture with its actual
// time, or why there is none.
struct FrameCompletion {
  double t = 0;
  std::optional<QImage> image;
  std::optional<std::string> error;
};

// Collects the completions of one read from any thread, in any order: each
// picture encoded as PNG, recognised and printed on the thread that hands it
// in; the waiting read resumes exactly once, after the last of them.
class FrameCollector {
 public:
  explicit FrameCollector(std::int64_t expected) : remaining_(expected), resumed_(expected <= 0) {}

  void complete(const FrameCompletion& completion);
  // Blocks until every expected completion has been handed in.
  void wait();
  FramesBox& box() { return box_; }

 private:
  void countDown();

  FramesBox box_;
  std::mutex countLock_;
  std::condition_variable resumedSignal_;
  std::int64_t remaining_;
  bool resumed_;
};

struct Segment {
  double tStart = 0;
  double tEnd = 0;
  std::vector<OCRElement> elements;
  std::optional<FeaturePrint> anchor;
};

// Frames (sorted here by time, ties in arrival order) into segments, each
// frame compared with the last segment only.
std::vector<Segment> groupIntoSegments(std::vector<Frame> frames, double duration, double fps, float mergeDistance);
// The result object of a read.
json result(const std::string& input, double duration, double fps, std::size_t framesSampled,
            const std::vector<Segment>& segments);

bool isSameScreen(const std::optional<FeaturePrint>& anchor, const std::optional<FeaturePrint>& featurePrint,
                  const std::vector<OCRElement>& segmentElements, const std::vector<OCRElement>& frameElements,
                  float mergeDistance);
std::string textSignature(const std::vector<OCRElement>& elements);
std::vector<OCRElement> mergeElements(const std::vector<OCRElement>& a, const std::vector<OCRElement>& b);
// Rows top to bottom, each left to right. The row comparison is not a strict
// weak ordering when rows chain, so the sort is one that stays in bounds
// whatever the comparison says.
std::vector<OCRElement> readingOrder(std::vector<OCRElement> elements);
// Milliseconds, halves away from zero.
double roundMillis(double seconds);

// Never throws: every failure is an object with "error".
json read(const std::string& input, double fps, float mergeDistance = defaultMergeDistance);

}  // namespace vexa::VideoReader
