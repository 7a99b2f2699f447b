// The recorder's capture beside the ffmpeg command line recording the same
// display with the same encoder settings, at 1280×720 and 1920×1080: each
// size gets an Xvfb and a client that redraws a moving pattern every frame,
// then 10 s of our backend (no sound device) and 10 s of
//   ffmpeg -f x11grab -framerate 30 -draw_mouse 1 ... -c:v libx264 -preset veryfast ...
// Frames written are ffprobe's packet count over the file's duration; CPU
// is user plus system time per recorded second (ours: this process; ffmpeg:
// its child). Then one action-log row (summary, redaction, shortening,
// serialisation, the write) for a call with a 1 KB argument object against
// a bare write of the same bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/file_util.h"
#include "base/json.h"
#include "base/process.h"
#include "platform/linux/xcb_screen_capture.h"
#include "platform/platform.h"
#include "recording/action_log.h"
#include "recording/action_log_result_summary.h"
#include "recording/ffmpeg_capture_backend.h"

#include <X11/Xlib.h>

namespace {

using namespace vexa;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Used three ways: how long our backend sleeps while recording, ffmpeg's -t value, and the divisor
// for ffmpeg's CPU figure. The -t argument is cast to int, so a fractional value would record for
// less time than the CPU is divided by; keep it whole.
constexpr double kSeconds = 10.0;

// who picks the account: RUSAGE_SELF covers the threads of this process, RUSAGE_CHILDREN the
// children that have ended and been waited for. Xvfb and the pattern client are still running
// during both recordings, so their time lands in neither figure.
double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  // Dividing by the floating 1e6 keeps the fraction: 2 s and 500000 µs give 2.5.
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A full-screen window of bars that move every frame.
int drawPattern(const char* display, int width, int height) {
  // Runs in a child process started with --pattern. Apart from this failure exit the function does
  // not return; captureComparison ends it with a signal.
  Display* d = XOpenDisplay(display);
  if (!d) return 1;
  XSetWindowAttributes attributes{};
  // A window manager leaves an override-redirect window alone, so it keeps position 0,0 and covers
  // the screen exactly.
  attributes.override_redirect = True;
  Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  for (int frame = 0;; ++frame) {
    XSetForeground(d, gc, 0x202020);
    XFillRectangle(d, w, gc, 0, 0, width, height);
    for (int bar = 0; bar < 24; ++bar) {
      // The mask keeps the sum within 24-bit RGB, and the frame term changes each bar's colour as
      // well as its place.
      XSetForeground(d, gc, (0x3355AA * (bar + 1) + frame * 0x010203) & 0xFFFFFF);
      // The modulo wraps bars round to the left and top. At 1280×720, bar 3 in frame 10 lands at x
      // = 291 + 70 = 361 and y = 159 + 50 = 209. A bar reaching past the right or bottom edge is
      // clipped by the server.
      int x = (bar * 97 + frame * 7) % width;
      int y = (bar * 53 + frame * 5) % height;
      XFillRectangle(d, w, gc, x, y, width / 8, height / 10);
    }
    // Xlib buffers requests; this sends the whole frame and waits until the server has handled it.
    // The sleep comes on top of that time, so the pattern redraws slightly less than 30 times a
    // second.
    XSync(d, False);
    std::this_thread::sleep_for(33ms);
  }
}

// A running X server together with the name clients use to reach it, such as ":99".
struct Server {
  base::Subprocess xvfb;
  std::string display;
};

// With -displayfd 1 Xvfb picks a free display number itself and writes it with a newline to its
// stdout once it is ready, so there is no number to guess and no separate wait for start-up.
// Reading "99\n" here gives the display ":99".
std::optional<Server> startXvfb(int width, int height) {
  base::Subprocess::Options options;
  options.pipeStdin = false;
  auto server = base::Subprocess::start({"Xvfb", "-displayfd", "1", "-screen", "0",
                                         std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                                         "tcp", "-noreset"},
                                        options);
  if (!server) return std::nullopt;
  std::string number;
  // Ten seconds bound the whole wait. Polling in 100 ms slices lets the deadline be checked again
  // even when Xvfb writes nothing.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    pollfd p{server->stdoutFd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    // One byte at a time, so reading stops right at the newline. End of file, as when Xvfb exits
    // early, also ends the loop, and an empty number then reports failure.
    if (::read(server->stdoutFd(), &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  if (number.empty()) return std::nullopt;
  return Server{std::move(*server), ":" + number};
}

// Packets per second of the video track.
double writtenRate(const std::string& path) {
  // ffprobe reads through the file and counts its packets, so the figure comes from what was
  // really written and not from a recorder's own counters.
  auto out = base::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                               "stream=nb_read_packets:format=duration", "-of", "json", path});
  if (!out || out->exitCode != 0) return 0;
  auto media = json::parse(out->out, nullptr, false);
  // ffprobe prints both values as JSON strings, hence the string defaults and atof. 300 packets
  // over 10.0 s give 30.
  double packets = std::atof(media["streams"][0].value("nb_read_packets", "0").c_str());
  double duration = std::atof(media["format"].value("duration", "0").c_str());
  // A zero rate stands both for a failed probe and for a file without a duration, and the check
  // avoids a division by zero.
  return duration > 0 ? packets / duration : 0;
}

// One row of the table. The defaults are what gets printed when a recording fails to start.
struct Run {
  double framesPerSecond = 0;
  long long dropped = 0;
  double cpuPerSecond = 0;
};

Run recordWithBackend(int width, int height, const fs::path& folder) {
  FfmpegCaptureBackend backend;
  CaptureConfiguration configuration;
  configuration.width = width;
  configuration.height = height;
  auto path = (folder / "ours.mp4").string();
  double before = cpuSeconds(RUSAGE_SELF);
  auto started = std::chrono::steady_clock::now();
  // start() hands back a message on failure, so a true result here means nothing is being
  // recorded.
  if (auto failed = backend.start({CaptureTarget::Kind::display, 0, 0, width, height, 1.0}, configuration, path, {})) {
    std::fprintf(stderr, "start: %s\n", failed->c_str());
    return {};
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
  // The counters are read while the backend is still running; the file is probed only after
  // stop().
  auto statistics = backend.statistics();
  (void)backend.stop();
  // Wall time from before start() to after stop(), so CPU spent starting and finishing is divided
  // by the time that includes them. It is taken before ffprobe runs.
  double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Braced initialisers are evaluated left to right, so ffprobe has finished when the CPU is read.
  // Its time belongs to a child and stays out of RUSAGE_SELF.
  return {writtenRate(path), statistics.framesDropped, (cpuSeconds(RUSAGE_SELF) - before) / recorded};
}

Run recordWithFfmpeg(int width, int height, const std::string& display, const fs::path& folder) {
  auto path = (folder / "ffmpeg.mp4").string();
  double before = cpuSeconds(RUSAGE_CHILDREN);
  // runProcess waits for ffmpeg to end, which is what moves its CPU time into RUSAGE_CHILDREN. The
  // info log level keeps the statistics on stderr, where the drop count is looked for below.
  auto out = base::runProcess(
      {"ffmpeg", "-y", "-nostdin", "-loglevel", "info", "-f", "x11grab", "-framerate", "30", "-draw_mouse", "1",
       "-video_size", std::to_string(width) + "x" + std::to_string(height), "-i", display, "-t",
       std::to_string(static_cast<int>(kSeconds)), "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high",
       "-b:v", "8M", "-g", "30", "-pix_fmt", "yuv420p", "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
       path},
      {.timeout = 60s});
  // Read before writtenRate, because ffprobe is a child too and its time would otherwise be
  // counted as ffmpeg's.
  double cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
  Run run;
  run.framesPerSecond = writtenRate(path);
  run.cpuPerSecond = cpu / kSeconds;
  if (out) {
    // ffmpeg repeats its progress line, so the last match holds the final count; the 5 skips
    // "drop=" itself. With "drop=12 speed=1x" atoll stops at the space and gives 12. ffmpeg leaves
    // the field out when it has nothing to report, and dropped then stays 0.
    auto at = out->err.rfind("drop=");
    if (at != std::string::npos) run.dropped = std::atoll(out->err.c_str() + at + 5);
  }
  return run;
}

void captureComparison(const char* self) {
  auto folder = *base::makeTempDir("vexa-capture-bench-");
  // Installed before the first backend is made, since recordWithBackend passes it no capture
  // object.
  platform::install<platform::ScreenCapture>(std::make_shared<platform::XcbScreenCapture>());
  std::printf("%-10s %-8s %10s %8s %12s\n", "size", "who", "frames/s", "dropped", "cpu s/rec s");
  for (auto [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    // An Xvfb screen gets its size at start, so each size needs a server of its own. DISPLAY is
    // set again for each one, because recordWithBackend is given no display name, while the
    // pattern client and ffmpeg get it as an argument.
    auto server = startXvfb(width, height);
    if (!server) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return;
    }
    ::setenv("DISPLAY", server->display.c_str(), 1);
    base::Subprocess::Options quiet;
    quiet.pipeStdin = false;
    quiet.pipeStdout = false;
    // Starts this same program again in its --pattern mode. Drawing in a separate process keeps
    // its CPU out of our RUSAGE_SELF figure.
    auto pattern = base::Subprocess::start(
        {self, "--pattern", server->display, std::to_string(width), std::to_string(height)}, quiet);
    // Gives the child time to connect and map its window before recording starts.
    std::this_thread::sleep_for(1s);
    auto size = std::to_string(width) + "x" + std::to_string(height);
    // The two recordings run one after the other, so they don't compete for the processor, and
    // both see the same server and pattern.
    auto ours = recordWithBackend(width, height, folder);
    auto theirs = recordWithFfmpeg(width, height, server->display, folder);
    std::printf("%-10s %-8s %10.2f %8lld %12.3f\n", size.c_str(), "vexa", ours.framesPerSecond, ours.dropped,
                ours.cpuPerSecond);
    std::printf("%-10s %-8s %10.2f %8lld %12.3f\n", size.c_str(), "ffmpeg", theirs.framesPerSecond, theirs.dropped,
                theirs.cpuPerSecond);
    if (theirs.cpuPerSecond > 0)
      std::printf("%-10s cpu ratio vexa/ffmpeg: %.2f\n", size.c_str(), ours.cpuPerSecond / theirs.cpuPerSecond);
    // The client goes before its server; the other way round it would lose its connection while
    // drawing.
    if (pattern) pattern->terminate(500ms);
    server->xvfb.terminate(1000ms);
  }
  std::error_code ec;
  // The error_code overload doesn't throw, so a failed clean-up can't end the benchmark.
  fs::remove_all(folder, ec);
}

void actionLogRow() {
  auto folder = *base::makeTempDir("vexa-log-bench-");
  json arguments{{"action", "fill"}};
  // Ten fields of 90 repeated letters plus the action serialise to 1047 bytes, the 1 KB object of
  // the printed figure.
  for (int i = 0; i < 10; ++i) arguments["field_" + std::to_string(i)] = std::string(90, static_cast<char>('a' + i));
  json result{{"status", "ok"}, {"count", 3}};
  constexpr int kRows = 20000;

  auto logPath = (folder / "rows.actions.jsonl").string();
  // The log is a process-wide object, so it is opened on the temporary file here and closed before
  // that file is read back.
  auto& log = ActionLog::shared();
  log.open(logPath);
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kRows; ++i)
    log.logTool("form", std::string("fill"), arguments, ActionLogResultSummary::summarize(result), i * 0.1, 0.05);
  // The clock stops before close(), so closing is not part of the per-row cost. The result summary
  // is made inside the loop and is.
  double logged = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log.close();

  auto rows = *base::readFile(logPath);
  // The first row with its newline stands for all of them in the bare loop, so both loops write
  // rows of about the same size.
  std::string row = rows.substr(0, rows.find('\n') + 1);
  int fd = ::open((folder / "bare.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  started = std::chrono::steady_clock::now();
  // The ! uses the result, because GCC still warns about an ignored write() under a plain cast to
  // void. Each row is one system call with no formatting.
  for (int i = 0; i < kRows; ++i) (void)!::write(fd, row.data(), row.size());
  double bare = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::close(fd);
  // Seconds per loop become microseconds per row: 0.4 s over 20000 rows is 20 µs.
  std::printf("\naction-log row (%zu-byte arguments, %zu-byte row): logTool %.2f us, bare write %.2f us, ratio %.1f\n",
              arguments.dump().size(), row.size(), logged / kRows * 1e6, bare / kRows * 1e6, logged / bare);
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

int main(int argc, char** argv) {
  // The child mode has to be checked first, or the pattern child would start the whole benchmark
  // again, with children of its own.
  if (argc == 5 && std::strcmp(argv[1], "--pattern") == 0)
    return drawPattern(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  captureComparison("/proc/self/exe");
  actionLogRow();
  return 0;
}
