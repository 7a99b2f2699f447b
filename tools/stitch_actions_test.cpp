/*
 * Tests the stitch actions against a real bag of files in a temporary home, with a fake media
 * layer and a clock the test moves by hand. Most tests write segments and a manifest, call
 * stitchDemo through the fixture and compare its JSON answer. To get past the gate they first call
 * approveAfter, which asks, resumes and lets time pass. Gate and job registry read the same clock,
 * so approvals age without real waiting.
 */
#include "tools/stitch_actions.h"

#include <gtest/gtest.h>


#include "base/test_support.h"
#include "platform/fake/fake_notifications.h"
#include "platform/human_gate.h"
#include "platform/platform.h"
#include "recording/job_registry.h"
#include "recording/job_registry_test_support.h"
#include "tools/stitch_test_support.h"
#include "video/tts_cache.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::keep;
using testing::narrativeOf;

constexpr const char* kNoBag = "demo bag dir not found; pass `dir` or call start_demo first";
// Starts with a colon because the expected texts put the segment's folder name in front of it.
constexpr const char* kNoNarrative = ": no narrative.json (call session end with narrative or set_narrative)";

// A bag on disk, the gate and the job registry on a clock the test moves,
// fake notices and the media work stood in for.
class StitchDemoTest : public ::testing::Test {
 protected:
  // The context is a local that ends with each call, so a background job cannot depend on it.
  // openDemo is read when the code asks for it, which lets a test set it at any time before the
  // call.
  json stitch(json arguments) {
    StitchContext context{gate, jobs, media.services(), [this] { return openDemo; }};
    return stitchDemo(arguments, context);
  }
  // Takes a copy, so callers can pass a literal. withDir({}) starts from a JSON null, which the
  // assignment by key turns into an object.
  json withDir(json arguments) {
    arguments["dir"] = bag.root().string();
    return arguments;
  }
  // Asks, has the person approve, and moves the clock on by `after`.
  void approveAfter(std::chrono::seconds after) {
    // A failed ASSERT leaves only this helper, not the test that called it. The helper returns
    // void because the ASSERT macros need that.
    ASSERT_EQ(stitch(withDir({{"action", "stitch_demo"}}))["status"], "awaiting_human");
    ASSERT_EQ(gate.resume(std::nullopt)["status"], "resumed");
    now += after;
  }
  json finishedJob(const std::string& id) { return testing::finishedJob(jobs, id); }
  // Two segments with one spoken line each, since the second span of the shop segment has no text.
  // The tests below rely on these counts: 2 segments, 2 lines.
  void twoSegmentBag() {
    bag.segment("seg-01-shop", narrativeOf({keep(0, 2, "Here are the prices."), keep(2, 4)}));
    bag.segment("seg-02-cart", narrativeOf({keep(0, 3, "Into the cart.")}, "nova"));
    bag.listSegments({"seg-01-shop", "seg-02-cart"});
  }

  // Members are built from top to bottom and destroyed in reverse. The bag needs the home's path,
  // and the job registry goes before the media whose services its jobs use, so keep this order.
  vexa::testing::ScopedTempHome home;
  testing::StitchBag bag{home.path() / "Downloads" / "Vexa Recordings" / "demo-shop"};
  testing::FakeStitchMedia media;
  std::optional<fs::path> openDemo;
  // A fixed start, about 57 years after the clock's epoch, so results do not depend on when the
  // test runs.
  HumanGate::Clock::time_point now = HumanGate::Clock::time_point{} + std::chrono::hours(500000);
  HumanGate gate{[this] { return now; }};
  JobRegistry jobs{[this] { return now; }};
  platform::ScopedBackend<platform::Notifications> notices{std::make_shared<platform::FakeNotifications>()};
};

