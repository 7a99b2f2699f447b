#pragma once
// For the media layer's tests: small movies made by the ffmpeg command at
// test time, and readings of outputs by ffprobe and by ffmpeg's own decoder,
// so results are judged by tools other than the code under test.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/json.h"
#include "base/process.h"

namespace vexa::testing {

namespace fs = std::filesystem;

// The colours of the fixtures' seconds, in turn, as ffmpeg names them and as RGB.
struct Colour {
  const char* name;
  int r, g, b;
};
inline constexpr Colour kColours[] = {
    {"red", 255, 0, 0},     {"lime", 0, 255, 0},      {"blue", 0, 0, 255},     {"yellow", 255, 255, 0},
    {"white", 255, 255, 255}, {"cyan", 0, 255, 255},  {"magenta", 255, 0, 255}, {"gray", 128, 128, 128},
    {"navy", 0, 0, 128},    {"maroon", 128, 0, 0}};

inline bool ffmpegPresent() { return base::findExecutable("ffmpeg") && base::findExecutable("ffprobe"); }

inline void runFfmpeg(std::vector<std::string> arguments) {
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  base::ProcessOptions options;
  options.timeout = std::chrono::minutes(5);
  auto ran = base::runProcess(argv, options);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(ran->exitCode, 0) << ran->err;
}

struct MovieSpec {
  int width = 320;
  int height = 240;
  int seconds = 3;  // one colour per second
  int fps = 30;
  bool tone = false;            // a 440 Hz sine beside the picture
  bool risingTone = false;      // a sine of 440 Hz times one more each second
  int rotate = 0;               // the display matrix's turn, in degrees
  bool splitTopBottom = false;  // each second's colour above, black below
  // yuv444p takes odd sizes, which H.264 in yuv420p cannot.
  std::string pixelFormat = "yuv420p";
};

// A movie whose picture changes colour every second.
inline void makeMovie(const fs::path& path, const MovieSpec& spec) {
  std::vector<std::string> args;
  std::string graph;
  for (int i = 0; i < spec.seconds; ++i) {
    const auto& colour = kColours[i % std::size(kColours)];
    int h = spec.splitTopBottom ? spec.height / 2 : spec.height;
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             std::string("color=c=") + colour.name + ":s=" + std::to_string(spec.width) + "x" +
                                 std::to_string(h) + ":r=" + std::to_string(spec.fps) + ":d=1,format=" +
                                 spec.pixelFormat});
    graph += "[" + std::to_string(i) + ":v]";
  }
  graph += "concat=n=" + std::to_string(spec.seconds) + ":v=1:a=0";
  if (spec.splitTopBottom)
    graph += ",pad=" + std::to_string(spec.width) + ":" + std::to_string(spec.height) + ":0:0:black";
  graph += "[v]";
  if (spec.risingTone)
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "aevalsrc=0.125*sin(2*PI*440*(1+floor(t))*t):s=44100:d=" + std::to_string(spec.seconds)});
  else if (spec.tone)
    args.insert(args.end(),
                {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(spec.seconds)});
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]"});
  if (spec.tone || spec.risingTone)
    args.insert(args.end(), {"-map", std::to_string(spec.seconds) + ":a", "-c:a", "aac"});
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", spec.pixelFormat, "-g", std::to_string(spec.fps)});
  if (!spec.rotate) {
    args.push_back(path.string());
    runFfmpeg(args);
    return;
  }
  // The muxer takes the turn from a stream it copies, not from one it encodes.
  fs::path upright = path.parent_path() / ("upright-" + path.filename().string());
  args.push_back(upright.string());
  runFfmpeg(args);
  runFfmpeg({"-i", upright.string(), "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(spec.rotate),
             path.string()});
  fs::remove(upright);
}

