#pragma once
// The ffmpeg command, which the video benchmarks make their inputs with and
// measure themselves against.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/process.h"

namespace vexa::bench {

// Quiet, never asking, overwriting; false (with ffmpeg's complaint on
// standard error) when it fails.
inline bool ffmpeg(std::vector<std::string> arguments) {
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  base::ProcessOptions options;
  options.timeout = std::chrono::minutes(20);
  auto ran = base::runProcess(argv, options);
  if (!ran || ran->exitCode != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", ran ? ran->err.c_str() : ran.error().c_str());
    return false;
  }
  return true;
}

}  // namespace vexa::bench