TEST_F(StitchDemoTest, BagErrorsNameWhatIsMissing) {
  fs::path manifest = bag.root() / "demo.json";
  const std::string noSegments = "no segments listed in " + manifest.string();
  struct Case {
    const char* name;
    std::optional<std::string> demoJson;  // nothing: no file
    json arguments;
    std::string error;
  };
  // The first three rows have a usable manifest, so their error can come only from the folder
  // lookup; an empty "dir" counts there as none given. The others name an existing folder and vary
  // the manifest alone, and they all end in the same message.
  Case cases[] = {
      {"no dir and no open demo", R"({"segments":[{"dir":"a"}]})", {{"action", "stitch_demo"}}, kNoBag},
      {"a folder that does not exist", R"({"segments":[{"dir":"a"}]})", {{"dir", (home.path() / "gone").string()}},
       kNoBag},
      {"an empty dir and no open demo", R"({"segments":[{"dir":"a"}]})", {{"dir", ""}}, kNoBag},
      {"no demo.json", std::nullopt, withDir({}), noSegments},
      {"an empty list", R"({"segments":[]})", withDir({}), noSegments},
      {"no list", R"({"id":"demo"})", withDir({}), noSegments},
      {"a member that is no object", R"({"segments":[{"dir":"a"},"b"]})", withDir({}), noSegments},
      {"not JSON", "{segments", withDir({}), noSegments},
  };
  for (const auto& c : cases) {
    // Removed in each round, or the "no demo.json" row would find the file the row before it
    // wrote.
    fs::remove(manifest);
    if (c.demoJson) (void)base::writeFileAtomically(manifest, *c.demoJson);
    EXPECT_EQ(stitch(c.arguments), (json{{"error", c.error}})) << c.name;
  }
  // Planning fails before the gate is reached, so no request may be left open for the person.
  EXPECT_FALSE(gate.isAwaiting());
}

TEST_F(StitchDemoTest, NoPlannedSegmentAnswersNoNarrativesWithEachProblem) {
  bag.segment("seg-01-shop", std::nullopt);
  // Starts at 0.2 where a narrative has to start at 0, which gives this segment a different
  // message from a missing file.
  bag.segment("seg-02-cart", narrativeOf({keep(0.2, 3, "Late start")}));
  // The file exists, but its spans are numbers and not objects; the answer treats it like a
  // missing narrative.
  bag.segment("seg-03-flat", json{{"spans", json::array({1, 2})}});
  // Four entries but three details below: the one without "dir" adds no line of its own. The
  // details keep the order of the manifest.
  bag.manifest(json::array({{{"dir", "seg-01-shop"}}, {{"target", "no dir"}}, {{"dir", "seg-02-cart"}},
                            {{"dir", "seg-03-flat"}}}));
  EXPECT_EQ(stitch(withDir({})),
            (json{{"status", "no_narratives"},
                  {"details",
                   {std::string("seg-01-shop") + kNoNarrative,
                    "seg-02-cart: narrative invalid \u2014 spans[0] must start at t=0; got t=0.2",
                    std::string("seg-03-flat") + kNoNarrative}},
                  {"hint", "Each segment needs a narrative.json before stitch_demo can run."}}));
  EXPECT_FALSE(gate.isAwaiting());
}

