// Text recognition, the screen description and the desktops' window listing
// beside the commands a Linux user would reach for, in the same run:
//   - recognition of a 1280×800 and a 1920×1080 screen of text: a cold call
//     (a fresh recogniser pays Tesseract's start-up) and a warm one (an idle
//     engine is reused), against `tesseract FILE -` on the same PNG, as it
//     runs by default (OpenMP threads) and held to one thread as ours is;
//   - describe_screen end to end (window capture, recognition, saliency) on
//     a 1280×800 window of text, against `import -window ID png:-` piped to
//     `tesseract - -` held to one thread;
//   - the listing of 50 windows spread over 4 desktops (openbox) against
//     `wmctrl -l` on the same display.
// Each figure is the median of several runs, in milliseconds; the runs of
// the contenders in a row are taken in turn. Recognition and description
// are also given in CPU time, which the machine's other work disturbs less.
//   build/bin/screen_text_bench
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/crypto.h"
#include "bench/bench_timing.h"
#include "platform/linux/tesseract_text_recognizer.h"
#include "platform/linux/x11_spaces.h"
#include "platform/linux/xcb_screen_capture.h"
#include "platform/platform.h"
#include "recording/screen_describer.h"
#include "recording/space_manager.h"
#include "recording/vision_ocr.h"
#include "recording/window_recorder.h"
#include "recording/window_recorder_test_support.h"
#include "tests/desktop/desktop_session.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace vexa;
using namespace std::chrono_literals;

constexpr int kWindowCount = 50;
constexpr int kDesktops = 4;

// A screen of prose in lines and two columns, as an editor or a mail
// reader shows it: the same words every run.
QImage textScreen(int width, int height) {
  static const char* words[] = {"window", "record", "search", "message", "server", "folder", "settings",
                                "open", "close", "review", "draft", "project", "report", "today",
                                "account", "network", "display", "button", "select", "history"};
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font("DejaVu Sans");
  font.setPixelSize(15);
  painter.setFont(font);
  painter.setPen(QColor(30, 30, 30));
  unsigned seed = 7;
  int columnWidth = width / 2 - 40;
  for (int column = 0; column < 2; ++column) {
    for (int y = 40; y < height - 20; y += 26) {
      std::string line;
      while (line.size() < static_cast<size_t>(columnWidth / 9)) {
        seed = seed * 1103515245 + 12345;
        line += std::string(words[(seed >> 16) % std::size(words)]) + " ";
      }
      painter.drawText(30 + column * (width / 2), y, QString::fromStdString(line));
    }
  }
  return image;
}

std::string pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Child: a window showing the text screen, "ready" once shown.
int showTextWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel label;
  label.setWindowTitle("Text window");
  label.setPixmap(QPixmap::fromImage(textScreen(1280, 800)));
  label.setFixedSize(1280, 800);
  label.show();
  QMetaObject::invokeMethod(&app, [] { std::printf("ready\n"); std::fflush(stdout); }, Qt::QueuedConnection);
  return app.exec();
}

// Child: many small windows, each asking for its desktop before it maps.
int showManyWindows() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  long pid = ::getpid();
  for (int i = 0; i < kWindowCount; ++i) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10 * i, 10 * i, 160, 90, 0, 0, 0x3366cc);
    std::string title = "Window " + std::to_string(i + 1);
    XStoreName(d, w, title.c_str());
    XClassHint classHint{const_cast<char*>("bench_window"), const_cast<char*>("BenchWindow")};
    XSetClassHint(d, w, &classHint);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    long desktop = i % kDesktops;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&desktop), 1);
    XMapWindow(d, w);
  }
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
  }
}

// Empty when the command fails or runs past its minute.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  base::ProcessOptions options;
  options.timeout = 60s;
  auto out = base::runProcess(argv, options);
  if (!out || out->exitCode != 0) return std::nullopt;
  return out->out;
}