// Screens of black text on white, one after another, each shown for its
// seconds; texts must not hold ffmpeg's quoting characters (: ' \\ %).
struct ScreenSpec {
  double seconds = 1;
  std::vector<std::string> lines;
};
inline void makeScreens(const fs::path& path, const std::vector<ScreenSpec>& screens, int width = 640,
                        int height = 360, int fps = 10, int fontSize = 32) {
  std::vector<std::string> args;
  std::string graph;
  for (size_t i = 0; i < screens.size(); ++i) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "color=c=white:s=" + std::to_string(width) + "x" + std::to_string(height) +
                                 ":r=" + std::to_string(fps) + ":d=" + std::to_string(screens[i].seconds)});
    graph += "[" + std::to_string(i) + ":v]";
    int y = fontSize;
    for (size_t j = 0; j < screens[i].lines.size(); ++j) {
      graph += std::string(j == 0 ? "" : ",") +
               "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontcolor=black:fontsize=" +
               std::to_string(fontSize) + ":x=" + std::to_string(fontSize) + ":y=" + std::to_string(y) + ":text='" +
               screens[i].lines[j] + "'";
      y += fontSize * 2;
    }
    if (screens[i].lines.empty()) graph += "null";
    graph += "[s" + std::to_string(i) + "];";
  }
  for (size_t i = 0; i < screens.size(); ++i) graph += "[s" + std::to_string(i) + "]";
  graph += "concat=n=" + std::to_string(screens.size()) + ":v=1:a=0[v]";
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g",
                           std::to_string(fps), path.string()});
  runFfmpeg(args);
}

inline void makeToneOnly(const fs::path& path, int seconds) {
  runFfmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:a", "aac", path.string()});
}

inline bool espeakPresent() { return base::findExecutable("espeak-ng").has_value(); }

// Sentences spoken by espeak-ng (22.05 kHz mono), each after its silence.
struct SpokenPart {
  double silenceBefore = 0;
  std::string sentence;
};
inline void makeSpeech(const fs::path& path, const std::vector<SpokenPart>& parts, double silenceAfter = 0.5) {
  std::vector<std::string> args;
  std::string graph;
  int inputs = 0;
  auto silence = [&](double seconds) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono:d=" + std::to_string(seconds)});
    graph += "[" + std::to_string(inputs++) + ":a]";
  };
  for (size_t i = 0; i < parts.size(); ++i) {
    fs::path spoken = path.parent_path() / (path.stem().string() + "-" + std::to_string(i) + ".wav");
    auto ran = base::runProcess({"espeak-ng", "-v", "en-us", "-s", "140", "-w", spoken.string(), parts[i].sentence});
    ASSERT_TRUE(ran && ran->exitCode == 0) << (ran ? ran->err : ran.error());
    if (parts[i].silenceBefore > 0) silence(parts[i].silenceBefore);
    args.insert(args.end(), {"-i", spoken.string()});
    graph += "[" + std::to_string(inputs++) + ":a]";
  }
  if (silenceAfter > 0) silence(silenceAfter);
  graph += "concat=n=" + std::to_string(inputs) + ":v=0:a=1[a]";
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[a]", path.string()});
  runFfmpeg(args);
}

inline json probe(const fs::path& path) {
  auto out = base::runProcess(
      {"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", path.string()});
  if (!out || out->exitCode != 0) return json::object();
  return json::parse(out->out, nullptr, false);
}

inline std::optional<json> streamOf(const json& media, const std::string& type) {
  for (const auto& s : media.value("streams", json::array()))
    if (s.value("codec_type", "") == type) return s;
  return std::nullopt;
}

inline double numberOf(const json& object, const std::string& key) { return std::atof(object.value(key, "0").c_str()); }

// One decoded frame in RGB, as ffmpeg's own decoder shows it (turned upright).
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline Picture decodeFrame(const fs::path& path, double seconds, int width, int height) {
  auto out = base::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-ss", std::to_string(seconds), "-i", path.string(),
                               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  Picture picture;
  if (!out || out->exitCode != 0) return picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(out->out.begin(), out->out.end());
  if (picture.rgb.size() != static_cast<std::size_t>(width) * height * 3) picture.rgb.clear();
  return picture;
}

// Within the loss of the encoders on both ways.
inline bool near(std::array<int, 3> pixel, int r, int g, int b, int slack = 40) {
  return std::abs(pixel[0] - r) <= slack && std::abs(pixel[1] - g) <= slack && std::abs(pixel[2] - b) <= slack;
}

inline bool nearColour(std::array<int, 3> pixel, const Colour& c) { return near(pixel, c.r, c.g, c.b); }

// Mean absolute level of a span of the output's sound, mixed down to mono.
inline double loudness(const fs::path& path, double from, double to) {
  auto out = base::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-i", path.string(), "-vn", "-ac", "1", "-ar",
                               "44100", "-f", "s16le", "-"});
  if (!out || out->exitCode != 0) return -1;
  const auto* samples = reinterpret_cast<const std::int16_t*>(out->out.data());
  std::size_t count = out->out.size() / 2;
  std::size_t a = static_cast<std::size_t>(from * 44100), b = std::min(count, static_cast<std::size_t>(to * 44100));
  if (b <= a) return -1;
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += std::abs(samples[i]);
  return sum / static_cast<double>(b - a) / 32768.0;
}

