// Tab recording at 1280x720 and 1920x1080: the frame rate a live recording
// of an animated page reaches against its 15 fps target, the decode-and-
// encode time per frame and the resulting bit rate, beside the ffmpeg
// command encoding the same JPEG frames with the same settings (libx264,
// High, the same bit rate, a keyframe every 30 frames) in the same run.
// Checks its own recording with ffprobe (exit 1 when it is not H.264 in
// MP4); the last line is the ratio of per-frame encode times.
//
//   tab_recording_bench
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/file_util.h"
#include "base/json.h"
#include "base/process.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "recording/jpeg_decoder.h"
#include "recording/mp4_writer.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"

using Clock = std::chrono::steady_clock;
using vexa::json;
namespace fs = std::filesystem;

namespace {

constexpr int kFps = 15;
// At 15 fps these 30 frames make a movie of two seconds.
constexpr int kFrames = 30;
// Fewer than kFrames, so each screenshot serves three times: number 0 becomes frames 0, 10 and 20.
constexpr int kScreenshots = 10;
constexpr auto kLiveSpan = std::chrono::seconds(3);

// Redraws on each animation frame, so the picture keeps changing while it is recorded. The canvas
// takes its size from the window on each draw, which lets one loaded page serve both resolutions,
// and setting the size also clears the last picture. The hue goes round once in 7.2 s (360 steps
// of 20 ms), and the arc's end of 7 radians is just past a full circle.
constexpr const char* kClockPage = R"(<!doctype html><title>Clock</title>
<style>body{margin:0}</style><canvas id=c></canvas><script>
const c = document.getElementById('c'), g = c.getContext('2d');
function draw(now) {
  c.width = innerWidth; c.height = innerHeight;
  const grad = g.createLinearGradient(0, 0, c.width, c.height);
  grad.addColorStop(0, `hsl(${now / 20 % 360},70%,60%)`); grad.addColorStop(1, '#fff');
  g.fillStyle = grad; g.fillRect(0, 0, c.width, c.height);
  const r = Math.min(c.width, c.height) / 2 - 8, a = now / 1000;
  g.beginPath(); g.arc(c.width / 2, c.height / 2, r, 0, 7); g.lineWidth = 4; g.stroke();
  g.beginPath(); g.moveTo(c.width / 2, c.height / 2);
  g.lineTo(c.width / 2 + r * Math.sin(a), c.height / 2 - r * Math.cos(a)); g.lineWidth = 10; g.stroke();
  g.font = '48px sans-serif'; g.fillStyle = '#000'; g.fillText(now.toFixed(0), 20, 60);
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
</script>)";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Asks ffprobe for the codec of the first video stream and the name of the container. False also
// when ffprobe cannot be run, fails or finds no video stream, so the benchmark needs it installed.
bool isH264InMp4(const std::string& path) {
  auto run = vexa::base::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=codec_name:format=format_name", "-of", "json", path});
  if (!run || run->exitCode != 0) return false;
  auto parsed = vexa::base::parseJson(run->out);
  if (!parsed || !(*parsed)["streams"].is_array() || (*parsed)["streams"].empty()) return false;
  // ffprobe names this container with a comma-separated list of formats, so mp4 is searched for
  // within the name, while the codec has to match exactly.
  return (*parsed)["streams"][0].value("codec_name", "") == "h264" &&
         (*parsed)["format"].value("format_name", "").find("mp4") != std::string::npos;
}

}  // namespace