std::string command(const std::vector<std::string>& argv) { return run(argv).value_or(""); }

// CPU time of this process and of its finished children, so a command's
// counts as well as our own work. On a machine shared with other work it
// moves far less than the wall time does.
double cpuMsSoFar() {
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

struct Cost {
  double wallMs = 0, cpuMs = 0;
};

// The median wall and CPU time of each call over `rounds` rounds. A round
// runs every call once, in turn, so a burst of load on the machine falls on
// all of them rather than on whichever was being timed.
std::vector<Cost> interleaved(int rounds, const std::vector<std::function<void()>>& calls) {
  std::vector<std::vector<double>> walls(calls.size()), cpus(calls.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < calls.size(); ++i) {
      auto cpu0 = cpuMsSoFar();
      auto t0 = bench::Clock::now();
      calls[i]();
      walls[i].push_back(bench::millisSince(t0));
      cpus[i].push_back(cpuMsSoFar() - cpu0);
    }
  }
  std::vector<Cost> out;
  for (size_t i = 0; i < calls.size(); ++i) out.push_back({bench::median(walls[i]), bench::median(cpus[i])});
  return out;
}

void recognitionRow(const char* label, const std::string& png, const std::filesystem::path& file) {
  std::ofstream(file, std::ios::binary) << png;
  size_t lines = 0;
  auto pooled = std::make_shared<platform::TesseractTextRecognizer>();
  platform::ScopedBackend<platform::TextRecognizer> backend{pooled};
  (void)VisionOCR::recognize(png);  // the pool now holds an engine
  auto costs = interleaved(
      5, {[&] {
            platform::TesseractTextRecognizer fresh;
            lines = fresh.recognize(png).lines.value_or(std::vector<platform::RecognizedLine>{}).size();
          },
          [&] { (void)VisionOCR::recognize(png); },
          [&] { (void)command({"env", "OMP_THREAD_LIMIT=1", "tesseract", file.string(), "-"}); }});
  const Cost& cold = costs[0];
  const Cost& warm = costs[1];
  const Cost& oneThread = costs[2];
  // As users run it: OpenMP teams of four, which on a busy machine can
  // spin past the minute allowed.
  bool timedOut = false;
  auto byDefault = interleaved(3, {[&] { timedOut |= !run({"tesseract", file.string(), "-"}); }})[0];
  std::printf("%-10s lines %3zu  wall: cold %7.1f  warm %7.1f  tesseract 1 thread %7.1f (%.2f× warm)"
              "  tesseract %7.1f%s (%.2f× warm)\n",
              label, lines, cold.wallMs, warm.wallMs, oneThread.wallMs, oneThread.wallMs / warm.wallMs,
              byDefault.wallMs, timedOut ? " timed out" : "", byDefault.wallMs / warm.wallMs);
  std::printf("%-10s            cpu:  cold %7.1f  warm %7.1f  tesseract 1 thread %7.1f (%.2f× warm)"
              "  tesseract %7.1f (%.2f× warm)\n",
              "", cold.cpuMs, warm.cpuMs, oneThread.cpuMs, oneThread.cpuMs / warm.cpuMs, byDefault.cpuMs,
              byDefault.cpuMs / warm.cpuMs);
}

