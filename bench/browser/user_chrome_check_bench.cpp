// One check of the user-Chrome guard, the /proc scan for this user's Chrome
// main processes, against one run of `ps -eo pid,args` read to its end, on
// the same process table in the same run; medians of many rounds.
//
//   user_chrome_check_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.h"
#include "browser/chrome_profile.h"
#include "browser/user_chrome.h"

using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double medianMs(int rounds, F&& run) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string root = vexa::chrome_profile::profilesRoot();
  size_t found = 0;
  double scan = medianMs(rounds, [&] { found = vexa::user_chrome::userChromeProcessIds(root).size(); });
  size_t bytes = 0;
  double ps = medianMs(rounds, [&] {
    auto output = vexa::base::runProcess({"ps", "-eo", "pid,args"});
    if (output) bytes = output->out.size();
  });
  std::printf("guard check (/proc scan): %.3f ms median, %zu user Chrome processes\n", scan, found);
  std::printf("ps -eo pid,args:          %.3f ms median, %zu bytes\n", ps, bytes);
  std::printf("ratio ps / scan:          %.2f\n", ps / scan);
}