int main() {
  vexa::testing::ScopedTempHome home;
  vexa::testing::FixtureHttpServer site;
  site.addRoute("/clock", "text/html", kClockPage);
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  auto prepared = vexa::testing::prepareNewTab(*browser);
  if (!prepared || !vexa::testing::loadInTab(*prepared, site.url("/clock"))) {
    std::fprintf(stderr, "cannot open the clock page\n");
    return 1;
  }
  auto& tab = *prepared;

  double oursTotal = 0, ffmpegTotal = 0;
  // Both sizes run in the same tab, each with its own folder under the temporary home. A failure
  // at either size ends the run with 1 before the ratio is printed.
  for (auto [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    fs::path dir = home.path() / size;
    fs::create_directories(dir / "frames");
    // Has to come before the recording and the screenshots, which are meant to show the page at
    // this size with one image pixel per CSS pixel.
    tab.client->send("Emulation.setDeviceMetricsOverride",
                     json{{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});

    // The live recording, as an agent gets it.
    vexa::RecordingOutputDir::shared().setPending(dir.string());
    vexa::RecordingOutputName::shared().setPending("live");
    auto liveStart = Clock::now();
    json started = tab.session->tabRecording().start(kFps, 92);
    if (started.value("status", "") != "recording") {
      std::fprintf(stderr, "start failed: %s\n", started.dump().c_str());
      return 1;
    }
    std::this_thread::sleep_for(kLiveSpan);
    json stopped = tab.session->tabRecording().stop();
    // Wall time includes start() and stop() as well as the three seconds of sleep, so it is kept
    // apart from the movie's own duration, which the frame rate and bit rate are worked out from.
    double liveWall = seconds(Clock::now() - liveStart);
    if (stopped.value("status", "") != "saved" || !isH264InMp4(stopped.value("path", ""))) {
      std::fprintf(stderr, "the recording is not H.264 in MP4: %s\n", stopped.dump().c_str());
      return 1;
    }
    double liveDuration = stopped.value("duration_seconds", 0.0);
    int liveFrames = stopped.value("frames", 0);
    // Bytes to bits over the movie's length: 1,500,000 bytes in 3 s give 4,000,000 bit/s, printed
    // as 4.00 Mbit/s. A duration of zero gives 0 instead of a division by zero.
    double liveBitRate = liveDuration > 0 ? stopped.value("sizeBytes", 0) * 8.0 / liveDuration : 0;

    // The same JPEG frames for both encoders: a few screenshots of the
    // moving page, in turn, so each frame differs from the one before.
    std::vector<std::string> shots;
    auto shotsStart = Clock::now();
    for (int i = 0; i < kScreenshots; ++i) {
      json shot = tab.client->send("Page.captureScreenshot", json{{"format", "jpeg"}, {"quality", 92}});
      shots.push_back(vexa::base::base64Decode(shot.value("data", "")));
    }
    // Average for one screenshot, with the round trip to Chromium and the base64 decoding
    // included. Its inverse is the printed ceiling: 50 ms each allows at most 20 a second.
    double screenshot = seconds(Clock::now() - shotsStart) / kScreenshots;
    std::vector<std::string> jpegs;
    for (int i = 0; i < kFrames; ++i) {
      jpegs.push_back(shots[i % kScreenshots]);
      char name[32];
      // The zero-padded number has to match the f%03d.jpg pattern given to ffmpeg below, which
      // reads the files as one numbered sequence.
      std::snprintf(name, sizeof name, "f%03d.jpg", i);
      // The stream is a temporary and closes at the end of this statement, so the frame is fully
      // written before ffmpeg reads it.
      std::ofstream(dir / "frames" / name, std::ios::binary) << jpegs.back();
    }

    vexa::JpegDecoder decoder;
    vexa::Mp4Writer::Options options;
    options.width = width;
    options.height = height;
    options.audio = false;
    options.frameRate = kFps;
    std::string oursPath = (dir / "ours.mp4").string();
    // The timing takes in opening and finishing the file as well as the frames, because the ffmpeg
    // command's time covers its whole run too.
    auto t0 = Clock::now();
    auto writer = vexa::Mp4Writer::open(oursPath, options);
    if (!writer) return 1;
    for (int i = 0; i < kFrames; ++i) {
      const AVFrame* picture = decoder.decode(jpegs[i]);
      // Time stamps are in seconds, so frame 15 falls at 1.0. Without the conversion to double,
      // integer division would put the first 15 frames all at 0.
      if (!picture || !(*writer)->writePicture(picture, double(i) / kFps)) return 1;
    }
    // The writer chose this rate, as the options set none; it is handed to ffmpeg so that both
    // encoders aim at the same one.
    int64_t bitRate = (*writer)->videoBitRate();
    if (!(*writer)->finish()) return 1;
    double ours = seconds(Clock::now() - t0) / kFrames;
    // Checked after the time has been taken, so ffprobe's run does not count as encoding.
    if (!isH264InMp4(oursPath)) {
      std::fprintf(stderr, "%s is not H.264 in MP4\n", oursPath.c_str());
      return 1;
    }

    std::string ffmpegPath = (dir / "ffmpeg.mp4").string();
    auto t1 = Clock::now();
    // Reads the JPEG files from disk, where our encoder had them in memory. The -g 30 and -bf 0
    // options set the keyframe distance and turn B-frames off, and the movflags ask for a
    // fragmented MP4. Changing the writer's settings means changing these too, or the ratio no
    // longer compares like with like.
    auto run = vexa::base::runProcess(
        {"ffmpeg", "-v", "error", "-y", "-framerate", std::to_string(kFps), "-i", (dir / "frames" / "f%03d.jpg").string(),
         "-c:v", "libx264", "-profile:v", "high", "-preset", "veryfast", "-b:v", std::to_string(bitRate), "-g", "30",
         "-bf", "0", "-pix_fmt", "yuv420p", "-movflags", "frag_keyframe+empty_moov+default_base_moof", ffmpegPath});
    double theirs = seconds(Clock::now() - t1) / kFrames;
    if (!run || run->exitCode != 0) {
      std::fprintf(stderr, "ffmpeg failed: %s\n", run ? run->err.c_str() : run.error().c_str());
      return 1;
    }
    // Seconds per frame are added up over the sizes, so the slower size weighs more in the final
    // ratio than it would in an average of two ratios.
    oursTotal += ours;
    ffmpegTotal += theirs;

    std::printf("%s\n", size.c_str());
    std::printf("  live recording     %d frames over a %.2f s movie: %.1f fps reached (target %d), %.2f Mbit/s; "
                "%.2f s from start to stop\n",
                liveFrames, liveDuration, liveDuration > 0 ? liveFrames / liveDuration : 0.0, kFps,
                liveBitRate / 1e6, liveWall);
    std::printf("  screenshot         %.1f ms a JPEG from Chromium (%.1f a second at most)\n", screenshot * 1000,
                screenshot > 0 ? 1 / screenshot : 0.0);
    std::printf("  decode and encode  %.2f ms a frame (vexa, %d frames, target %.1f Mbit/s)\n", ours * 1000, kFrames,
                bitRate / 1e6);
    std::printf("  ffmpeg command     %.2f ms a frame (the same frames and settings, its start included)\n",
                theirs * 1000);
  }
  // Below 1 means we spend less time per frame than the command: 4 and 9 ms against 5 and 11 ms
  // give 13 / 16, printed as 0.81.
  std::printf("ratio %.2f\n", ffmpegTotal > 0 ? oursTotal / ffmpegTotal : 0.0);
  return 0;
}