void describeRow(testing::DesktopSession& desktop, const char* self) {
  auto window = desktop.launch({self, "--text-window"}, "ready");
  if (!window) {
    std::fprintf(stderr, "text window: %s\n", window.error().c_str());
    return;
  }
  std::this_thread::sleep_for(1s);
  platform::ScopedBackend<platform::ScreenCapture> capture{std::make_shared<platform::XcbScreenCapture>()};
  platform::ScopedBackend<platform::TextRecognizer> recognizer{
      std::make_shared<platform::TesseractTextRecognizer>()};
  testing::RecorderServices own;
  WindowRecorder recorder(WindowRecorder::liveEnvironment(), own.services());
  pid_t pid = window->pid();
  auto target = recorder.identifyShareableApp(pid);
  if (!target || target->windows.empty()) {
    std::fprintf(stderr, "no window listed for the text window\n");
    return;
  }
  auto windowId = std::to_string(target->windows.front().windowID);
  platform::RunningApplication app;
  app.processIdentifier = pid;
  app.localizedName = "screen_text_bench";
  ScreenDescriber::Sources sources{[&]() -> json {
                                     auto shot = recorder.captureScreenshot(pid, false);
                                     if (!shot) return {{"error", shot.error()}};
                                     return {{"__image__", base::base64Encode(shot->imageData)}};
                                   },
                                   [&] { return std::optional(app); }};
  json description = ScreenDescriber::describe(sources);
  // One thread, as ours: the recognition rows show what the default costs.
  std::string pipeline =
      "import -window " + windowId + " png:- | OMP_THREAD_LIMIT=1 tesseract - - 2>/dev/null";
  bool timedOut = false;
  auto costs = interleaved(5, {[&] { description = ScreenDescriber::describe(sources); },
                               [&] { timedOut |= !run({"sh", "-c", pipeline}); }});
  const Cost& ours = costs[0];
  const Cost& tools = costs[1];
  std::printf("describe   lines %3zu  wall: describe %7.1f  import|tesseract %7.1f%s (%.2f×)"
              "  cpu: describe %7.1f  import|tesseract %7.1f (%.2f×)\n",
              description.value("ocr_top_lines", json::array()).size(), ours.wallMs, tools.wallMs,
              timedOut ? " timed out" : "", tools.wallMs / ours.wallMs, ours.cpuMs, tools.cpuMs,
              tools.cpuMs / ours.cpuMs);
  testing::DesktopSession::stop(*window);
}

void listingRow(testing::DesktopSession& desktop, const char* self) {
  command({"wmctrl", "-n", std::to_string(kDesktops)});
  auto windows = desktop.launch({self, "--many-windows"}, "ready");
  if (!windows) {
    std::fprintf(stderr, "windows: %s\n", windows.error().c_str());
    return;
  }
  auto listedByWmctrl = [] {
    auto text = command({"wmctrl", "-l"});
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  for (auto deadline = bench::Clock::now() + 30s; bench::Clock::now() < deadline && listedByWmctrl() < kWindowCount;)
    std::this_thread::sleep_for(100ms);
  platform::ScopedBackend<platform::Spaces> spaces{std::make_shared<platform::X11Spaces>()};
  json listing = SpaceManager::shared().listSpaces();
  auto costs = interleaved(20, {[&] { listing = SpaceManager::shared().listSpaces(); },
                                [&] { (void)command({"wmctrl", "-l"}); }});
  double ours = costs[0].wallMs;
  double tool = costs[1].wallMs;
  size_t listed = 0;
  for (const auto& space : listing["spaces"]) listed += space["windows"].size();
  std::printf("spaces     %zu windows on %d desktops  list_spaces %6.2f  wmctrl -l %6.2f  ratio %.2f\n", listed,
              listing.value("total", 0), ours, tool, tool / ours);
  testing::DesktopSession::stop(*windows);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--text-window") return showTextWindow(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "--many-windows") return showManyWindows();

  auto dir = std::filesystem::temp_directory_path() / ("screen_text_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    int qtArgc = 1;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(qtArgc, argv);
    std::printf("median ms\n");
    recognitionRow("1280x800", pngBytes(textScreen(1280, 800)), dir / "1280.png");
    recognitionRow("1920x1080", pngBytes(textScreen(1920, 1080)), dir / "1920.png");
  }
  std::filesystem::remove_all(dir);

  auto desktop = testing::DesktopSession::start();
  if (!desktop) {
    std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
    return 1;
  }
  describeRow(**desktop, argv[0]);
  listingRow(**desktop, argv[0]);
  return 0;
}
