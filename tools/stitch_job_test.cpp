/*
 * Runs the stitch job against real folders in a temporary home, with fake media in place of
 * rendering, joining and narration. Most cases build a bag of segments, let planStitch read it,
 * run the job, then check the returned JSON, the files left in the bag and the calls the fake
 * recorded. Expected times are worked out by hand from the spans, so they test the mapping through
 * cuts, speed changes, tails and segment offsets. The last test calls renderedTime directly,
 * without a bag or media.
 */
#include "tools/stitch_job.h"

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "base/test_support.h"
#include "tools/stitch_test_support.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;
using testing::cut;
using testing::keep;
using testing::narrativeOf;
using testing::speed;

// A timed log row as the job reads it; tests dump it to one line of text for a segment's action
// log.
json row(double t, const std::string& tool) { return {{"kind", "tool"}, {"t", t}, {"tool", tool}}; }

// Expects each row, the last included, to end in a newline, which is how the job writes its log.
// An absent file gives no rows, while a line that is not JSON makes the parse throw and fails the
// test.
std::vector<json> readRows(const fs::path& path) {
  std::vector<json> rows;
  auto text = base::readFile(path);
  if (!text) return rows;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    rows.push_back(json::parse(text->substr(at, end - at)));
    at = end + 1;
  }
  return rows;
}

class StitchJobTest : public ::testing::Test {
 protected:
  // The plan of the bag as the action makes it, with the call's switches.
  StitchJobInput input(bool subtitles = false, std::optional<std::string> background = {}, bool close = false) {
    // The plan is read from disk on each call, so segments must be written and listed before
    // input() is called.
    auto plan = planStitch(bag.root());
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(plan.ok());
    StitchJobInput in;
    in.narrationLines = plan->narrationLines;
    in.cachedLines = plan->cachedLines;
    in.newLines = plan->newLines();
    in.segments = plan->segments;
    in.bag = plan->bag;
    // The plan's problems become the job's first warnings, ahead of whatever the run adds.
    in.warnings = plan->problems;
    in.subtitles = subtitles;
    in.background = std::move(background);
    in.close = close;
    return in;
  }
  StitchOutcome run(const StitchJobInput& in) { return stitchJob(in, media.services()); }
  fs::path combined() const { return bag.root() / "combined.mp4"; }

  vexa::testing::ScopedTempHome home;
  // Declared after `home` because its folder lies inside it: members are built in declaration
  // order and destroyed in reverse.
  testing::StitchBag bag{home.path() / "demo"};
  testing::FakeStitchMedia media;
};

// When nothing renders the job fails at the render stage; the background
// job's failure text carries the same details.
TEST_F(StitchJobTest, NoRenderedSegmentFailsAtTheRenderStage) {
  struct Case {
    const char* name;
    testing::FakeStitchMedia::Render render;
    bool withProblem;
    std::vector<std::string> details;
  };
  Case cases[] = {
      {"render throws, after the plan's problem", testing::FakeStitchMedia::Render::failing("no video track in video.mp4"), true,
       {"seg-00-gone: no narrative.json (call session end with narrative or set_narrative)",
        "seg-01-a: render failed \u2014 no video track in video.mp4"}},
      {"no cut written", testing::FakeStitchMedia::Render::withoutCut(), false, {"unknown \u2014 no segments rendered"}},
  };
  for (auto& c : cases) {
    // Each case has its own root, so files from one case cannot satisfy or break the checks of the
    // next.
    testing::StitchBag caseBag(home.path() / c.name);
    caseBag.segment("seg-00-gone", std::nullopt);
    caseBag.segment("seg-01-a", narrativeOf({keep(0, 2, "Hello")}));
    // Listing the segment that has no narrative is what puts a problem in the plan. When it is
    // left unlisted, its folder is still there but no warning arises, and the fallback detail can
    // be seen.
    caseBag.listSegments(c.withProblem ? std::vector<std::string>{"seg-00-gone", "seg-01-a"}
                                       : std::vector<std::string>{"seg-01-a"});
    // An old cut from an earlier stitch is never taken for this run's.
    (void)base::writeFileAtomically(caseBag.folder("seg-01-a") / "cut.mp4", "stale");
    media.renders["seg-01-a"] = c.render;
    auto plan = planStitch(caseBag.root());
    ASSERT_TRUE(plan.ok()) << c.name;
    // Filled by position: segments, bag, subtitles, background, close, the three line counts,
    // warnings. All the switches are on, so the absence of later steps below is due to the failure
    // and not to the request.
    StitchJobInput in{plan->segments, caseBag.root(), true, "slate", true, 1, 0, 1, plan->problems};
    auto outcome = run(in);
    EXPECT_EQ(outcome.result, (json{{"status", "failed"}, {"stage", "render"}, {"details", c.details}})) << c.name;
    // Mirrors the job's own joining of details with "; ", for the one or two entries used here.
    std::string joined = c.details[0] + (c.details.size() > 1 ? "; " + c.details[1] : "");
    EXPECT_EQ(outcome.failure, "no segment rendered \u2014 " + joined) << c.name;
    // An empty list shows that the job stopped before the join, although a cut from an earlier
    // stitch lay in the folder at the start.
    EXPECT_TRUE(media.joins.empty()) << c.name;
    EXPECT_EQ(media.closes, 0) << c.name;
    EXPECT_FALSE(fs::exists(caseBag.root() / "combined.actions.jsonl")) << c.name;
  }
}

