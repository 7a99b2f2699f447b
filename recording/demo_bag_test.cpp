/*
 * Drives a demo bag against real files in a temporary home, while the fixture supplies its clock,
 * recorder length, probe and pauses, so timestamps and attempt counts are exact. The tests mostly
 * walk a bag through open, begin, finish and close, then read demo.json and the meta.json files
 * back from disk, since files and log are where failures and resumed state show. Folders laid out
 * by hand before an open stand for what an earlier run left behind. Two further tests use a movie
 * written on the spot to check the length probe on actual media.
 */
#include "recording/demo_bag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <vector>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/test_support.h"
#include "recording/media_duration.h"
#include "recording/mp4_writer.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A bag over a temporary home, a clock the test moves, and a recorder and a
// probe that answer what the test says, counting the probe's attempts.
class DemoBagTest : public ::testing::Test {
 protected:
  // The callbacks read the fixture's fields at the moment of the call, so a test can move the
  // clock or change an answer after its bag is made. They hold a plain pointer to the fixture,
  // which outlives the bags because those are locals of the test body.
  DemoBagTest() {
    environment.recordingsRoot = [this] { return root(); };
    environment.now = [this] { return now; };
    environment.recorderDuration = [this] { return recorderSeconds; };
    environment.probeDuration = [this](const std::string& path) {
      ++probes;
      // An unset answer still counts as an attempt and reports no length; calling the empty
      // function would throw instead.
      return probeAnswer ? probeAnswer(path) : std::nullopt;
    };
    // Pauses are noted, not slept, so the half-second worst case costs no test time.
    environment.sleep = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
  }

  fs::path root() const { return home.path() / "Downloads" / "Vexa Recordings"; }
  // Bags made by one test share its clock, folder and counters, so a second bag can play the
  // process after a restart.
  DemoBag makeBag() { return DemoBag(environment); }
  // A missing or malformed file reads as JSON null, which fails the comparison instead of ending
  // the test run.
  static json readJson(const fs::path& path) {
    auto text = base::readFile(path);
    if (!text) return nullptr;
    return base::parseJson(*text).value_or(nullptr);
  }
  // The stream is a temporary, flushed and closed at the end of its statement, so a bag opened
  // next sees the whole text.
  static void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  testing::ScopedTempHome home;
  testing::LogCapture log;
  // This instant is 2023-11-14T22:13:20Z, the stamp that the expected JSON counts from.
  DemoBag::WallClock::time_point now = DemoBag::WallClock::time_point(std::chrono::seconds(1'700'000'000));
  std::optional<double> recorderSeconds;
  std::function<std::optional<double>(const std::string&)> probeAnswer;
  int probes = 0;
  std::vector<std::chrono::milliseconds> pauses;
  DemoBag::Environment environment;
};

TEST(DemoBagSanitize, NamingRule) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> id;
  };
  // In the first case the outer spaces go, inner spaces become "-", and "/" and ":" become "_".
  // Trimming comes before the cut: 59 letters plus "-b" are 61 characters, the cut keeps 60, and
  // the "-" it exposes stays. For "../x" the slash gives ".._x", whose leading run is then trimmed
  // to leave "x".
  const std::vector<Case> cases = {
      {"separators", "  My Demo/2024: intro ", "My-Demo_2024_-intro"},
      {"runs kept", "a b  c", "a-b--c"},
      {"accented letters dropped", "Caf\u00e9 Men\u00fc", "Caf-Men"},
      {"letter with a combining accent dropped whole", "e\u0301x", "x"},
      {"dots only", "..", std::nullopt},
      {"leading and trailing separators", "._-a.b-_.", "a.b"},
      {"inner tab dropped", "a\tb", "ab"},
      {"line breaks trimmed", "\n x \r\n", "x"},
      {"non-ASCII letters only", "\u65e5\u672c", std::nullopt},
      {"70 characters keep 60", std::string(70, 'a'), std::string(60, 'a')},
      {"cut may end in a separator", std::string(59, 'a') + "-b", std::string(59, 'a') + "-"},
      {"parent step", "../x", "x"},
      {"climbing path", "a/../../b", "a_.._.._b"},
  };
  for (const auto& c : cases) EXPECT_EQ(DemoBag::sanitize(c.raw), c.id) << c.name;
}

