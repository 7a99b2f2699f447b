/*
 * Checks the preset catalogue value by value, the exact id lookup, and the default id's round trip
 * through the defaults file. The tests that touch the default run under a temporary home, so each
 * starts with nothing stored.
 */
#include "video/background_presets.h"

#include <gtest/gtest.h>

#include <numbers>

#include "base/file_util.h"
#include "base/json.h"
#include "base/test_support.h"

namespace vexa {
namespace {

TEST(BackgroundPresets, CatalogueHoldsTheNinePresetsInOrderWithTheirValues) {
  // Written out again rather than derived from the catalogue, so a change to a colour, an angle or
  // the order has to be made here too.
  const std::vector<BackgroundPreset> expected{
      {"slate", "Slate", {0.42, 0.47, 0.55}, {0.20, 0.24, 0.31}, 1.05},
      {"graphite", "Graphite", {0.18, 0.19, 0.22}, {0.06, 0.07, 0.09}, 1.22},
      {"dusk", "Dusk", {0.42, 0.36, 0.58}, {0.18, 0.19, 0.34}, 1.31},
      {"arctic", "Arctic", {0.90, 0.94, 0.98}, {0.68, 0.78, 0.90}, 0.79},
      {"linen", "Linen", {0.97, 0.95, 0.91}, {0.88, 0.84, 0.78}, 0.52},
      {"ice", "Ice", {0.78, 0.90, 0.92}, {0.50, 0.72, 0.82}, 0.79},
      {"sunset", "Sunset", {1.0, 0.48, 0.36}, {0.95, 0.28, 0.58}, std::numbers::pi / 4},
      {"forest", "Forest", {0.20, 0.38, 0.30}, {0.08, 0.19, 0.14}, 1.1},
      {"blush", "Blush", {1.0, 0.82, 0.78}, {0.95, 0.62, 0.65}, 0.66},
  };
  const auto& all = BackgroundPresets::all();
  EXPECT_EQ(all, expected);
  // Built once: every call hands out the same list.
  EXPECT_EQ(&BackgroundPresets::all(), &all);
  // Only sunset sits at exactly π/4; the two at 0.79 are near it, not on it.
  for (const auto& preset : all) EXPECT_EQ(preset.angle == std::numbers::pi / 4, preset.id == "sunset") << preset.id;
}

TEST(BackgroundPresets, LookupMatchesTheIdExactly) {
  struct Case {
    const char* id;
    const char* found;  // nullptr: nothing
  } cases[] = {
      {"slate", "slate"}, {"blush", "blush"}, {"Slate", nullptr}, {" slate", nullptr},
      {"slate ", nullptr}, {"SUNSET", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    auto found = BackgroundPresets::preset(c.id);
    if (c.found) {
      // Asserted, not expected: the next line reads through the optional, which must hold a
      // preset.
      ASSERT_TRUE(found) << c.id;
      EXPECT_EQ(found->id, c.found);
    } else {
      EXPECT_FALSE(found) << c.id;
    }
  }
}

TEST(BackgroundPresets, DefaultIdComesFromTheDefaultsFileUnchecked) {
  // Has to exist before the first defaults call, since the check below counts on no stored id.
  testing::ScopedTempHome home;
  EXPECT_EQ(BackgroundPresets::defaultPresetID(), "slate");

  BackgroundPresets::setDefaultPresetID("dusk");
  EXPECT_EQ(BackgroundPresets::defaultPresetID(), "dusk");
  // Reading the file itself shows that the setter's value is on disk under the literal key once
  // the call returns, which the getter alone could not prove.
  auto stored = base::parseJson(base::readFile(home.path() / ".vexa" / "defaults.json").value_or(""));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["vexa_default_bg_preset"], "dusk");

  // An id no preset has is kept as it is; looking it up finds nothing.
  BackgroundPresets::setDefaultPresetID("neon");
  EXPECT_EQ(BackgroundPresets::defaultPresetID(), "neon");
  EXPECT_FALSE(BackgroundPresets::preset(BackgroundPresets::defaultPresetID()));
}

TEST(BackgroundPresets, AStoredValueThatIsNotTextCountsAsUnset) {
  testing::ScopedTempHome home;
  std::filesystem::create_directories(home.path() / ".vexa");
  // Written by hand because the setter takes only a string and could not store the number 3. The
  // folder is made first, as no setter has run in this home.
  ASSERT_TRUE(base::writeFileAtomically(home.path() / ".vexa" / "defaults.json",
                                        R"({"vexa_default_bg_preset": 3})", 0600));
  EXPECT_EQ(BackgroundPresets::defaultPresetID(), "slate");
}

}  // namespace
}  // namespace vexa