// The preview lists the planned segments' lines only, in the voice of each
// (brian without one), with counts over every line; the prompt has them.
TEST_F(StitchDemoTest, ThePreviewCountsLinesCachedAndCharacters) {
  // "Café" spelt with a combining accent: four characters, five code points.
  bag.segment("seg-01-shop", narrativeOf({keep(0, 2, "Caf\u0065\u0301"), keep(2, 4, "Prices.")}));
  json tuned = narrativeOf({keep(0, 3, "Into the cart.")}, "nova");
  tuned["voice_settings"] = {{"stability", 0.5}};
  bag.segment("seg-02-cart", tuned);
  bag.segment("seg-03-gone", std::nullopt);
  // The segment without a narrative stands in the middle, which shows that the preview skips it
  // and still lists the lines after it.
  bag.listSegments({"seg-01-shop", "seg-03-gone", "seg-02-cart"});
  // The clip is looked up by segment folder, voice, voice settings and text, so these have to
  // repeat what the narrative above says. The content is never played here; a file of three bytes
  // is enough to count as cached.
  auto clip = TTSCache::cacheFile(bag.folder("seg-02-cart"), "nova", json{{"stability", 0.5}}, "Into the cart.");
  fs::create_directories(clip.path.parent_path());
  (void)base::writeFileAtomically(clip.path, "mp3");

  json answer = stitch(withDir({}));
  // The 25 characters are 4 for the accented word, 7 for "Prices." and 14 for "Into the cart.".
  // The cached line is included in the total, though it needs no new speech.
  const std::string prompt =
      "Stitch 2 segments with 3 narration lines (1 cached, 2 need new TTS, 25 chars total). Approve to burn TTS "
      "credit and render combined.mp4.";
  // Must stop the test here: the comparison below copies the id out of the answer itself, and
  // reading a missing key from a mutable JSON object would insert a null, so the two sides could
  // agree without any id.
  ASSERT_TRUE(answer.contains("prompt_id")) << answer;
  EXPECT_EQ(answer, (json{{"status", "awaiting_human"},
                          {"preview",
                           {{"segments", 2},
                            {"narration_lines", 3},
                            {"cached", 1},
                            {"new_tts", 2},
                            {"total_chars", 25},
                            {"lines", json::array({
                                          {{"segment", "seg-01-shop"}, {"t", 0}, {"say", "Caf\u0065\u0301"},
                                           {"cached", false}, {"voice", "brian"}},
                                          {{"segment", "seg-01-shop"}, {"t", 2}, {"say", "Prices."},
                                           {"cached", false}, {"voice", "brian"}},
                                          {{"segment", "seg-02-cart"}, {"t", 0}, {"say", "Into the cart."},
                                           {"cached", true}, {"voice", "nova"}},
                                      })}}},
                          {"prompt", prompt},
                          {"instructions",
                           "Relay `prompt` + counts to the user. Only call stitch_demo with `approved: true` after "
                           "explicit confirmation. Call `web resume` first to clear the gate."},
                          {"hint", "Paste this preview to the user. Approve unlocks TTS spend + render."},
                          {"prompt_id", answer["prompt_id"]}}));
  EXPECT_TRUE(gate.isAwaiting());
  // The person sees the gate's text and the caller sees the answer's, so both have to carry the
  // same prompt.
  EXPECT_EQ(gate.status()["prompt"], prompt);
  EXPECT_EQ(gate.status()["reason"], "stitch_demo_approval");
}

TEST_F(StitchDemoTest, EveryLineCachedAsksOnlyToRender) {
  bag.segment("seg-01-shop", narrativeOf({keep(0, 2, "Cached.")}));
  bag.listSegments({"seg-01-shop"});
  // The narrative names neither voice nor settings, so the clip is stored under the default voice
  // "brian" with no settings.
  auto clip = TTSCache::cacheFile(bag.folder("seg-01-shop"), "brian", std::nullopt, "Cached.");
  fs::create_directories(clip.path.parent_path());
  (void)base::writeFileAtomically(clip.path, "mp3");
  json answer = stitch(withDir({}));
  // With nothing left to synthesize, the prompt drops the cached, new and character counts and
  // asks for the render alone.
  EXPECT_EQ(answer["prompt"],
            "Stitch 1 segments with 1 narration lines (all cached \u2014 no TTS will run). Approve to render.");
  EXPECT_EQ(answer["preview"]["new_tts"], 0);
}