TEST_F(DemoBagTest, OpenMakesTheFolderAndAnEmptyManifest) {
  auto bag = makeBag();
  auto folder = bag.open("  My Demo/2024: intro ");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, root() / "My-Demo_2024_-intro");
  EXPECT_EQ(bag.id(), "My-Demo_2024_-intro");
  EXPECT_EQ(bag.rootDir(), folder);
  EXPECT_EQ(readJson(*folder / "demo.json"),
            json::parse(R"({"created_at": "2023-11-14T22:13:20Z", "id": "My-Demo_2024_-intro", "segments": []})"));
  EXPECT_TRUE(log.contains("[demo-bag] opened My-Demo_2024_-intro at " + folder->string() +
                           " (segments=0, high_water=0)"))
      << log.text();
}

// With nothing left of the id, the folder is named after the clock's seconds since the epoch, here
// 1700000000.
TEST_F(DemoBagTest, IdsThatSanitiseToNothingUseTheSeconds) {
  auto bag = makeBag();
  EXPECT_EQ(bag.open(".."), root() / "demo-1700000000");
  EXPECT_EQ(bag.id(), "demo-1700000000");
}

TEST_F(DemoBagTest, DemoFoldersStayInsideTheRecordingsFolder) {
  for (std::string raw : {"../x", "a/../../b", "/etc", "..", ".hidden", "~/x", "a\\..\\b"}) {
    auto bag = makeBag();
    auto folder = bag.open(raw);
    ASSERT_TRUE(folder) << raw;
    EXPECT_EQ(folder->parent_path(), root()) << raw;
    EXPECT_NE(folder->filename().string().front(), '.') << raw;
    EXPECT_TRUE(fs::is_directory(*folder)) << raw;
    // Both sides are resolved because the temporary home may itself lie behind a symbolic link;
    // the check then also catches a demo folder that is one.
    EXPECT_EQ(fs::weakly_canonical(*folder).parent_path(), fs::weakly_canonical(root())) << raw;
  }
}

TEST_F(DemoBagTest, OpenWhileOpen) {
  auto bag = makeBag();
  auto folder = bag.open("alpha");
  auto manifest = base::readFile(*folder / "demo.json");
  // With the clock moved, a rewritten manifest would carry a new created_at, so equal text proves
  // that nothing was written.
  now += 5s;
  EXPECT_EQ(bag.open("alpha"), folder) << "the same id resumes";
  EXPECT_EQ(base::readFile(*folder / "demo.json"), manifest) << "and writes nothing";
  EXPECT_EQ(bag.open("beta"), std::nullopt);
  EXPECT_FALSE(fs::exists(root() / "beta"));
  EXPECT_EQ(bag.id(), "alpha");
}

TEST_F(DemoBagTest, ARootThatCannotBeMadeLeavesTheBagClosed) {
  writeText(root() / "blocked", "a file in the way");
  auto bag = makeBag();
  EXPECT_EQ(bag.open("blocked"), std::nullopt);
  EXPECT_FALSE(bag.isOpen());
  EXPECT_TRUE(log.contains("[ERROR][demo-bag] create root failed: ")) << log.text();
}

// Only segments with a nonzero length are listed, so 01 and 04 are; 02 is still recording, 03 has
// length zero and 05 has no meta.json. Numbering looks at the folders instead: 05 counts although
// it is empty, which puts the high water at 5.
TEST_F(DemoBagTest, ReopenRebuildsTheListFromFinishedSegments) {
  fs::path demo = root() / "resume";
  writeText(demo / "seg-01-login" / "meta.json",
            R"({"duration": 12.5, "ended_at": "x", "kind": "native", "mp4": "/v.mp4", "target": "Notes"})");
  writeText(demo / "seg-02-cart" / "meta.json", R"({"started_at": "x", "status": "recording", "target": "cart"})");
  fs::create_directories(demo / "seg-05-none");
  writeText(demo / "seg-04-nokeys" / "meta.json", R"({"duration": 3})");
  writeText(demo / "seg-03-zero" / "meta.json", R"({"duration": 0, "target": "z"})");
  // None of the next four raises the high water: the capital S, the missing digits and the
  // 20-digit number, too large for 64 bits, do not count as segment numbers.
  fs::create_directories(demo / "seg-3");
  fs::create_directories(demo / "Seg-07-x");
  fs::create_directories(demo / "seg-x-y");
  fs::create_directories(demo / "seg-99999999999999999999-big");
  writeText(demo / "demo.json", R"({"id": "resume", "segments": [{"dir": "stale"}]})");

  auto bag = makeBag();
  ASSERT_EQ(bag.open("resume"), demo);
  auto manifest = readJson(demo / "demo.json");
  EXPECT_EQ(manifest["segments"], json::parse(R"([
      {"dir": "seg-01-login", "duration": 12.5, "kind": "native", "target": "Notes"},
      {"dir": "seg-04-nokeys", "duration": 3, "kind": "browser", "target": "unknown"}])"));
  EXPECT_TRUE(log.contains("(segments=2, high_water=5)")) << log.text();
  // One above the high water, not above the two listed, so an unfinished folder is not reused.
  EXPECT_EQ(bag.beginSegment("next"), demo / "seg-06-next");
}

