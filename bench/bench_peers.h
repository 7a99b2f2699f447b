#pragma once
// Benchmarks that set a figure beside the same step of the other browser MCP
// servers, run by bench/browser/peer_step.mjs on a page the benchmark serves.
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "bench/bench_shell.h"
#include "bench/bench_timing.h"

namespace vexa::bench {

// Each JSON object of a program's output, one a line.
inline std::vector<json> jsonLines(const std::string& out) {
  std::vector<json> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (auto line = base::parseJson(out.substr(start, end - start)); line && line->is_object())
      lines.push_back(*line);
    start = end + 1;
  }
  return lines;
}

inline std::string systemChromium() {
  std::string path = commandOutput("sh -c 'command -v chromium || command -v google-chrome'");
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  return path;
}

struct PeerFigure {
  std::string peer;     // the server and its tool
  std::string skipped;  // why there is no figure; empty when there is one
  double medianMs = 0;
  size_t chars = 0;     // the size of its answer
};

// The step ("snapshot", "screenshot", "click", "type") of each peer on the
// page at `url`, `rounds` times after a warm-up. One entry that says why
// when the peers cannot run at all. `benchBrowserDir` is bench/browser/ of
// the sources; `npmCache` where the peers are installed, unless the
// environment names one.
inline std::vector<PeerFigure> peerStep(const std::string& benchBrowserDir, const std::string& npmCache,
                                        const std::string& url, int rounds, const std::string& step) {
  ::setenv("VEXA_NPM_CACHE", npmCache.c_str(), 0);
  std::string chromium = systemChromium();
  if (chromium.empty()) return {PeerFigure{"peers", "no Chromium on PATH", 0, 0}};
  std::string out = commandOutput("node " + shellQuoted(benchBrowserDir + "/peer_step.mjs") + " " +
                                  shellQuoted(chromium) + " " + shellQuoted(url) + " " + std::to_string(rounds) +
                                  " " + shellQuoted(step));
  std::vector<PeerFigure> figures;
  for (const json& line : jsonLines(out)) {
    PeerFigure figure;
    figure.peer = line.value("peer", "");
    if (line.contains("skipped")) {
      figure.skipped = line["skipped"].is_string() ? line["skipped"].get<std::string>() : line["skipped"].dump();
    } else {
      figure.medianMs = median(line["ms"].get<std::vector<double>>());
      figure.chars = line.value("chars", size_t{0});
    }
    figures.push_back(figure);
  }
  if (figures.empty()) figures.push_back(PeerFigure{"peers", "the driver printed nothing", 0, 0});
  return figures;
}

}  // namespace vexa::bench