// Only the JSON value true asks the gate, and a resume serves one call
// within 300 seconds.
TEST_F(StitchDemoTest, AnApprovalIsTheValueTrueWithinFiveMinutesOfOneResume) {
  twoSegmentBag();
  struct Case {
    const char* name;
    json approved;
    std::chrono::seconds after;
    const char* status;
  };
  // The first two rows resume in time and still fail, so only the type of the value can be the
  // cause. The last two lie on either side of the 300 second limit; 300 itself is not covered.
  Case cases[] = {
      {"the text true", "true", 0s, "awaiting_human"},
      {"the number 1", 1, 0s, "awaiting_human"},
      {"299 s after the resume", true, 299s, "stitched"},
      {"301 s after the resume", true, 301s, "awaiting_human"},
  };
  for (const auto& c : cases) {
    // Each row makes its own request and resume, so the age it tests is counted from its own
    // approval.
    approveAfter(c.after);
    EXPECT_EQ(stitch(withDir({{"approved", c.approved}, {"wait", true}}))["status"], c.status) << c.name;
  }

  approveAfter(1s);
  EXPECT_EQ(stitch(withDir({{"approved", false}}))["status"], "awaiting_human") << "the gate is not asked";
  // The unapproved call above has opened a new request, and this resume answers it.
  ASSERT_EQ(gate.resume(std::nullopt)["status"], "resumed");
  EXPECT_EQ(stitch(withDir({{"approved", true}, {"wait", true}}))["status"], "stitched");
  EXPECT_EQ(stitch(withDir({{"approved", true}, {"wait", true}}))["status"], "awaiting_human")
      << "one resume approves one call";
  // The refused second call has itself asked again, so the gate is waiting once more.
  EXPECT_TRUE(gate.isAwaiting());
}

// With `wait` the call answers the job's own dictionary, also when nothing
// rendered; in the background the job ends "completed" with it or "failed"
// with its error.
TEST_F(StitchDemoTest, TheJobRunsWithinTheCallOrInTheBackground) {
  twoSegmentBag();
  // A segment that cannot be planned does not stop the others; it turns up as a warning in the
  // finished result.
  bag.segment("seg-03-none", std::nullopt);
  // Lists the segments again, because twoSegmentBag named only the first two in the manifest.
  bag.listSegments({"seg-01-shop", "seg-02-cart", "seg-03-none"});

  approveAfter(0s);
  // Waits, so the result comes back directly. The number 1 must not switch subtitles on, while the
  // background alone is enough to cause a burn-in.
  json waited = stitch(withDir({{"approved", true}, {"wait", true}, {"subtitles", 1}, {"background", "ICE"}}));
  EXPECT_EQ(waited["status"], "stitched");
  EXPECT_EQ(waited["segments"], 2);
  EXPECT_EQ(waited["lines_rendered"], 2);
  EXPECT_EQ(waited["tts_new"], 2);
  // The planning problem comes first, then the burn-in failure. That failure is only a warning:
  // the status above is still "stitched".
  EXPECT_EQ(waited["warnings"], json::array({std::string("seg-03-none") + kNoNarrative,
                                             "subtitles/background burn-in failed: no narration"}));
  ASSERT_EQ(media.burnIns.size(), 1u);
  EXPECT_FALSE(media.burnIns[0].subtitles) << "subtitles count only as the value true";
  // The preset reaches the media layer in lower case, though the call spelt it "ICE".
  EXPECT_EQ(media.burnIns[0].preset, "ice");

  // The waiting call has used up its approval, so the background run needs one of its own.
  approveAfter(0s);
  json started = stitch(withDir({{"approved", true}}));
  ASSERT_EQ(started["status"], "started") << started;
  std::string id = started["job_id"];
  EXPECT_EQ(started["hint"], "Poll with `recording { action: \"stitch_status\", job_id: \"" + id +
                                 "\" }`. Returns state=running until combined.mp4 is ready, then state=completed "
                                 "with the result payload. Pass `wait: true` to stitch_demo to keep the legacy "
                                 "synchronous shape.");
  EXPECT_EQ(started["preview"], (json{{"segments", 2}, {"narration_lines", 2}, {"tts_cache_hits", 0}, {"tts_new", 2}}));
  // Waits for the job to end, so that the status lookup below compares against a state that no
  // longer changes.
  json job = finishedJob(id);
  EXPECT_EQ(job["state"], "completed");
  EXPECT_EQ(job["kind"], "stitch_demo");
  EXPECT_EQ(job["result"]["status"], "stitched");
  EXPECT_EQ(job["result"]["segments"], 2);
  EXPECT_EQ(stitchStatus({{"job_id", id}}, jobs), job);

  // Neither segment gives a usable video, but in different ways: the first fails with a message,
  // the second returns without a cut. Only the first adds a line to the expected details.
  media.renders["seg-01-shop"] = testing::FakeStitchMedia::Render::failing("writer failed");
  media.renders["seg-02-cart"] = testing::FakeStitchMedia::Render::withoutCut();
  approveAfter(0s);
  json failedWait = stitch(withDir({{"approved", true}, {"wait", true}}));
  // With `wait` a failed render is still an ordinary answer with status, stage and details, and
  // not an "error" object.
  EXPECT_EQ(failedWait, (json{{"status", "failed"},
                              {"stage", "render"},
                              {"details", {std::string("seg-03-none") + kNoNarrative,
                                           "seg-01-shop: render failed \u2014 writer failed"}}}));
  approveAfter(0s);
  json failed = finishedJob(stitch(withDir({{"approved", true}}))["job_id"]);
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_FALSE(failed.contains("result"));
  // The same two details as in the waiting call, now joined by "; " into one text, since a failed
  // job carries an error and no result.
  EXPECT_EQ(failed["error"], std::string("no segment rendered \u2014 seg-03-none") + kNoNarrative +
                                 "; seg-01-shop: render failed \u2014 writer failed");
}

