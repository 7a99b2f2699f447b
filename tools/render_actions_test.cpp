/*
 * Checks the answers of the permission, preset and render actions by comparing whole JSON results,
 * so an extra or missing key fails. The render tests call renderRecording with the shared renderer
 * on a two-second clip copied into a temporary home, where the outputs land as well. They cover
 * refused arguments, then the file names and result keys of good renders, then failures of the
 * render itself. Expected ranges and messages depend on the clip's length, so changing it means
 * reworking the case tables.
 */
#include "tools/render_actions.h"

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "video/background_presets.h"
#include "video/testing/media_fixtures.h"
#include "video/video_background_renderer.h"

namespace vexa::tools {
namespace {

using namespace vexa::testing;

TEST(RenderActions, PermissionReportCarriesTheFixOnlyWhenDenied) {
  EXPECT_EQ(permissionReport(std::nullopt), (json{{"screen_recording", "granted"}}));
  // The reason handed in does not appear in the report; its presence alone turns the answer to
  // denied.
  EXPECT_EQ(permissionReport(std::string("no display")),
            (json{{"screen_recording", "denied"},
                  {"fix", "Start Vexa in an X11 session (DISPLAY set), then call permission_status again."}}));
}

TEST(RenderActions, PresetListAndUnknownPresetFollowTheCatalogue) {
  json presets = presetList()["presets"];
  // Asserted, not expected, because the loop indexes both lists with the same i.
  ASSERT_EQ(presets.size(), BackgroundPresets::all().size());
  for (std::size_t i = 0; i < presets.size(); ++i)
    EXPECT_EQ(presets[i], (json{{"id", BackgroundPresets::all()[i].id}, {"name", BackgroundPresets::all()[i].name}}));
  // Unlike the loop above, this text spells the ids out, so a change to the catalogue has to be
  // made here too.
  EXPECT_EQ(unknownPreset("Slate"), (json{{"error", "unknown preset 'Slate'"},
                                          {"available", "slate, graphite, dusk, arctic, linen, ice, sunset, forest, blush"}}));
}

class RenderActionTest : public MovieSuite<RenderActionTest> {
 protected:
  static void SetUpTestSuite() {
    movies = new MovieFolder("vexa-render-action-",
                             {{"demo.mp4", movie({.width = 160, .height = 120, .seconds = 2})}});
  }
  void SetUp() override {
    MovieSuite::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this line the copy
    // below would still run.
    if (IsSkipped()) return;
    home = std::make_unique<ScopedTempHome>();
    // A copy in the home folder, so "~/" inputs find it and outputs land beside it.
    fs::copy_file(fixture("demo.mp4"), home->path() / "demo.mp4");
  }
  json render(json arguments) { return renderRecording(arguments, VideoBackgroundRenderer::shared()); }
  fs::path inHome(const std::string& name) { return home->path() / name; }

  std::unique_ptr<ScopedTempHome> home;
};

TEST_F(RenderActionTest, ArgumentsAreCheckedInOrderBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    // Pairs that start with a string become object entries, while number pairs such as {0, 5} stay
    // arrays, which makes drop_ranges a list of [start, end] pairs.
    json arguments;
    json expected;
  } cases[] = {
      {"no input", json::object(), {{"error", "render requires 'input' (path to source .mp4)"}}},
      {"empty input", {{"input", ""}}, {{"error", "render requires 'input' (path to source .mp4)"}}},
      {"input not a text", {{"input", 7}}, {{"error", "render requires 'input' (path to source .mp4)"}}},
      {"missing file, home expanded",
       {{"input", "~/gone.mp4"}, {"preset", "nope"}},
       {{"error", "input not found: " + inHome("gone.mp4").string()}}},
      {"preset by its display name",
       {{"input", "~/demo.mp4"}, {"preset", "Slate"}},
       unknownPreset("Slate")},
      {"drop ranges over everything",
       {{"input", "~/demo.mp4"}, {"drop_ranges", {{0, 5}}}},
       {{"error", "drop_ranges covers the entire input \u2014 nothing left to render"}}},
  };
  // The missing-file case also names a bad preset, yet its answer is about the file, which pins
  // the order of those two checks. The drop range 0 to 5 covers the whole two-second clip.
  for (const auto& c : cases) EXPECT_EQ(render(c.arguments), c.expected) << c.name;
  // Directories are let through; another file beside the copied clip would mean that a refused
  // call had written something.
  for (const auto& entry : fs::directory_iterator(home->path()))
    EXPECT_TRUE(entry.path().filename() == "demo.mp4" || entry.is_directory()) << entry.path();