TEST_F(StitchJobTest, AJoinFailureAnswersItsErrorWithTheCuts) {
  bag.segment("seg-01-a", narrativeOf({keep(0, 2, "Hello")}));
  bag.segment("seg-02-b", narrativeOf({keep(0, 3)}));
  bag.listSegments({"seg-01-a", "seg-02-b"});
  // Both renders succeed here, so the join is the first step to fail.
  media.concatFailure = "no video track in cut.mp4";
  auto outcome = run(input(true, "slate", true));
  // The cuts are answered in plan order and stay on disk under their segment folders.
  json cuts = {(bag.folder("seg-01-a") / "cut.mp4").string(), (bag.folder("seg-02-b") / "cut.mp4").string()};
  EXPECT_EQ(outcome.result, (json{{"error", "concat failed: no video track in cut.mp4"}, {"cuts", cuts}}));
  EXPECT_EQ(outcome.failure, "concat failed: no video track in cut.mp4");
  // Subtitles, a background and closing were all requested, yet none of them follows a failed
  // join.
  EXPECT_TRUE(media.burnIns.empty());
  EXPECT_EQ(media.closes, 0);
  EXPECT_FALSE(fs::exists(bag.root() / "combined.actions.jsonl"));
}

// Two segments, the first failing: one cut, its warning, and the rows of the
// combined log starting at the second segment's own zero.
TEST_F(StitchJobTest, AFailedSegmentIsLeftOutWithItsWarning) {
  bag.segment("seg-01-a", narrativeOf({keep(0, 2, "First")}), {row(1, "web.click").dump()});
  bag.segment("seg-02-b", narrativeOf({keep(0, 3, "Second")}, "nova"), {row(0.5, "web.scan").dump()});
  bag.listSegments({"seg-01-a", "seg-02-b"});
  media.renders["seg-01-a"] = testing::FakeStitchMedia::Render::failing("writer failed");
  auto outcome = run(input(true));
  EXPECT_EQ(outcome.failure, std::nullopt);
  EXPECT_EQ(outcome.result["status"], "stitched");
  EXPECT_EQ(outcome.result["segments"], 1);
  // Warnings keep the order of the steps: first the render, then the burn-in, which fails here
  // because this test sets no narration answer. Neither one changes the "stitched" status.
  EXPECT_EQ(outcome.result["warnings"], json::array({"seg-01-a: render failed \u2014 writer failed",
                                                     "subtitles/background burn-in failed: no narration"}));
  EXPECT_EQ(outcome.result["render_results"], json::array({{{"lines_rendered", 0}, {"duration", 3.0},
                                                            {"segment", "seg-02-b"}}}));
  auto rows = readRows(bag.root() / "combined.actions.jsonl");
  ASSERT_EQ(rows.size(), 1u);
  // The failed segment adds nothing to the offset, so 0.5 stays 0.5 instead of becoming 2.5.
  EXPECT_EQ(rows[0]["t"], 0.5);
  ASSERT_EQ(media.burnIns.size(), 1u);
  // The voice comes from the first segment that was rendered with a line, not from the first one
  // planned.
  EXPECT_EQ(media.burnIns[0].voice, "nova");
  EXPECT_EQ(media.burnIns[0].script.size(), 1u);
  EXPECT_EQ(media.burnIns[0].script[0].t, 0.0);
}