TEST_F(DemoBagTest, SegmentsBeginFinishAndList) {
  auto bag = makeBag();
  auto demo = *bag.open("flow");
  EXPECT_FALSE(bag.hasCurrentSegment());

  auto first = bag.beginSegment("checkout flow");
  ASSERT_EQ(first, demo / "seg-01-checkout-flow");
  EXPECT_TRUE(bag.hasCurrentSegment());
  EXPECT_EQ(bag.currentSegmentDir(), first);
  EXPECT_EQ(readJson(*first / "meta.json"),
            json::parse(R"({"started_at": "2023-11-14T22:13:20Z", "status": "recording", "target": "checkout flow"})"));

  // Finishing replaces meta.json outright: started_at and status go, and ended_at is 22:13:20 plus
  // 7 seconds. The target given here wins over the one given at the start, while the folder keeps
  // its first name.
  now += 7s;
  bag.finishSegment("Notes", "native", "/videos/video.mp4", 4.25);
  EXPECT_FALSE(bag.hasCurrentSegment());
  EXPECT_EQ(readJson(*first / "meta.json"), json::parse(R"({"duration": 4.25, "ended_at": "2023-11-14T22:13:27Z",
      "kind": "native", "mp4": "/videos/video.mp4", "target": "Notes"})"));
  auto manifest = readJson(demo / "demo.json");
  EXPECT_EQ(manifest["created_at"], "2023-11-14T22:13:27Z") << "every write stamps its own time";
  EXPECT_EQ(manifest["segments"],
            json::parse(R"([{"dir": "seg-01-checkout-flow", "duration": 4.25, "kind": "native", "target": "Notes"}])"));

  auto second = bag.beginSegment("\u65e5\u672c");
  EXPECT_EQ(second, demo / "seg-02-segment") << "a target with no kept character";
  EXPECT_EQ(readJson(*second / "meta.json")["target"], "\u65e5\u672c") << "the target is stored unchanged";
  auto third = bag.beginSegment("x");
  EXPECT_EQ(third, demo / "seg-03-x") << "a second begin leaves the earlier segment unfinished";
  EXPECT_EQ(readJson(*second / "meta.json")["status"], "recording");
  bag.clearCurrentSegment();
  EXPECT_FALSE(bag.hasCurrentSegment());
  EXPECT_EQ(readJson(*third / "meta.json")["status"], "recording");
}

TEST_F(DemoBagTest, SegmentNumbersAndFailures) {
  auto bag = makeBag();
  auto demo = *bag.open("numbers");
  EXPECT_EQ(makeBag().beginSegment("x"), std::nullopt) << "no demo open";

  // Placed after the open, so the scan has not counted it. Number 1 is taken before its folder is
  // made and is not given back on failure, hence 02 next.
  writeText(demo / "seg-01-blocked", "a file in the way");
  EXPECT_EQ(bag.beginSegment("blocked"), std::nullopt);
  EXPECT_TRUE(log.contains("[ERROR][demo-bag] create segment failed: ")) << log.text();
  EXPECT_FALSE(bag.hasCurrentSegment());
  EXPECT_EQ(bag.beginSegment("ok"), demo / "seg-02-ok") << "the failed number stays used";
  // Numbers are padded to two digits and simply grow to three at 100.
  for (int i = 3; i <= 100; ++i) bag.beginSegment("n");
  EXPECT_EQ(bag.currentSegmentDir(), demo / "seg-100-n");
}