  // A stored default that names no preset refuses a render without "preset".
  BackgroundPresets::setDefaultPresetID("neon");
  EXPECT_EQ(render({{"input", "~/demo.mp4"}}), unknownPreset("neon"));
}

// Names run source stem, preset, speed, then "trim" or "cut": speed 1.5 with drop ranges gives
// demo.slate.1.5x.cut.mp4.
TEST_F(RenderActionTest, OutputNameAndResultKeysFollowTheEdits) {
  const std::string input = "~/demo.mp4";
  // Dropping 0.5 to 1 and 1.5 to 9 from the two-second clip leaves 0 to 0.5 and 1 to 1.5, as the
  // last range runs past the end. Slowing stretches the output: the 0.2 s left by trim_start 1.8
  // become about 0.8 s at speed 0.25.
  struct Case {
    const char* name;
    json arguments;
    const char* file;
    json extra;  // the result's keys beside status, output and preset
  } cases[] = {
      {"no edits", json::object(), "demo.slate.mp4", json::object()},
      {"a preset of the wrong type is the default", {{"preset", 3}}, "demo.slate.mp4", json::object()},
      {"speed and drop ranges",
       {{"speed", 1.5}, {"drop_ranges", {{0.5, 1}, {1.5, 9}}}},
       "demo.slate.1.5x.cut.mp4",
       {{"speed", 1.5}, {"keep_ranges", {{0, 0.5}, {1, 1.5}}}}},
      {"trim start", {{"trim_start", 1}}, "demo.slate.trim.mp4", {{"trim_start", 1.0}}},
      {"trim and speed as text", {{"trim_start", 1}, {"speed", "2"}}, "demo.slate.2x.trim.mp4",
       {{"trim_start", 1.0}, {"speed", 2.0}}},
      {"slow", {{"trim_start", 1.8}, {"speed", 0.25}}, "demo.slate.0.25x.trim.mp4",
       {{"trim_start", 1.8}, {"speed", 0.25}}},
      {"speed 0 held at 0.1", {{"trim_end", 0.1}, {"speed", 0}}, "demo.slate.0.1x.trim.mp4",
       {{"trim_end", 0.1}, {"speed", 0.1}}},
      {"speed 25 held at 10", {{"speed", 25}}, "demo.slate.10x.mp4", {{"speed", 10.0}}},
      {"keep ranges win over drop ranges",
       {{"keep_ranges", {{1, 2}}}, {"drop_ranges", {{0, 1}}}, {"preset", "dusk"}},
       "demo.dusk.cut.mp4",
       {{"keep_ranges", {{1, 2}}}}},
  };
  for (const auto& c : cases) {
    json arguments = c.arguments;
    arguments["input"] = input;
    json result = render(arguments);
    json expected = c.extra;
    expected["status"] = "ok";
    expected["output"] = inHome(c.file).string();
    // A preset that is not a string, like the 3 above, is reported as the default and not echoed.
    expected["preset"] = arguments.value("preset", json()).is_string() ? arguments["preset"] : json("slate");
    EXPECT_EQ(result, expected) << c.name;
    EXPECT_TRUE(fs::is_regular_file(inHome(c.file))) << c.name;
  }
}

TEST_F(RenderActionTest, RenderFailuresComeBackWithTheirDescription) {
  fs::create_directory(inHome("taken.mp4"));
  struct Case {
    const char* name;
    json arguments;
    const char* error;
  } cases[] = {
      {"overlapping keep ranges",
       {{"keep_ranges", {{0, 1}, {0.5, 1.5}}}},
       "render failed: keep_ranges overlap between (0.0, 1.0) and (0.5, 1.5)"},
      {"trims the wrong way round",
       {{"trim_start", 1.5}, {"trim_end", 1}},
       "render failed: trim_end (1.0s) must be greater than trim_start (1.5s); source is 2.00s"},
      {"a folder at the output", {{"output", "~/taken.mp4"}}, "render failed: Is a directory"},
  };
  for (const auto& c : cases) {
    json arguments = c.arguments;
    arguments["input"] = "~/demo.mp4";
    EXPECT_EQ(render(arguments), (json{{"error", c.error}})) << c.name;
  }
  // The failed render must leave the folder at the output path in place.
  EXPECT_TRUE(fs::is_directory(inHome("taken.mp4")));
}

}  // namespace
}  // namespace vexa::tools
