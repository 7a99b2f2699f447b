// Text recognition, the screen description and the desktops' window listing
// beside the commands a Linux user would reach for, in the same run:
//   - recognition of a 1280×800 and a 1920×1080 screen of text: a cold call
//     (a fresh recogniser pays Tesseract's start-up) and a warm one (an idle
//     engine is reused), against `tesseract FILE -` on the same PNG, as it
//     runs by default (OpenMP threads) and held to one thread as ours is;
//   - describe_screen end to end (window capture, recognition, saliency) on
//     a 1280×800 window of text, against `import -window ID png:-` piped to
//     `tesseract - -`;
//   - the listing of 50 windows spread over 4 desktops (openbox) against
//     `wmctrl -l` on the same display.
// Each figure is the median of several runs, in milliseconds.
//   build/bin/screen_text_bench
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

std::string command(const std::vector<std::string>& argv) {
  base::ProcessOptions options;
  options.timeout = 60s;
  auto out = base::runProcess(argv, options);
  return out && out->exitCode == 0 ? out->out : std::string();
}

void recognitionRow(const char* label, const std::string& png, const std::filesystem::path& file) {
  std::ofstream(file, std::ios::binary) << png;
  size_t lines = 0;
  double cold = bench::medianMs(3, [&] {
    platform::TesseractTextRecognizer fresh;
    lines = fresh.recognize(png).lines.value_or(std::vector<platform::RecognizedLine>{}).size();
  });
  auto pooled = std::make_shared<platform::TesseractTextRecognizer>();
  platform::ScopedBackend<platform::TextRecognizer> backend{pooled};
  double warm = bench::medianMs(5, [&] { (void)VisionOCR::recognize(png); });
  double tool = bench::medianMs(3, [&] { (void)command({"tesseract", file.string(), "-"}); });
  double oneThread =
      bench::medianMs(3, [&] { (void)command({"env", "OMP_THREAD_LIMIT=1", "tesseract", file.string(), "-"}); });
  std::printf("%-10s lines %3zu  cold %8.1f  warm %8.1f  tesseract %8.1f (1 thread %8.1f)"
              "  tesseract/warm %.2f (%.2f)  tesseract/cold %.2f\n",
              label, lines, cold, warm, tool, oneThread, tool / warm, oneThread / warm, tool / cold);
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
  WindowRecorder recorder(WindowRecorder::liveEnvironment());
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
  json description;
  double ours = bench::medianMs(5, [&] { description = ScreenDescriber::describe(sources); });
  std::string pipeline = "import -window " + windowId + " png:- | tesseract - - 2>/dev/null";
  double tools = bench::medianMs(3, [&] { (void)command({"sh", "-c", pipeline}); });
  std::printf("describe   lines %3zu  describe %8.1f  import|tesseract %8.1f  ratio %.2f\n",
              description.value("ocr_top_lines", json::array()).size(), ours, tools, tools / ours);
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
  json listing;
  double ours = bench::medianMs(20, [&] { listing = SpaceManager::shared().listSpaces(); });
  double tool = bench::medianMs(20, [&] { (void)command({"wmctrl", "-l"}); });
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