// The demo is closed after the stitch when the call names no "dir", else
// only when `close` is the value true.
TEST_F(StitchDemoTest, TheDemoClosesWithoutDirOrWhenAsked) {
  twoSegmentBag();
  // Lets the row without "dir" find the bag through the open demo. The other rows name the same
  // folder, so only the arguments can change the number of closes.
  openDemo = bag.root();
  struct Case {
    const char* name;
    json arguments;
    int closes;
  };
  Case cases[] = {
      {"no dir", {{"action", "stitch_demo"}}, 1},
      {"a dir", withDir({}), 0},
      {"a dir and close", withDir({{"close", true}}), 1},
      {"a dir and close as text", withDir({{"close", "true"}}), 0},
  };
  for (const auto& c : cases) {
    // The fake goes on counting from row to row, so each starts again at zero.
    media.closes = 0;
    approveAfter(0s);
    json arguments = c.arguments;
    arguments["approved"] = true;
    // Waiting ensures that the stitch, with any close it makes, is over before the count is read.
    arguments["wait"] = true;
    EXPECT_EQ(stitch(arguments)["status"], "stitched") << c.name;
    EXPECT_EQ(media.closes, c.closes) << c.name;
  }
}

TEST_F(StitchDemoTest, StitchStatusNamesAMissingOrUnknownJob) {
  const json needsId = {{"error", "stitch_status requires `job_id` from a prior stitch_demo response"}};
  EXPECT_EQ(stitchStatus({{"action", "stitch_status"}}, jobs), needsId);
  EXPECT_EQ(stitchStatus({{"job_id", ""}}, jobs), needsId);
  // A number is not taken as text, so 42 gets the same answer as a missing id and is not looked
  // up.
  EXPECT_EQ(stitchStatus({{"job_id", 42}}, jobs), needsId);
  // A well-formed but unknown id is repeated in the message, which also suggests running the
  // stitch again.
  EXPECT_EQ(stitchStatus({{"job_id", "job-0123456789ab"}}, jobs),
            (json{{"error", "no job found for id job-0123456789ab (may have aged out \u2014 re-run stitch_demo)"}}));
}

}  // namespace
}  // namespace vexa::tools