// The top-level boxes of an MP4 file, in order.
inline std::vector<std::string> topLevelBoxes(const fs::path& path) {
  std::vector<std::string> boxes;
  std::ifstream in(path, std::ios::binary);
  for (;;) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8)) break;
    std::uint64_t size = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    if (size == 1) {
      unsigned char large[8];
      if (!in.read(reinterpret_cast<char*>(large), 8)) break;
      size = 0;
      for (unsigned char byte : large) size = (size << 8) | byte;
      in.seekg(static_cast<std::streamoff>(size - 16), std::ios::cur);
    } else if (size >= 8) {
      in.seekg(static_cast<std::streamoff>(size - 8), std::ios::cur);
    } else {
      break;
    }
  }
  return boxes;
}

// The output's sound as mono samples at 44.1 kHz; empty without sound.
inline std::vector<std::int16_t> decodeSound(const fs::path& path) {
  auto out = base::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-i", path.string(), "-map", "0:a", "-ac", "1",
                               "-ar", "44100", "-f", "s16le", "-"});
  std::vector<std::int16_t> samples;
  if (!out || out->exitCode != 0) return samples;
  samples.resize(out->out.size() / 2);
  std::memcpy(samples.data(), out->out.data(), samples.size() * 2);
  return samples;
}

// The amplitude of one frequency over [from, to) seconds (Goertzel).
inline double toneLevel(const std::vector<std::int16_t>& samples, double from, double to, double frequency) {
  auto first = static_cast<std::size_t>(from * 44100), last = static_cast<std::size_t>(to * 44100);
  last = std::min(last, samples.size());
  if (last <= first) return 0;
  const double w = 2 * M_PI * frequency / 44100, coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = first; i < last; ++i) {
    double s = samples[i] / 32768.0 + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(last - first);
}

inline constexpr double kHeard = 0.03;  // the fixtures' tones are 0.125 loud

// Which fixture second a frame of the output shows, -1 for none.
inline int secondShown(const fs::path& path, double at, int width = 320, int height = 240) {
  auto picture = decodeFrame(path, at, width, height);
  if (picture.rgb.empty()) return -2;
  auto pixel = picture.at(width / 2, height / 2);
  for (int i = 0; i < static_cast<int>(std::size(kColours)); ++i)
    if (nearColour(pixel, kColours[i])) return i;
  return -1;
}

// A sine of `frequency` Hz at 44.1 kHz in the container `format` names.
inline void writeTone(const fs::path& path, double seconds, const std::string& format, double frequency) {
  fs::create_directories(path.parent_path());
  std::ostringstream spec;
  spec << "sine=frequency=" << frequency << ":sample_rate=44100:duration=" << seconds;
  runFfmpeg({"-f", "lavfi", "-i", spec.str(), "-f", format, path.string()});
}

// A test program's movies, each made by the ffmpeg command on first use, in a
// private folder that goes with the program.
class MovieFolder {
 public:
  using Maker = std::function<void(const fs::path&)>;
  MovieFolder(std::string_view prefix, std::map<std::string, Maker> makers)
      : dir_(*base::makeTempDir(prefix)), makers_(std::move(makers)) {}
  ~MovieFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path operator()(const std::string& name) {
    fs::path path = dir_ / name;
    auto maker = makers_.find(name);
    if (maker != makers_.end() && !fs::exists(path)) maker->second(path);
    return path;
  }

 private:
  fs::path dir_;
  std::map<std::string, Maker> makers_;
};

inline MovieFolder::Maker movie(MovieSpec spec) {
  return [spec](const fs::path& path) { makeMovie(path, spec); };
}

// A suite over movies that its SetUpTestSuite names in `movies`; each is
// made on first use, since ctest runs every case in a process of its own.
template <class Suite>
class MovieSuite : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete movies;
    movies = nullptr;
  }
  void SetUp() override {
    if (!ffmpegPresent()) GTEST_SKIP() << "the ffmpeg command is missing";
    // Made here, on the main thread, as vexa makes it: a pool first made by
    // a reader's worker thread corrupts the heap at exit once that thread ends.
    QThreadPool::globalInstance();
  }
  static fs::path fixture(const std::string& name) { return (*movies)(name); }
  static inline MovieFolder* movies = nullptr;
};

inline std::string readAll(const fs::path& path) { return base::readFile(path).value_or(""); }

}  // namespace vexa::testing
