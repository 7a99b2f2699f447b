/*
 * Checks tab recording from start to saved movie against a real headless Chromium, and the naming
 * and refusal rules against a scripted endpoint. Frames come either from the recording's own
 * capture loop or from appendFrame calls with times the test picks. ffprobe then reads the saved
 * file back, and its frame count, times and size are compared with stop's answer or with the case
 * at hand. The pending folder and name are shared by the whole process and set before a start, so
 * the fixture consumes both when a test ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/crypto.h"
#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/process.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/fake_devtools_server.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scripted_session.h"
#include "recording/action_log.h"
#include "recording/recording_clock.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock drawn on a canvas, redrawn every animation frame, so every
// screenshot differs from the one before.
constexpr const char* kClockPage = R"(<!doctype html><title>Clock</title>
<style>body{margin:0;background:#fff}</style><canvas id=c></canvas><script>
const c = document.getElementById('c'), g = c.getContext('2d');
function draw(now) {
  c.width = innerWidth; c.height = innerHeight;
  const r = Math.min(c.width, c.height) / 2 - 4, a = now / 1000;
  g.beginPath(); g.arc(c.width / 2, c.height / 2, r, 0, 7); g.stroke();
  g.beginPath(); g.moveTo(c.width / 2, c.height / 2);
  g.lineTo(c.width / 2 + r * Math.sin(a), c.height / 2 - r * Math.cos(a)); g.lineWidth = 6; g.stroke();
  g.fillText(now.toFixed(0), 10, 20);
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
</script>)";

// Reads the system clock because appendFrame takes seconds since 1970; a steady clock counts from
// another origin.
double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What ffprobe reads of a movie: its container, its video stream and the
// presentation time of every frame.
struct Probe {
  std::string format;
  std::string codec;
  std::string profile;
  int width = 0, height = 0;
  double duration = 0;
  std::vector<double> frameTimes;
};

// Answers nullopt when ffprobe cannot run, exits with an error or prints something other than
// JSON. ffprobe writes durations and times as JSON strings but width and height as numbers, hence
// std::stod for the former only; the "0" default keeps std::stod from throwing on a missing key.
std::optional<Probe> probe(const fs::path& movie) {
  auto run = base::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=codec_name,profile,width,height:format=format_name,duration:frame=pts_time",
                               "-of", "json", movie.string()});
  if (!run || run->exitCode != 0) return std::nullopt;
  auto parsed = base::parseJson(run->out);
  if (!parsed) return std::nullopt;
  Probe p;
  const json& stream = (*parsed)["streams"][0];
  p.format = (*parsed)["format"].value("format_name", "");
  p.duration = std::stod((*parsed)["format"].value("duration", "0"));
  p.codec = stream.value("codec_name", "");
  p.profile = stream.value("profile", "");
  p.width = stream.value("width", 0);
  p.height = stream.value("height", 0);
  for (const auto& frame : (*parsed)["frames"]) p.frameTimes.push_back(std::stod(frame.value("pts_time", "0")));
  return p;
}

// Takes only lines that end in a newline and parse as JSON; an unreadable file gives no rows. For
// the text {"t":0}, a newline and {"t" the first newline is at 7, so characters 0 to 6 become a
// row, start moves to 8, and the unfinished rest is dropped.
std::vector<json> actionRows(const fs::path& log) {
  std::vector<json> rows;
  auto text = base::readFile(log).value_or("");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (auto row = base::parseJson(text.substr(start, end - start))) rows.push_back(*row);
  return rows;
}

// A session on a prepared tab of a real headless Chromium showing the clock.
class TabRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::HeadlessChromium::start();
    ASSERT_TRUE(started) << started.error();
    browser.emplace(std::move(*started));
    auto prepared = testing::prepareNewTab(*browser);
    ASSERT_TRUE(prepared) << prepared.error();
    tab = std::move(*prepared);
    site.addRoute("/clock", "text/html", kClockPage);
    site.addRoute("/api", "application/json", "{}");
    ASSERT_TRUE(testing::loadInTab(tab, site.url("/clock")));
    // Written into the session state by hand, because the recording_start row and the activation
    // log line are expected to carry this URL.
    tab.session->withState([&](CDPBridge::State& s) { s.pageUrl = site.url("/clock"); });
  }
  // GoogleTest runs this even after a fatal failure in SetUp, so it touches only what exists from
  // construction on, not the browser or the tab.
  void TearDown() override {
    blindClient->disconnect();
    RecordingOutputDir::shared().consume();
    RecordingOutputName::shared().consume();
  }

  // A scale factor of 1 makes one CSS pixel one image pixel, so a 641 x 361 viewport gives a 641 x
  // 361 screenshot and the movie's size can be worked out from it.
  void setViewport(int width, int height) {
    tab.client->send("Emulation.setDeviceMetricsOverride",
                     json{{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
  }
  std::string screenshot() {
    json shot = tab.client->send("Page.captureScreenshot", json{{"format", "jpeg"}, {"quality", 92}});
    return base::base64Decode(shot.value("data", ""));
  }
  // A recording that takes only the frames the test hands over: the
  // session's connection is to an endpoint whose screenshots all fail.
  json startWithoutCapture() {
    // Connects once; further recordings in the same test reuse the open connection.
    if (!blindClient->isConnected()) {
      // Each reply repeats the command's id, by which the protocol pairs it with its request, so a
      // screenshot fails at once instead of running into a timeout.
      blind.setHandler([](testing::FakeDevToolsServer::Peer& peer, const json& command) {
        peer.sendText(json{{"id", command["id"]}, {"error", {{"message", "no surface"}}}}.dump());
      });
      blindClient->connect(blind.webSocketURL());
    }
    // Only the session changes its connection. tab.client stays on the real browser, so
    // setViewport and screenshot keep working during such a recording.
    tab.session->withState([&](CDPBridge::State& s) { s.client = blindClient; });
    return tab.session->tabRecording().start();
  }
  int frames() { return tab.session->tabRecording().withState([](TabRecording::State& s) { return s.frameCount; }); }

  // Members are destroyed in reverse order: the tab goes before the browser it lives in, and the
  // temporary home goes last.
  testing::ScopedTempHome home;
  testing::LogCapture log;
  testing::FixtureHttpServer site;
  testing::FakeDevToolsServer blind;
  // Shared with the session state once startWithoutCapture has run, so disconnecting it here also
  // drops the session's connection.
  std::shared_ptr<CDPClient> blindClient = std::make_shared<CDPClient>();
  std::optional<testing::HeadlessChromium> browser;
  testing::PreparedTab tab;
};

TEST_F(TabRecordingTest, FilmsTheTabIntoAnH264MovieWithItsActionLog) {
  RecordingOutputDir::shared().setPending((home.path() / "movies").string());
  RecordingOutputName::shared().setPending("tour");
  json started = tab.session->tabRecording().start(15, 92);
  std::string path = (home.path() / "movies" / "tour.mp4").string();
  EXPECT_EQ(started, (json{{"status", "recording"}, {"transport", "cdp-screencast-avwriter"}, {"fps", 15},
                           {"path", path}}));
  // The refused second start names the running recording's path and leaves that recording
  // untouched; the stop below still saves it.
  EXPECT_EQ(tab.session->tabRecording().start(), (json{{"error", "recording already in progress"}, {"path", path}}));
  EXPECT_TRUE(log.contains("[cdp-rec] Activated owned tab " + tab.targetId + " (" + site.url("/clock") +
                           ") before recording"));
  EXPECT_TRUE(log.contains("[cdp-rec] Polling recording started (target 15 fps) \u2192 " + path));

  // Waits at most 600 x 50 ms = 30 seconds, and goes on as soon as five frames are counted.
  for (int i = 0; i < 600 && frames() < 5; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GE(frames(), 5) << "the capture loop hands frames to the encoder";
  // A burst of requests still open at the stop ends in the log before it.
  tab.client->send("Runtime.evaluate", json{{"expression", "fetch('/api').then(() => fetch('/api?again'))"},
                                            {"awaitPromise", true}});
  // awaitPromise held the call above until the second fetch had its response, so both requests
  // come before this stop.
  json stopped = tab.session->tabRecording().stop();
  ASSERT_EQ(stopped.value("status", ""), "saved") << stopped.dump();
  EXPECT_EQ(stopped["path"], path);
  EXPECT_EQ(stopped["transport"], "cdp-screencast-avwriter");
  EXPECT_EQ(stopped["sizeBytes"], static_cast<int64_t>(fs::file_size(path)));
  // Taken from stop's answer, not from the earlier count, since the loop may add frames between
  // the wait and the stop.
  int recorded = stopped["frames"];
  EXPECT_GE(recorded, 5);
  // The size is cut to whole kilobytes by integer division: 250000 bytes are logged as 244KB.
  EXPECT_TRUE(log.contains("[cdp-rec] Saved " + path + " (" + std::to_string(recorded) + " frames, " +
                           std::to_string(fs::file_size(path) / 1024) + "KB)"));

  auto movie = probe(path);
  ASSERT_TRUE(movie);
  EXPECT_EQ(movie->codec, "h264");
  EXPECT_EQ(movie->profile, "High");
  EXPECT_NE(movie->format.find("mp4"), std::string::npos) << movie->format;
  EXPECT_EQ(static_cast<int>(movie->frameTimes.size()), recorded) << "every frame counted is in the file";
  EXPECT_NEAR(stopped["duration_seconds"].get<double>(), movie->duration, 0.01);

  auto rows = actionRows(home.path() / "movies" / "tour.actions.jsonl");
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows.front(), (json{{"t", 0}, {"kind", "recording_start"}, {"video", "tour.mp4"},
                                {"url", site.url("/clock")}}));
  EXPECT_EQ(rows.back()["kind"], "recording_stop");
  EXPECT_EQ(rows.back()["t"], rows.back()["duration"]);
  // The start, the burst's two rows and the stop make four. The burst's end has to stand directly
  // before the stop row, so stop must flush the burst before it writes its own row.
  ASSERT_GE(rows.size(), 4u) << "the burst's two rows lie between";
  EXPECT_EQ(rows[rows.size() - 2]["kind"], "net_burst_end");
  EXPECT_FALSE(RecordingClock::shared().elapsed()) << "the clock stops with the recording";

  EXPECT_EQ(tab.session->tabRecording().stop(), (json{{"error", "no CDP recording in progress"}}));
}

// Frames handed over at chosen times and sizes: the video keeps their times
// whatever the rate, the first size fixes the movie's (even) size and bit
// rate, and a frame of another size is fitted into it.
TEST_F(TabRecordingTest, FrameTimesSizesAndBitRates) {
  // Odd sizes round up to the next even one: 1921 becomes 1922, and 641 x 361 becomes 642 x 362.
  // The first two cases differ by a single pixel column and so pin where the bit rate steps up.
  struct Case {
    int width, height;
    int laterWidth, laterHeight;  // the second and third frames
    int movieWidth, movieHeight;
    // In kbit/s, found by searching the file's raw bytes for the settings text. The trailing space
    // keeps "bitrate=8000" from also matching 80000.
    const char* bitRate;  // as x264 writes its settings into the stream
  } cases[] = {
      {1920, 1080, 1920, 1080, 1920, 1080, "bitrate=8000 "},
      {1921, 1080, 1921, 1080, 1922, 1080, "bitrate=12000 "},
      {641, 361, 800, 600, 642, 362, "bitrate=8000 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    setViewport(c.width, c.height);
    std::string first = screenshot();
    setViewport(c.laterWidth, c.laterHeight);
    std::string later = screenshot();
    json started = startWithoutCapture();
    ASSERT_EQ(started.value("status", ""), "recording") << started.dump();
    // The clock is read once and the later times are sums, so the gaps stay exact however long the
    // calls take.
    double t = unixNow();
    tab.session->tabRecording().appendFrame(first, t);
    tab.session->tabRecording().appendFrame(later, t + 0.5);
    // The gaps of 0.5 and 1.5 seconds are uneven, so a movie that spaced its frames by the frame
    // rate would fail.
    tab.session->tabRecording().appendFrame(later, t + 2.0);
    tab.session->tabRecording().appendFrame("not a jpeg", t + 2.1);
    // Nothing waits between the last appendFrame and this stop, so the three counted frames also
    // show that frames handed over earlier are encoded before the file is finished.
    json stopped = tab.session->tabRecording().stop();
    ASSERT_EQ(stopped.value("status", ""), "saved") << stopped.dump();
    EXPECT_EQ(stopped["frames"], 3) << "only what the encoder took counts";

    auto movie = probe(stopped["path"].get<std::string>());
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->width, c.movieWidth);
    EXPECT_EQ(movie->height, c.movieHeight);
    ASSERT_EQ(movie->frameTimes.size(), 3u);
    // The tolerance is about 1.7 ms. At the default 15 fps, 0.5 seconds is 7.5 frame intervals, so
    // a time rounded to that grid would be 33 ms off and fail.
    EXPECT_NEAR(movie->frameTimes[1] - movie->frameTimes[0], 0.5, 1.0 / 600);
    EXPECT_NEAR(movie->frameTimes[2] - movie->frameTimes[0], 2.0, 1.0 / 600);
    EXPECT_NEAR(movie->duration, 2.0, 0.2) << "the movie lasts as long as its frames took";
    auto bytes = base::readFile(stopped["path"].get<std::string>()).value_or("");
    EXPECT_NE(bytes.find(c.bitRate), std::string::npos);
  }
  setViewport(800, 600);
}

// The connection drops while the recording runs; the loop waits for the
// session's next one instead of ending for good.
TEST_F(TabRecordingTest, TheLoopWaitsForAConnectionAndFollowsTheSessionsNext) {
  json started = startWithoutCapture();
  ASSERT_EQ(started.value("status", ""), "recording");
  blindClient->disconnect();
  tab.session->withState([&](CDPBridge::State& s) { s.client = nullptr; });
  // At 15 fps this spans about four capture intervals without a connection.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(frames(), 0);
  // The recording is not started again: the same loop has to pick up this client, whose
  // screenshots succeed.
  tab.session->withState([&](CDPBridge::State& s) { s.client = tab.client; });
  for (int i = 0; i < 600 && frames() < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GE(frames(), 2) << "frames come again once the session has a connection";
  EXPECT_EQ(tab.session->tabRecording().stop().value("status", ""), "saved");
}

// The start's bookkeeping on a scripted endpoint whose screenshots all fail,
// so no recording ever gets a frame.
TEST(TabRecordingScripted, FolderStemActivationAndAStopWithoutFrames) {
  testing::ScopedTempHome home;
  testing::ScriptedSession scripted;
  scripted.answer("Page.captureScreenshot", json{{"error", {{"message", "no surface"}}}});
  fs::path folder = home.path() / "segments";
  fs::create_directories(folder);
  std::ofstream(folder / "video.mp4") << "an older recording";
  fs::path defaults = home.path() / "Downloads" / "Vexa Recordings";

  // The folder and the stem fall back separately: a folder alone gives video.mp4 in it, a stem
  // alone goes to the default folder.
  struct Case {
    std::optional<std::string> pendingFolder, pendingStem;
    std::optional<std::string> currentTab;
    fs::path expected;  // empty: vexa-demo-<seconds> in the default folder
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {}},
      {folder.string(), std::nullopt, "TAB1", folder / "video.mp4"},
      {folder.string(), "tour", std::nullopt, folder / "tour.mp4"},
      {std::nullopt, "tour", std::nullopt, defaults / "tour.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.string());
    // Both are set in each round, nullopt included, so no value is left from the round before.
    RecordingOutputDir::shared().setPending(c.pendingFolder);
    RecordingOutputName::shared().setPending(c.pendingStem);
    scripted.session->withState([&](CDPBridge::State& s) { s.currentTargetId = c.currentTab; });
    // The counter runs on over all rounds, so only its growth during this start is compared.
    size_t activations = scripted.commandsNamed("Target.activateTarget");
    auto before = static_cast<int64_t>(unixNow());
    json started = scripted.session->tabRecording().start(5);
    auto after = static_cast<int64_t>(unixNow());
    ASSERT_EQ(started.value("status", ""), "recording") << started.dump();
    fs::path path = started["path"].get<std::string>();
    if (c.expected.empty()) {
      EXPECT_EQ(path.parent_path(), defaults);
      std::string stem = path.stem().string();
      ASSERT_TRUE(stem.starts_with("vexa-demo-")) << stem;
      // The prefix "vexa-demo-" is ten characters long; the rest is the start time in whole
      // seconds, which must lie between the readings taken around the call.
      int64_t seconds = std::stoll(stem.substr(10));
      EXPECT_TRUE(seconds >= before && seconds <= after) << seconds;
    } else {
      EXPECT_EQ(path, c.expected);
    }
    EXPECT_TRUE(fs::exists(path.parent_path() / (path.stem().string() + ".actions.jsonl")));
    // In the second case this is the older video.mp4 written above; no frame has come, so nothing
    // has replaced it.
    EXPECT_FALSE(fs::exists(path)) << "an older file at the path is removed";
    EXPECT_EQ(scripted.commandsNamed("Target.activateTarget"), activations + (c.currentTab ? 1 : 0));

    json stopped = scripted.session->tabRecording().stop();
    EXPECT_EQ(stopped["error"], "no frame was recorded") << stopped.dump();
    EXPECT_EQ(stopped["frames"], 0);
    EXPECT_GE(stopped["duration_seconds"].get<double>(), 0.0);
    EXPECT_FALSE(stopped.contains("status"));
  }

  scripted.client->disconnect();
  // A start without a connection is refused and leaves no recording behind, as the next stop
  // shows.
  EXPECT_EQ(scripted.session->tabRecording().start(), (json{{"error", "CDP not connected"}}));
  EXPECT_EQ(scripted.session->tabRecording().stop(), (json{{"error", "no CDP recording in progress"}}));
}

}  // namespace
}  // namespace vexa