// The stitched answer, the combined log's rows mapped through cut and speed
// spans onto the combined video, and the burn-in's script at the same times.
TEST_F(StitchJobTest, RowsAndLinesAreMappedOntoTheCombinedVideo) {
  // 0-2 kept (1 s of line), 2-4 cut, 4-8 at twice the speed (2 s), 8-10 kept: 6 s out.
  bag.segment("seg-01-a",
              narrativeOf({keep(0, 2), cut(2, 4), speed(4, 8, 2), keep(8, 10, "After the fast part")}),
              {row(1, "web.click").dump(), row(3, "web.scroll").dump(), row(6, "web.type").dump(),
               R"({"kind":"note","text":"no time"})", "not json", "[1,2]", "", row(9, "web.key").dump()});
  // Its own zero lands at 6 s on the combined video, and its voice differs from the first
  // segment's so that the voice check below can tell them apart.
  bag.segment("seg-02-b", narrativeOf({keep(0, 4, "Second part")}, "nova"), {row(2, "web.read").dump()});
  bag.segment("seg-03-c", narrativeOf({keep(0, 2)}));
  bag.listSegments({"seg-01-a", "seg-02-b", "seg-03-c"});
  // The fake is given a file beside "combined.mp4" as its output, which the job then has to move
  // over the joined video.
  media.narration = {{"status", "ok"}, {"output", (bag.root() / "combined.narrated.mp4").string()}};
  auto outcome = run(input(true));

  EXPECT_EQ(outcome.result, (json{{"status", "stitched"},
                                  {"combined", combined().string()},
                                  {"combined_log", (bag.root() / "combined.actions.jsonl").string()},
                                  {"segments", 3},
                                  {"lines_rendered", 2},
                                  {"tts_cache_hits", 0},
                                  {"tts_new", 2},
                                  {"render_results", json::array({
                                                         {{"lines_rendered", 0}, {"duration", 6.0}, {"segment", "seg-01-a"}},
                                                         {{"lines_rendered", 0}, {"duration", 4.0}, {"segment", "seg-02-b"}},
                                                         {{"lines_rendered", 0}, {"duration", 2.0}, {"segment", "seg-03-c"}},
                                                     })}}));
  // Row 6 is 2 s into the double-speed span: 2 kept seconds plus 2 / 2 gives 3. Row 9 is 2 + 2 + 1
  // = 5, and the second segment's row 2 is 6 + 2 = 8. Row 3 falls in the cut and vanishes, as do
  // the lines that are not JSON objects, while the note without a time survives untimed.
  std::vector<json> expected = {
      {{"kind", "tool"}, {"t", 1.0}, {"tool", "web.click"}, {"segment", "seg-01-a"}},
      {{"kind", "tool"}, {"t", 3.0}, {"tool", "web.type"}, {"segment", "seg-01-a"}},
      {{"kind", "note"}, {"text", "no time"}, {"segment", "seg-01-a"}},
      {{"kind", "tool"}, {"t", 5.0}, {"tool", "web.key"}, {"segment", "seg-01-a"}},
      {{"kind", "tool"}, {"t", 8.0}, {"tool", "web.read"}, {"segment", "seg-02-b"}},
  };
  EXPECT_EQ(readRows(bag.root() / "combined.actions.jsonl"), expected);
  auto text = base::readFile(bag.root() / "combined.actions.jsonl");
  // Compares raw text, since parsed rows would hide the key order and the "1.0" form of a
  // whole-number time.
  EXPECT_EQ(text->substr(0, text->find('\n')), R"({"kind":"tool","segment":"seg-01-a","t":1.0,"tool":"web.click"})");
  EXPECT_EQ(text->back(), '\n');

  ASSERT_EQ(media.burnIns.size(), 1u);
  const auto& burnIn = media.burnIns[0];
  EXPECT_EQ(burnIn.input, combined());
  // The first segment has a line, so its voice is used for the whole script and the later "nova"
  // is ignored.
  EXPECT_EQ(burnIn.voice, "brian");
  EXPECT_TRUE(burnIn.subtitles);
  EXPECT_EQ(burnIn.preset, std::nullopt);
  ASSERT_EQ(burnIn.script.size(), 2u);
  // The line starts at source 8, after 2 kept seconds and 4 seconds played in 2, hence 4.
  EXPECT_EQ(burnIn.script[0].t, 4.0);
  EXPECT_EQ(burnIn.script[0].text, "After the fast part");
  EXPECT_EQ(burnIn.script[1].t, 6.0);
  EXPECT_EQ(burnIn.script[1].text, "Second part");
  // The burnt-in video took the joined one's place.
  EXPECT_EQ(base::readFile(combined()), "burnt in");
  // Gone because the output was renamed, not copied.
  EXPECT_FALSE(fs::exists(bag.root() / "combined.narrated.mp4"));
}

