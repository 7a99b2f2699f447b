// A 256 MiB model file from a loopback HTTPS server: the downloader's run
// up to its check (transfer, write and flush to disk) against the curl
// program fetching the same file, and the downloader's digest check against
// sha256sum over the same file; each pair timed in the same iteration.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/crypto.h"
#include "base/file_util.h"
#include "base/main_queue.h"
#include "base/process.h"
#include "base/test_support.h"
#include "speech/quarn_model_downloader.h"
#include "speech/quarn_tts.h"
#include "speech/testing/https_stand_in.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Both benchmarks build a Fixture, which owns a temporary home, a loopback server holding one
// generated file, and a downloader whose manifest names that file's size, URL and digest. The
// transfer benchmark calls downloadSeconds and then curlSeconds against the same URL in each
// iteration. The digest benchmark needs one download first, because it hashes the file which that
// run leaves in the model directory. Both sides are timed by hand and summed into counters, so the
// ratios come from those sums and not from the framework's own time, which covers both sides
// together.
constexpr size_t kFileBytes = size_t{256} << 20;

std::string fileBytes() {
  std::string bytes(kFileBytes, '\0');
  // The xorshift state must not be zero, since shifts and xors of zero stay zero and the file
  // would be all null bytes. A fixed start gives the same bytes, and so the same digest, on each
  // run.
  uint64_t x = 88172645463325252ull;
  // 256 MiB is 268,435,456 bytes, a multiple of 8, so 33,554,432 steps fill the string with no
  // tail left over.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, 8);
  }
  return bytes;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Fixture {
  Fixture() {
    std::string bytes = fileBytes();
    // The digest has to be taken before the next statement moves the bytes into the server.
    digest = base::sha256Hex(bytes);
    server.put("/model.gguf", testing::HttpsStandIn::Answer::of(std::move(bytes)));
    authorityFile = home.path() / "authority.pem";
    // curl takes its authority as a file path, while the downloader gets the same certificate text
    // through its options.
    if (!base::writeFileAtomically(authorityFile, server.authority())) {
      std::fprintf(stderr, "cannot write %s\n", authorityFile.c_str());
      std::exit(1);
    }
    nlohmann::json manifest = {{"files", nlohmann::json::array()}};
    manifest["files"].push_back(
        {{"name", "model.gguf"}, {"size", kFileBytes}, {"url", server.url("/model.gguf")}, {"sha256", digest}});
    QuarnModelDownloader::Options options;
    options.trustedAuthorities = server.authority();
    options.manifest = manifest.dump();
    downloader = std::make_shared<QuarnModelDownloader>(options);
  }

  // From start to the verifying state, then on to the end of the run.
  double downloadSeconds() {
    std::error_code ec;
    fs::remove_all(QuarnTTS::modelDirectory(), ec);
    std::optional<double> toCheck;
    auto started = Clock::now();
    // The callback writes to locals of this call, so the loop and the last drain below must finish
    // before the function returns.
    downloader->start([&](const QuarnDownloadState& s) {
      // Only the first verifying state sets the time; later ones leave it as it is.
      if (s.kind == QuarnDownloadState::Kind::verifying && !toCheck) toCheck = secondsSince(started);
    });
    while (downloader->isRunning()) {
      // Work posted to the main queue runs on this thread, and only when drained, so a state
      // delivered that way can be seen about one sleep of 1 ms late.
      base::MainQueue::drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Picks up what was queued between the loop's last drain and the end of the run.
    base::MainQueue::drain();
    return toCheck.value_or(0);
  }

  double curlSeconds() {
    auto out = home.path() / "curl.gguf";
    auto started = Clock::now();
    auto ran = base::runProcess({"curl", "-sS", "--fail", "--cacert", authorityFile.string(), "-o", out.string(),
                                 server.url("/model.gguf")},
                                {.timeout = std::chrono::minutes(5)});
    double seconds = secondsSince(started);
    // A failed fetch counts as 0 seconds; if all of them fail, the sum stays 0 and the ratio's
    // guard avoids a division by zero.
    if (!ran || ran->exitCode != 0) return 0;
    return seconds;
  }

  // Members are destroyed in reverse order, so the downloader goes first, while the server and the
  // home still exist.
  testing::ScopedTempHome home;
  testing::HttpsStandIn server;
  std::string digest;
  fs::path authorityFile;
  std::shared_ptr<QuarnModelDownloader> downloader;
};

void BM_DownloadAgainstCurl(benchmark::State& state) {
  Fixture fixture;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours += fixture.downloadSeconds();
    theirs += fixture.curlSeconds();
  }
  state.counters["downloader_s"] = ours / state.iterations();
  state.counters["curl_s"] = theirs / state.iterations();
  state.counters["ratio_to_curl"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_DownloadAgainstCurl)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DigestAgainstSha256sum(benchmark::State& state) {
  Fixture fixture;
  // The returned time is dropped; the call is here for the file it puts on disk.
  fixture.downloadSeconds();
  auto file = QuarnTTS::modelDirectory() / "model.gguf";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    bool matched = QuarnModelDownloader::sha256Matches(file, fixture.digest);
    ours += secondsSince(started);
    started = Clock::now();
    auto ran = base::runProcess({"sha256sum", file.string()}, {.timeout = std::chrono::minutes(5)});
    theirs += secondsSince(started);
    // sha256sum prints 64 hex digits before the file name, so the first 64 characters are the
    // digest. Empty output gives an empty string here, which fails the comparison instead of
    // throwing.
    if (!matched || !ran || ran->out.substr(0, 64) != fixture.digest) state.SkipWithError("digests disagree");
  }
  state.counters["downloader_s"] = ours / state.iterations();
  state.counters["sha256sum_s"] = theirs / state.iterations();
  state.counters["ratio_to_sha256sum"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_DigestAgainstSha256sum)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexa
