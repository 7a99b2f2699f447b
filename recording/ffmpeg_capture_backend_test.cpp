/*
 * Records a private X server through WindowRecorder and the FFmpeg backend, then judges the
 * resulting MP4 from outside with ffprobe and ffmpeg. The fixture starts the server first, which
 * points DISPLAY at it, and only then builds the recorder. Small X clients put known content on
 * the screen: a red window, a pointer position, or noise. State changes are posted as
 * notifications, gathered under a lock and polled, which is how the two failure tests learn that a
 * recording ended without being asked to. Missing tools or rights skip a test instead of failing
 * it.
 */
#include "recording/ffmpeg_capture_backend.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/json.h"
#include "base/notification_center.h"
#include "base/process.h"
#include "base/test_support.h"
#include "platform/linux/alsa_audio_input.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/xcb_screen_capture.h"
#include "platform/platform.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"
#include "recording/window_recorder.h"
#include "recording/window_recorder_test_support.h"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private X server of 1280×720 on a black root; the server picks a free
// display and writes its number once it listens.
class Xvfb {
 public:
  // Returns null when the binary is missing, the process does not start, or no display number
  // arrives; the fixture then skips the test.
  static std::unique_ptr<Xvfb> start() {
    if (!base::findExecutable("Xvfb")) return nullptr;
    base::Subprocess::Options options;
    options.pipeStdin = false;
    // With -displayfd 1 the server writes its number and a newline to stdout, the pipe read below.
    // -noreset keeps it from resetting when its last client disconnects.
    auto server = base::Subprocess::start(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-br", "-nolisten", "tcp", "-noreset"}, options);
    if (!server) return nullptr;
    std::string number;
    // Polling in steps of 100 ms lets the ten-second limit apply even when the server stays
    // silent. The number is read byte by byte up to the newline, so "99\n" becomes display ":99".
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      pollfd p{server->stdoutFd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(server->stdoutFd(), &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    if (number.empty()) return nullptr;
    return std::unique_ptr<Xvfb>(new Xvfb(std::move(*server), ":" + number));
  }

  // Puts DISPLAY back as it was, including the case where it was not set at all. After kill() this
  // is a second terminate on the same process.
  ~Xvfb() {
    server_.terminate(1000ms);
    if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }

  void kill() { server_.terminate(1000ms); }
  const std::string& display() const { return display_; }

 private:
  // The environment belongs to the whole process, so whatever reads DISPLAY from here on gets the
  // private server, and only one instance should live at a time.
  Xvfb(base::Subprocess server, std::string display) : server_(std::move(server)), display_(std::move(display)) {
    if (const char* old = std::getenv("DISPLAY")) saved_ = old;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  base::Subprocess server_;
  std::string display_;
  std::optional<std::string> saved_;
};

// A red window at (200, 150), 300×200, and the pointer where XTest puts it.
class TestClient {
 public:
  // The connection may fail and leave d_ null; check ok() before calling the methods that draw or
  // move the pointer.
  explicit TestClient(const std::string& display) : d_(platform::x11::openDisplay(display.c_str())) {}
  ~TestClient() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  Window redWindow() {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0xFF0000;
    // Override-redirect keeps a window manager from moving or framing the window, so the pixel
    // checks can rely on its coordinates.
    attributes.override_redirect = True;
    Window w = XCreateWindow(d_, DefaultRootWindow(d_), 200, 150, 300, 200, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(d_, w);
    // XSync waits until the server has processed the requests; without it the window could still
    // sit in Xlib's buffer when recording starts.
    XSync(d_, False);
    return w;
  }

  void movePointer(int x, int y) {
    XTestFakeMotionEvent(d_, 0, x, y, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

// Redraws a window of noise, which compresses badly, until stopped.
class NoiseClient {
 public:
  // The thread opens a Display of its own, so no Xlib connection is shared between threads. If
  // opening fails the thread just ends and no noise is drawn.
  explicit NoiseClient(const std::string& display) {
    thread_ = std::thread([this, display] {
      Display* d = platform::x11::openDisplay(display.c_str());
      if (!d) return;
      Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 360, 0, 0, 0);
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      XChangeWindowAttributes(d, w, CWOverrideRedirect, &attributes);
      XMapRaised(d, w);
      std::vector<char> pixels(640 * 360 * 4);
      XImage* image = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, pixels.data(), 640, 360, 32, 0);
      // The fixed seed yields the same noise sequence in each run.
      std::mt19937 random(7);
      while (!stop_) {
        for (auto& p : pixels) p = static_cast<char>(random());
        XPutImage(d, w, DefaultGC(d, 0), image, 0, 0, 0, 0, 640, 360);
        XSync(d, False);
        std::this_thread::sleep_for(30ms);
      }
      // XDestroyImage frees the image's data too, but these bytes belong to the vector, so the
      // pointer is detached first.
      image->data = nullptr;
      XDestroyImage(image);
      XCloseDisplay(d);
    });
  }
  ~NoiseClient() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Counting packets makes ffprobe read the whole file and fill nb_read_packets, which the frame
// rate check needs. A failed run gives an empty object, in which no stream is found and the
// duration is 0.
json probe(const std::string& path) {
  auto out = base::runProcess({"ffprobe", "-v", "error", "-count_packets", "-show_streams", "-show_format", "-of",
                               "json", path});
  if (!out || out->exitCode != 0) return json::object();
  return json::parse(out->out, nullptr, false);
}

std::optional<json> streamOf(const json& media, const std::string& type) {
  for (const auto& s : media.value("streams", json::array()))
    if (s.value("codec_type", "") == type) return s;
  return std::nullopt;
}

// ffprobe reports the duration as a string, hence atof; a missing one counts as 0.
double durationOf(const json& media) {
  return std::atof(media.value("format", json::object()).value("duration", "0").c_str());
}

class FfmpegCaptureBackendTest : public ::testing::Test {
 protected:
  // A skip in here still leads to TearDown, which therefore has to cope with a null recorder and a
  // zero token.
  void SetUp() override {
    if (!base::findExecutable("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
    xvfb = Xvfb::start();
    if (!xvfb) GTEST_SKIP() << "Xvfb could not start";
    // Makes ALSA's default device the null plugin, so that sound capture needs no hardware.
    std::ofstream(home.path() / ".asoundrc") << "pcm.!default { type null }\n";
    // Registered before the recorder exists so that no state change is missed. The lock is needed
    // because a notification may arrive while the test thread reads the list.
    token = base::NotificationCenter::defaultCenter().addObserver(
        WindowRecorder::stateChangedNotification, [this](const json& info) {
          std::lock_guard guard(postedLock);
          posted.push_back(info);
        });
    recorder = std::make_unique<WindowRecorder>(
        WindowRecorder::liveEnvironment(std::make_shared<FfmpegCaptureBackend>()), own.services());
  }

  // The recorder goes first, while the observer is still in place; the observer captures this
  // fixture and must be removed before the fixture is destroyed.
  void TearDown() override {
    if (recorder && recorder->isRecording()) recorder->stopRecording();
    recorder.reset();
    if (token) base::NotificationCenter::defaultCenter().removeObserver(token);
  }

  // Returns a copy of the oldest matching notification, including one posted before the call. Each
  // posted object must have a "phase", since operator[] on a const json does not allow a missing
  // key. The lock is released before sleeping so that the observer can add more.
  std::optional<json> waitForPhase(const std::string& phase, std::chrono::seconds limit) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      {
        std::lock_guard guard(postedLock);
        for (const auto& info : posted)
          if (info["phase"] == phase) return info;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  testing::ScopedTempHome home;
  std::unique_ptr<Xvfb> xvfb;
  platform::ScopedBackend<platform::ScreenCapture> screen{std::make_shared<platform::XcbScreenCapture>()};
  platform::ScopedBackend<platform::AudioInput> sound{std::make_shared<platform::AlsaAudioInput>()};
  testing::RecorderServices own;
  std::unique_ptr<WindowRecorder> recorder;
  std::mutex postedLock;
  std::vector<json> posted;  // guarded by postedLock
  int token = 0;
};

TEST_F(FfmpegCaptureBackendTest, RecordsTheDisplayIntoAPlayableMp4) {
  TestClient client(xvfb->display());
  ASSERT_TRUE(client.ok());
  client.redWindow();
  client.movePointer(900, 500);
  own.outputName.setPending("display");
  recorder->setNextMicEnabled(true);
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  // Taken after the start has returned, so it measures only the recorded wait: about 3 s, which
  // makes the lower bound for the video about 2.7 s.
  auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  double asked = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto path = recorder->stopRecording();
  ASSERT_EQ(path, (home.path() / "Downloads/Vexa Recordings/display.mp4").string());
  double clock = *recorder->lastDurationSeconds();

  auto media = probe(path);
  auto video = streamOf(media, "video");
  auto audio = streamOf(media, "audio");
  ASSERT_TRUE(video && audio) << media.dump();
  EXPECT_EQ((*video)["codec_name"], "h264");
  EXPECT_EQ((*video)["profile"], "High");
  EXPECT_EQ((*video)["width"], 1280);
  EXPECT_EQ((*video)["height"], 720);
  EXPECT_EQ((*audio)["codec_name"], "aac");
  EXPECT_EQ((*audio)["sample_rate"], "48000");
  EXPECT_EQ((*audio)["channels"], 2);
  EXPECT_NE(media["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
  // The clock also counts the encoder's flush at the stop, which a loaded
  // machine draws out; the video holds the time between start and stop.
  double duration = durationOf(media);
  EXPECT_GE(duration, 0.9 * asked) << media.dump();
  EXPECT_LE(duration, 1.1 * clock) << media.dump();
  // One packet is counted as one frame. The limit of 30.5 leaves room for rounding at the ends:
  // over 3 s, 91 frames pass at 30.3 a second and 92 fail at 30.7.
  double frames = std::atof((*video)["nb_read_packets"].get<std::string>().c_str());
  // Never above 30 a second; how close to 30 a loaded machine gets is the
  // benchmark's business.
  EXPECT_LE(frames / duration, 30.5);
  // Frames keep coming after the first: more than one a second.
  EXPECT_GT(frames, duration);

  // The last second's frame: the window's red where it stands, the cursor
  // drawn where the pointer is, the black root elsewhere.
  auto frame = base::runProcess({"ffmpeg", "-v", "error", "-ss", "2", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                                 "-pix_fmt", "rgb24", "-"});
  // Exactly one RGB frame of 2,764,800 bytes; the pixel lookups below have no bounds check and
  // rely on this size.
  ASSERT_TRUE(frame && frame->out.size() == 1280u * 720 * 3);
  auto pixel = [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(frame->out.data()) + (y * 1280 + x) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The middle of the red window. Thresholds stand in for exact values because H.264 and the
  // colour conversion shift them a little.
  auto red = pixel(350, 250);
  EXPECT_GT(red[0], 200);
  EXPECT_LT(red[1], 50);
  EXPECT_LT(red[2], 50);
  // Counts bright pixels in a 24×24 square, where the three channels must add up to over 450 of
  // 765. Pure red reaches only 255, so it does not count. The centre must lie at least 12 pixels
  // inside the frame.
  auto bright = [&](int x0, int y0) {
    int found = 0;
    for (int y = y0 - 12; y < y0 + 12; ++y)
      for (int x = x0 - 12; x < x0 + 12; ++x)
        if (auto p = pixel(x, y); p[0] + p[1] + p[2] > 450) ++found;
    return found;
  };
  EXPECT_GT(bright(900, 500), 5);
  EXPECT_EQ(bright(1100, 650), 0);
}

TEST_F(FfmpegCaptureBackendTest, LostDisplayInterruptsAndLeavesAPlayableFile) {
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  std::this_thread::sleep_for(2500ms);
  // Nobody calls stopRecording here: the recorder has to notice the loss, finish the file and
  // report it by itself.
  xvfb->kill();
  auto interrupted = waitForPhase("interrupted", 20s);
  ASSERT_TRUE(interrupted);
  EXPECT_EQ((*interrupted)["reason"], "lost the connection to the X display");
  ASSERT_TRUE(interrupted->contains("path")) << interrupted->dump();
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_GT(durationOf(probe((*interrupted)["path"])), 0.0);
}

TEST_F(FfmpegCaptureBackendTest, FullDiskInterruptsAndLeavesAPlayableFile) {
  auto volume = home.path() / "small";
  fs::create_directories(volume);
  if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=20m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  // Created only once the mount has succeeded. MNT_DETACH detaches the volume even if a file on it
  // is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{volume};
  {
    // All but 3 MB taken.
    std::ofstream filler(volume / "filler", std::ios::binary);
    // 17 blocks of 1 MiB on a 20 MiB volume. The inner scope closes the stream, so the space is
    // taken before recording starts.
    std::string block(1 << 20, 'f');
    for (int i = 0; i < 17; ++i) filler << block;
  }
  NoiseClient noise(xvfb->display());
  own.outputDir.setPending(volume.string());
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  auto interrupted = waitForPhase("interrupted", 30s);
  ASSERT_TRUE(interrupted);
  // Position 0 means the reason starts with this text; the system's message after it is left open.
  EXPECT_EQ((*interrupted)["reason"].get<std::string>().find("write failed: "), 0u) << interrupted->dump();
  ASSERT_TRUE(interrupted->contains("path")) << interrupted->dump();
  EXPECT_GT(durationOf(probe((*interrupted)["path"])), 0.0);
}

}  // namespace
}  // namespace vexa