// A line that outlasts its stretch adds a held tail to the render; every
// later row and line of that segment, and of the segments after it, moves
// by the tail's length.
TEST_F(StitchJobTest, ATailMovesLaterRowsAndLinesByItsLength) {
  bag.segment("seg-01-a", narrativeOf({keep(0, 2, "A long first line"), keep(2, 4, "Then this")}),
              {row(1, "web.click").dump(), row(3, "web.type").dump()});
  bag.segment("seg-02-b", narrativeOf({keep(0, 2, "Second")}), {row(1, "web.read").dump()});
  bag.listSegments({"seg-01-a", "seg-02-b"});
  // The first span is held for 1.5 s after its 2 s, so the second starts at 3.5 and the cut lasts
  // 5.5 instead of 4.
  media.renders["seg-01-a"] = testing::FakeStitchMedia::Render::lasting(
      5.5, {{0, MediaTime::fromSeconds(0), MediaTime::fromSeconds(1.5)}, {1, MediaTime::fromSeconds(3.5), MediaTime::zero()}});
  media.narration = {{"status", "ok"}, {"output", (bag.root() / "combined.narrated.mp4").string()}};
  run(input(true));
  auto rows = readRows(bag.root() / "combined.actions.jsonl");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["t"], 1.0);
  // Source 3 lies in the second span: 3 plus the 1.5 s tail. The row at 1 comes before the tail
  // and does not move.
  EXPECT_EQ(rows[1]["t"], 4.5);
  // The next segment starts at the reported 5.5, which already contains the tail, so its row at 1
  // lands on 6.5.
  EXPECT_EQ(rows[2]["t"], 6.5);
  ASSERT_EQ(media.burnIns.size(), 1u);
  std::vector<double> times;
  for (const auto& line : media.burnIns[0].script) times.push_back(line.t);
  // The first line starts before the tail, the second right after it at 2 + 1.5, and the third at
  // the start of the second cut.
  EXPECT_EQ(times, (std::vector<double>{0.0, 3.5, 5.5}));
}