// The folder already holds 9223372036854775807, the largest signed 64-bit number, so one more
// would overflow. The second call shows that a refusal does not move the count either.
TEST_F(DemoBagTest, TheLargestSegmentNumberBeginsNoSegment) {
  fs::path demo = root() / "full";
  fs::create_directories(demo / ("seg-" + std::to_string(std::numeric_limits<std::int64_t>::max()) + "-last"));
  auto bag = makeBag();
  ASSERT_TRUE(bag.open("full"));
  EXPECT_EQ(bag.beginSegment("more"), std::nullopt);
  EXPECT_EQ(bag.beginSegment("more"), std::nullopt);
  EXPECT_TRUE(log.contains("[ERROR][demo-bag] create segment failed: no segment number left")) << log.text();
}

TEST_F(DemoBagTest, FinishWithoutAnyLength) {
  auto bag = makeBag();
  auto demo = *bag.open("unknown");
  auto segment = *bag.beginSegment("t");
  bag.finishSegment("t", "native", std::nullopt, std::nullopt);
  auto meta = readJson(segment / "meta.json");
  EXPECT_FALSE(meta.contains("duration"));
  EXPECT_FALSE(meta.contains("mp4"));
  // An unknown length is left out of meta.json but listed as 0 here, and only until the next open,
  // which rebuilds the list from the meta.json files.
  EXPECT_EQ(readJson(demo / "demo.json")["segments"][0]["duration"], 0);
  EXPECT_EQ(probes, 0) << "no path, no probe";
  bag.close();

  auto reopened = makeBag();
  reopened.open("unknown");
  EXPECT_EQ(readJson(demo / "demo.json")["segments"], json::array()) << "an unknown length is no finished segment";
}

TEST_F(DemoBagTest, TheLengthComesFromTheCallerTheRecorderOrTheFile) {
  struct Case {
    const char* name;
    std::optional<double> given;
    std::optional<double> recorder;
    std::optional<double> probe;
    std::optional<double> expected;
    int probes;
    int pauses;
  };
  // Sources are asked in the order caller, recorder, file, and the first usable one ends the
  // search. Pauses fall between attempts, so six attempts make five pauses, 500 ms in all.
  const std::vector<Case> cases = {
      {"given", 2.5, 9.0, 9.0, 2.5, 0, 0},
      {"the recorder's", std::nullopt, 3.5, 9.0, 3.5, 0, 0},
      {"probed", std::nullopt, std::nullopt, 4.0, 4.0, 1, 0},
      {"no media: six attempts, five pauses", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 6, 5},
      {"a zero given is no length", 0.0, std::nullopt, 5.0, 5.0, 1, 0},
  };
  for (const auto& c : cases) {
    recorderSeconds = c.recorder;
    probeAnswer = [&](const std::string&) { return c.probe; };
    probes = 0;
    pauses.clear();
    auto bag = makeBag();
    bag.open(c.name);
    auto segment = *bag.beginSegment("t");
    bag.finishSegment("t", "browser", "/no/such/video.mp4", c.given);
    auto meta = readJson(segment / "meta.json");
    EXPECT_EQ(meta.contains("duration") ? std::optional(meta["duration"].get<double>()) : std::nullopt, c.expected)
        << c.name;
    EXPECT_EQ(probes, c.probes) << c.name;
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.pauses, 100ms)) << c.name;
  }
}

TEST_F(DemoBagTest, FinishWithNoCurrentSegmentWritesNothing) {
  auto bag = makeBag();
  auto demo = *bag.open("idle");
  auto manifest = base::readFile(demo / "demo.json");
  now += 3s;
  bag.finishSegment("t", "native", std::nullopt, 1.0);
  EXPECT_EQ(base::readFile(demo / "demo.json"), manifest);
  // The one entry is demo.json itself: neither a segment folder nor a leftover temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(demo), fs::directory_iterator()), 1);
}

