// The onboarding's cost at every launch and every second:
//   - the six pages built (what every launch does, shown or not), as a share
//     of the time from starting vexa to its port answering, in the same run;
//   - one refresh of the Permissions page with the real checks on a private
//     desktop (Xvfb, openbox, the accessibility bus), beside one dbus-send
//     of the same accessibility property.
// Medians in milliseconds.
//   build/bin/onboarding_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file_util.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "bench/bench_timing.h"
#include "calendar/vdir_calendar_store.h"
#include "embedding/code_index_bridge.h"
#include "onboarding/background_step.h"
#include "onboarding/code_search_step.h"
#include "onboarding/connect_step.h"
#include "onboarding/permissions_step.h"
#include "onboarding/welcome_step.h"
#include "platform/linux/linux_permissions.h"
#include "platform/linux/xdg_login_items.h"
#include "platform/platform.h"
#include "speech/speech_providers.h"
#include "tests/desktop/desktop_session.h"

namespace {

using namespace vexa;
using namespace std::chrono_literals;

constexpr int kPort = 19820;

bool portAnswers() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

// From starting vexa in a fresh home to its port answering.
double startupMs() {
  auto home = *base::makeTempDir("vexa-onboarding-bench-");
  std::filesystem::create_directories(home / ".vexa");
  std::ofstream(home / ".vexa" / "defaults.json") << R"({"vexa_launch_at_login_prompted": true})";
  base::Subprocess::Options options;
  options.pipeStdin = false;
  options.pipeStdout = false;
  options.extraEnv = {{"HOME", home.string()}, {"QT_QPA_PLATFORM", "offscreen"}};
  auto start = bench::Clock::now();
  auto vexa = base::Subprocess::start({vexa::testing::binDir() + "/vexa"}, options);
  double elapsed = -1;
  for (auto deadline = start + 60s; vexa && bench::Clock::now() < deadline; std::this_thread::sleep_for(2ms))
    if (portAnswers()) {
      elapsed = bench::millisSince(start);
      break;
    }
  if (vexa) {
    // Gone before the next start, which needs the port.
    vexa->terminate(std::chrono::seconds(10));
  }
  std::filesystem::remove_all(home);
  return elapsed;
}

void buildSixPages() {
  WelcomeStep welcome;
  SkillsInstaller skills;
  ConnectStep connect(skills);
  PermissionsStep permissions(PermissionsStep::calendarKitAccess());
  CodeSearchStep codeSearch(CodeSearchStep::indexerOver(CodeIndex::shared()));
  SpeechProviders speech;
  VoiceStep voice({speech.manager, speech.localVoice});
  BackgroundStep background;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  while (portAnswers()) {
    std::fprintf(stderr, "port %d is taken; waiting\n", kPort);
    std::this_thread::sleep_for(1s);
  }
  std::vector<double> startups;
  for (int i = 0; i < 3; ++i) startups.push_back(startupMs());

  auto desktop = testing::DesktopSession::start();
  if (!desktop) {
    std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
    return 1;
  }
  auto home = *base::makeTempDir("vexa-onboarding-bench-home-");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // What the pages use, and nothing that holds the display on a thread of
  // its own past the desktop's end.
  platform::install<platform::Permissions>(std::make_shared<platform::LinuxPermissions>());
  platform::install<platform::LoginItems>(std::make_shared<platform::XdgLoginItems>());
  platform::install<platform::CalendarStore>(std::make_shared<calendar::VdirCalendarStore>());

  double pages = bench::medianMs(5, buildSixPages);
  double startup = bench::median(startups);
  std::printf("median ms\n");
  std::printf("six pages built   %8.1f\nvexa start → port %8.1f\nshare             %8.3f (goal under 0.1)\n", pages,
              startup, pages / startup);

  PermissionsStep page(PermissionsStep::calendarKitAccess());
  double refresh = bench::medianMs(20, [&] { page.refreshStatus(); });
  double dbus = bench::medianMs(20, [] {
    (void)base::runProcess({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"});
  });
  std::printf("permissions refresh %6.2f\none dbus-send        %6.2f\ndbus-send / refresh  %6.2f\n", refresh, dbus,
              dbus / refresh);
  std::filesystem::remove_all(home);
  return 0;
}
