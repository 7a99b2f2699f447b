// The screenshot of an application's window against ImageMagick's
//   import -window <id> png:-
// on the same 1280×800 window of a private X server (no window manager):
// the lookup in the shareable content, the capture of the window's pixels
// and the PNG encoding timed apart, each the median of 20 runs, then the
// whole captureScreenshot and the command.
//   build/bin/screenshot_bench
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "platform/linux/xcb_screen_capture.h"
#include "platform/platform.h"
#include "recording/app_screenshot.h"
#include "recording/window_recorder.h"
#include "recording/window_recorder_test_support.h"

namespace {

using namespace vexa;
using namespace std::chrono_literals;

// Shared by the five timed operations and the printed heading, so the heading stays true when it
// changes.
constexpr int kRuns = 20;

// A window of gradients, owned by this child process.
int showWindow(const char* display) {
  Display* d = XOpenDisplay(display);
  if (!d) return 1;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1280, 800, 0, 0, 0x336699);
  // Xlib takes format-32 property data as an array of long, even where long has 64 bits, so the
  // pid is widened before its address is passed.
  long pid = ::getpid();
  // Names this process as the window's owner; main looks the window up by the same pid. It is set
  // before the window is mapped, so the window doesn't appear without it.
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XStoreName(d, w, "Benchmark window");
  XMapRaised(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  for (;;) {
    for (int x = 0; x < 1280; x += 4) {
      // Multiplying by 0x10101 copies x into all three colour bytes: x = 4 gives 0x040404. From x
      // = 256 the product carries between bytes, and the mask cuts it to 24 bits, here to
      // 0x010100.
      XSetForeground(d, gc, static_cast<unsigned long>((x * 0x10101) & 0xFFFFFF));
      XFillRectangle(d, w, gc, x, 0, 4, 800);
    }
    XSync(d, False);
    // The window selects no Expose events; repainting it once a second takes their place. The loop
    // runs until main terminates the child.
    std::this_thread::sleep_for(1s);
  }
}

// Calls run kRuns times in a row and keeps each wall time. There is no warm-up, but one slow first
// call hardly moves a median.
double medianMs(const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With an even count this is the upper of the two middle values: for 20 runs, index 10, the
  // eleventh smallest.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The window child is this same program, so this test must precede everything that starts a
  // server or another child.
  if (argc == 3 && std::string(argv[1]) == "--window") return showWindow(argv[2]);
  base::Subprocess::Options options;
  options.pipeStdin = false;
  // The 1600×1000 screen is larger than the 1280×800 window placed at its origin, so the whole
  // window is on screen. Xvfb chooses the display number and reports it on stdout.
  auto server = base::Subprocess::start(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"}, options);
  if (!server) return 1;
  std::string number;
  // Collects digits up to the newline for at most 10 s. If Xvfb exits, read() sees end of file and
  // the loop stops at once.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    pollfd p{server->stdoutFd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(server->stdoutFd(), &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  if (number.empty()) return 1;
  std::string display = ":" + number;
  ::setenv("DISPLAY", display.c_str(), 1);
  base::Subprocess::Options quiet;
  quiet.pipeStdin = false;
  quiet.pipeStdout = false;
  auto window = base::Subprocess::start({argv[0], "--window", display}, quiet);
  if (!window) return 1;
  // The child needs time to connect, set its properties and map the window; the lookup below is
  // tried once, without a retry.
  std::this_thread::sleep_for(1500ms);

  // One object serves both as the installed screen capture and as the one whose captureWindow is
  // timed directly.
  auto capture = std::make_shared<platform::XcbScreenCapture>();
  platform::install<platform::ScreenCapture>(capture);
  // Declared before the recorder built from its services, so it is destroyed after it.
  testing::RecorderServices own;
  WindowRecorder recorder(WindowRecorder::liveEnvironment(), own.services());
  pid_t pid = window->pid();
  auto target = recorder.identifyShareableApp(pid);
  // Two failures are told apart: no target, which carries an error text, and an app found with no
  // windows listed.
  if (!target || target->windows.empty()) {
    std::fprintf(stderr, "no window: %s\n", target ? "none listed" : target.error().c_str());
    return 1;
  }
  auto id = target->windows.front().windowID;
  // Taken once outside the timing, so the encoding can be measured alone on fixed pixels. It also
  // shows that capturing works before the timed calls, whose results are discarded.
  auto image = capture->captureWindow(id);
  if (!image) return 1;

  double lookup = medianMs([&] { (void)recorder.identifyShareableApp(pid); });
  double grab = medianMs([&] { (void)capture->captureWindow(id); });
  double encode = medianMs([&] { (void)encodePng(*image); });
  // Takes the pid and not the window id found above, so it can be set beside the lookup, capture
  // and encoding figures.
  double whole = medianMs([&] { (void)recorder.captureScreenshot(pid, false); });
  // import gets no display argument and takes the server from DISPLAY, set above. Its figure
  // includes starting a process for each run.
  double command = medianMs([&] {
    (void)base::runProcess({"import", "-window", std::to_string(id), "png:-"});
  });
  std::printf("window %dx%d, median of %d runs, ms\n", image->width, image->height, kRuns);
  std::printf("  lookup           %8.2f\n  capture          %8.2f\n  png encoding     %8.2f\n", lookup, grab, encode);
  std::printf("  captureScreenshot %7.2f\n  import -window   %8.2f\n", whole, command);
  // Above 1 the command is the slower one: 30 ms against 15 ms prints 2.00.
  std::printf("  import / captureScreenshot: %.2f\n", command / whole);
  window->terminate();
  return 0;
}