// When the burn-in runs, with what, and what its failures leave.
TEST_F(StitchJobTest, TheBurnInRunsOnlyWhenAskedAndKeepsTheJoinedVideoOnFailure) {
  struct Case {
    const char* name;
    bool subtitles;
    std::optional<std::string> background;
    bool spoken;
    json narration;
    // When false, the narration names an output that was never written, so the rename itself has
    // to fail.
    bool writesOutput;
    // Has three states: no value means the narration must not be called, an empty string means it
    // is called without a preset, and any other text is the preset id it must receive.
    std::optional<std::string> preset;  // asked of the narration; nothing: no narration
    std::vector<std::string> warnings;
    const char* combinedHolds;
  };
  const std::string unknown =
      "unknown background preset 'Neon' \u2014 use `recording { action: \"presets\" }` to list. Skipping background.";
  // In the burn-in cases the joined video is replaced only when an output was really moved;
  // otherwise it keeps the content "joined".
  Case cases[] = {
      {"neither subtitles nor background", false, std::nullopt, true, {{"output", "OUT"}}, true, std::nullopt, {},
       "joined"},
      {"subtitles without a spoken line", true, std::nullopt, false, {{"output", "OUT"}}, true, std::nullopt, {},
       "joined"},
      {"a preset named in any case", false, "Slate", true, {{"output", "OUT"}}, true, "slate", {}, "burnt in"},
      {"an empty background", false, "", true, {{"output", "OUT"}}, true, std::nullopt, {}, "joined"},
      {"an unknown background alone", false, "Neon", true, {{"output", "OUT"}}, true, std::nullopt, {unknown},
       "joined"},
      {"an unknown background with subtitles", true, "Neon", true, {{"output", "OUT"}}, true, "", {unknown},
       "burnt in"},
      {"the narration's error", true, std::nullopt, true, {{"error", "script is empty"}}, true, "",
       {"subtitles/background burn-in failed: script is empty"}, "joined"},
      {"an output that cannot be moved", true, std::nullopt, true, {{"output", "OUT"}}, false, "",
       {"subtitles/background burn-in failed: No such file or directory"}, "joined"},
  };
  for (auto& c : cases) {
    testing::StitchBag caseBag(home.path() / c.name);
    caseBag.segment("seg-01-a", narrativeOf({c.spoken ? keep(0, 2, "Hello") : keep(0, 2)}));
    caseBag.listSegments({"seg-01-a"});
    testing::FakeStitchMedia caseMedia;
    caseMedia.narration = c.narration;
    // Each successful answer needs a path inside its own bag, which is not known when the table is
    // built. The error case is left as it is, without an output.
    if (c.narration.contains("output")) caseMedia.narration["output"] = (caseBag.root() / "combined.narrated.mp4").string();
    caseMedia.narrationWritesOutput = c.writesOutput;
    auto plan = planStitch(caseBag.root());
    ASSERT_TRUE(plan.ok()) << c.name;
    // The plan's problems are left out, so the warnings compared below come from the run alone.
    StitchJobInput in{plan->segments, caseBag.root(), c.subtitles, c.background, false, 1, 0, 1, {}};
    auto outcome = stitchJob(in, caseMedia.services());
    EXPECT_EQ(outcome.result["status"], "stitched") << c.name;
    // The job omits "warnings" when there are none, so a missing key is read as an empty array.
    EXPECT_EQ(outcome.result.value("warnings", json::array()), json(c.warnings)) << c.name;
    EXPECT_EQ(caseMedia.burnIns.size(), c.preset ? 1u : 0u) << c.name;
    if (c.preset && !caseMedia.burnIns.empty()) {
      // Turns the table's empty string back into "no preset" before comparing.
      EXPECT_EQ(caseMedia.burnIns[0].preset, c.preset->empty() ? std::nullopt : c.preset) << c.name;
      EXPECT_EQ(caseMedia.burnIns[0].subtitles, c.subtitles) << c.name;
    }
    EXPECT_EQ(base::readFile(caseBag.root() / "combined.mp4"), c.combinedHolds) << c.name;
  }
}

TEST_F(StitchJobTest, TheDemoIsClosedOnlyWhenAsked) {
  bag.segment("seg-01-a", narrativeOf({keep(0, 2)}));
  bag.listSegments({"seg-01-a"});
  run(input(false, std::nullopt, false));
  EXPECT_EQ(media.closes, 0);
  // The same bag is stitched a second time, over the files of the first run. The counter is shared
  // by both runs, so 1 means that this run alone closed the demo.
  run(input(false, std::nullopt, true));
  EXPECT_EQ(media.closes, 1);
}

// The rendered time of a source time: the narrative's mapping plus the tails
// the render held before it.
TEST(RenderedTime, AddsTheTailsHeldBeforeTheTime) {
  // The tails belong to spans 0 and 2. The cut at index 1 has no applied entry, which is why tails
  // are matched by span index and not by position in the list.
  json spans = {keep(0, 2, "a"), cut(2, 3), keep(3, 5, "b"), keep(5, 6)};
  std::vector<VideoOps::AppliedSpan> applied = {{0, MediaTime::zero(), MediaTime::fromSeconds(1)},
                                                {2, MediaTime::fromSeconds(3), MediaTime::fromSeconds(0.5)},
                                                {3, MediaTime::fromSeconds(5.5), MediaTime::zero()}};
  struct Case {
    double source;
    std::optional<double> rendered;
  };
  // Source 3 maps to 2 and gains the first tail, giving 3. Source 4.5 is still inside span 2, so
  // that span's own tail does not count yet. Source 5 opens span 3: 4 + 1 + 0.5 = 5.5. A time in
  // the cut has no answer, and 9, past the end, gets the same time as the end.
  Case cases[] = {{0, 0.0}, {1.5, 1.5}, {2.5, std::nullopt}, {3, 3.0}, {4.5, 4.5}, {5, 5.5}, {6, 6.5}, {9, 6.5}};
  for (const auto& c : cases) EXPECT_EQ(renderedTime(spans, applied, c.source), c.rendered) << c.source;
  // With no applied spans there are no tails to add, leaving the plain mapping: 6 source seconds
  // less the 1 s cut.
  EXPECT_EQ(renderedTime(spans, {}, 6), 5.0);
}

}  // namespace
}  // namespace vexa::tools