TEST_F(DemoBagTest, CloseDuringASegment) {
  auto bag = makeBag();
  EXPECT_EQ(bag.close(), std::nullopt);
  auto demo = *bag.open("closing");
  bag.beginSegment("done");
  bag.finishSegment("done", "native", std::nullopt, 2.0);
  // Left unfinished on purpose: the close neither completes it nor lists it.
  auto open = *bag.beginSegment("open");
  now += 60s;
  auto summary = bag.close();
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (json{{"id", "closing"},
                            {"root", demo.string()},
                            {"segments", json::parse(R"([{"dir": "seg-01-done", "duration": 2.0,
                                                          "kind": "native", "target": "done"}])")}}));
  EXPECT_EQ(readJson(demo / "demo.json")["created_at"], "2023-11-14T22:14:20Z") << "the close writes once more";
  EXPECT_EQ(readJson(open / "meta.json")["status"], "recording");
  EXPECT_FALSE(bag.isOpen());
  EXPECT_FALSE(bag.hasCurrentSegment());
  EXPECT_EQ(bag.id(), std::nullopt);
  EXPECT_TRUE(log.contains("[demo-bag] closed closing")) << log.text();
  EXPECT_EQ(bag.open("other"), root() / "other") << "another demo opens after the close";
}

TEST_F(DemoBagTest, AFailedManifestWriteIsLogged) {
  auto bag = makeBag();
  auto demo = *bag.open("readonly");
  auto segment = *bag.beginSegment("t");
  // A directory in the manifest's place makes the write fail even for a user whom file permissions
  // would not stop.
  fs::remove(demo / "demo.json");
  fs::create_directory(demo / "demo.json");
  bag.finishSegment("t", "native", std::nullopt, 1.0);
  EXPECT_TRUE(log.contains("[ERROR][demo-bag] write failed: " + (demo / "demo.json").string() + ": ")) << log.text();
  EXPECT_EQ(readJson(segment / "meta.json")["duration"], 1.0) << "the rest goes on";
}

// Returns the error text, or an empty string on success, so that the assertion on it prints the
// reason.
std::string writeTwoSecondMovie(const fs::path& path) {
  auto writer = Mp4Writer::open(path.string(), {.width = 64, .height = 48, .audio = false, .movie = true});
  if (!writer) return writer.error();
  std::vector<std::uint8_t> frame(64 * 48 * 4, 0x80);
  // Frames fall at i / 30 seconds, the last at 59 / 30, about 1.97; the 2.0 passed to finish lies
  // one frame beyond it.
  for (int i = 0; i < 60; ++i)
    if (auto written = (*writer)->writeVideo(frame.data(), i / 30.0); !written) return written.error();
  if (auto finished = (*writer)->finish(2.0); !finished) return finished.error();
  return "";
}

// The live probe on files: a real MP4, and a file that is no media.
TEST(MediaDuration, ReadsMp4sAndRefusesOtherFiles) {
  testing::ScopedTempHome home;
  auto movie = home.path() / "two-seconds.mp4";
  ASSERT_EQ(writeTwoSecondMovie(movie), "");
  auto seconds = mediaDurationSeconds(movie.string());
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 2.0, 0.1);

  auto text = home.path() / "notes.mp4";
  std::ofstream(text) << "not a movie";
  EXPECT_EQ(mediaDurationSeconds(text.string()), std::nullopt);
  EXPECT_EQ(mediaDurationSeconds((home.path() / "missing.mp4").string()), std::nullopt);
}

TEST_F(DemoBagTest, TheFinishProbesTheVideoItself) {
  probeAnswer = [](const std::string& path) { return mediaDurationSeconds(path); };
  auto bag = makeBag();
  bag.open("probed");
  auto movie = home.path() / "movie.mp4";
  ASSERT_EQ(writeTwoSecondMovie(movie), "");
  auto segment = *bag.beginSegment("movie");
  bag.finishSegment("movie", "native", movie.string(), std::nullopt);
  EXPECT_NEAR(readJson(segment / "meta.json")["duration"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(pauses.empty());

  auto text = home.path() / "notes.mp4";
  std::ofstream(text) << "not a movie";
  probes = 0;
  segment = *bag.beginSegment("notes");
  bag.finishSegment("notes", "native", text.string(), std::nullopt);
  EXPECT_FALSE(readJson(segment / "meta.json").contains("duration"));
  EXPECT_EQ(probes, 6);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(5, 100ms));
}

}  // namespace
}  // namespace vexa
