#pragma once
// The open demo: one folder in the recordings folder per demo, one folder per
// recorded segment in it, "demo.json" listing the finished segments and a
// "meta.json" in each segment folder. At most one demo is open in the
// process, in memory only; after a restart the demo resumes by being opened
// again under its id, which rebuilds its list from the segment folders.
//
// Every operation runs on the bag's queue and returns when done; failures
// show as nothing. Two steps run on the caller's thread: the name of a demo
// being opened, and the length probe of a segment being finished, which may
// hold its caller for up to half a second without holding up the bag.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/serial_queue.h"

namespace vexa {

class WindowRecorder;

class DemoBag final {
 public:
  using WallClock = std::chrono::system_clock;

  // What the bag needs of the world; tests give it a folder and a clock.
  struct Environment {
    std::function<std::filesystem::path()> recordingsRoot;
    std::function<WallClock::time_point()> now;
    // The screen recorder's length of the recording it stopped last.
    std::function<std::optional<double>()> recorderDuration;
    std::function<std::optional<double>(const std::string& path)> probeDuration;
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  static constexpr int kProbeAttempts = 6;
  static constexpr std::chrono::milliseconds kProbePause{100};
  static constexpr std::size_t kMaxNameLength = 60;

  // The recordings folder, the wall clock, the media probe and the lengths
  // that `recorder` reports.
  static Environment liveEnvironment(WindowRecorder& recorder);
  explicit DemoBag(Environment environment);
  DemoBag(const DemoBag&) = delete;
  DemoBag& operator=(const DemoBag&) = delete;

  // The naming rule of demo ids and segment slugs: separators made safe,
  // only ASCII letters, digits, "-", "_" and "." kept (whole characters
  // compared), no leading or trailing "-", "_" or ".", at most 60
  // characters. The result never holds "/" nor starts with ".".
  static std::optional<std::string> sanitize(std::string_view text);

  bool isOpen();
  std::optional<std::string> id();
  std::optional<std::filesystem::path> rootDir();
  bool hasCurrentSegment();
  std::optional<std::filesystem::path> currentSegmentDir();

  // The demo folder, made or resumed; nothing when it cannot be made or
  // another demo is open.
  std::optional<std::filesystem::path> open(const std::string& requestedId);
  // The new segment's folder, now current; nothing without an open demo or
  // when the folder cannot be made.
  std::optional<std::filesystem::path> beginSegment(const std::string& target);
  // Completes the current segment's meta.json and lists it in demo.json.
  void finishSegment(const std::string& target, const std::string& kind,
                     const std::optional<std::string>& videoPath, std::optional<double> duration);
  // Forgets the current segment; its folder stays as it is, unlisted.
  void clearCurrentSegment();
  // {"id", "root", "segments"} of the demo closed; nothing when none was open.
  std::optional<json> close();

 private:
  struct Entry {
    std::int64_t n = 0;
    std::filesystem::path dir;
  };
  struct Scan {
    std::vector<json> segments;
    std::int64_t highWater = 0;
  };

  Scan scanSegments(const std::filesystem::path& root);
  void writeManifest();
  void writeInPlace(const std::filesystem::path& path, const json& value);
  void writeAtomically(const std::filesystem::path& path, const json& value);
  std::optional<double> resolveDuration(const std::optional<std::string>& videoPath,
                                        std::optional<double> duration);
  std::string timestamp();

  Environment environment_;
  // State, touched only on q:
  std::optional<std::string> _id;
  std::optional<std::filesystem::path> _rootDir;
  std::vector<json> _segments;
  std::optional<std::filesystem::path> _currentSegmentDir;
  std::int64_t _allocatedCount = 0;
  // Last, so that it stops before the state its tasks touch goes.
  base::SerialQueue q{"vexa.demo-bag"};
};

}  // namespace vexa
