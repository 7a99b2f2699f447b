/*
 * Checks the instruction text the server gives its clients, built from an embedded base file and
 * the extensions registered at that moment. The fixture loads the base text afresh for each test,
 * and the tests compare the built text with it, either whole or by the lines that extensions add.
 * The extension list sits in a process-wide manager, so each test fills it as it needs and
 * teardown empties it again.
 */
#include <gtest/gtest.h>

#include "app/server_instructions.h"
#include "extensions/extension_manager.h"
#include "resources/resource.h"

namespace {

using vexa::ExtensionEntry;
using vexa::ExtensionManager;

// The fixture has the same name as the class under test and hides it inside the test bodies, which
// is why they spell out vexa::ServerInstructions.
class ServerInstructions : public ::testing::Test {
 protected:
  // The embedded file less the line break that ends it.
  void SetUp() override {
    std::string_view file = vexa::resources::resource("server_instructions.txt");
    // Also guards the next line: an empty file fails here, before size() - 1 could wrap around.
    ASSERT_TRUE(file.ends_with('\n'));
    base_ = std::string(file.substr(0, file.size() - 1));
  }
  // The manager outlives the test; a list left behind would show up in the next test's text.
  void TearDown() override { ExtensionManager::shared().setExtensions({}); }

  static ExtensionEntry extension(std::string id, std::string description,
                                  std::vector<std::string> tools) {
    ExtensionEntry entry{std::move(id), std::move(description), {}, nullptr};
    // A tool "a" gets the description "does a", which must not turn up in the instructions.
    for (auto& name : tools) entry.tools.push_back({name, "does " + name});
    return entry;
  }

  std::string base_;
};

TEST_F(ServerInstructions, WithoutExtensionsIsTheBaseTextAlone) {
  EXPECT_EQ(vexa::ServerInstructions::text(), base_);
  // 21 breaks inside the text make 22 lines, so adding or removing a line in the embedded file
  // means changing this number.
  EXPECT_EQ(std::count(base_.begin(), base_.end(), '\n'), 21);
  EXPECT_TRUE(base_.ends_with("trivial single-fact answers."));
}

TEST_F(ServerInstructions, ListsExtensionsByIdWithFirstFourToolsEach) {
  // Both lists are out of order on purpose. Sorting e, c, a, d, b before cutting to four gives a,
  // b, c, d; cutting first would give a, c, d, e.
  ExtensionManager::shared().setExtensions({
      extension("zeta", "Issue tracker.", {"e", "c", "a", "d", "b"}),
      extension("alpha", "Empty one.", {}),
  });
  // base_ has no final line break, so the first "\n" only ends its last line. An extension without
  // tools still gets its line, which ends in "Tools: " with the trailing space.
  EXPECT_EQ(
      vexa::ServerInstructions::text(),
      base_ +
          "\n## Extensions\n"
          "- `alpha` \u2014 Empty one. Tools: \n"
          "- `zeta` \u2014 Issue tracker. Tools: ext.zeta.a, ext.zeta.b, ext.zeta.c, ext.zeta.d\n"
          "\n"
          "Extension tools are searchable via `search_available_tools`. "
          "Use `extensions { action: \"list\" }` to see all.\n");
}

TEST_F(ServerInstructions, ReflectsExtensionsAtTheMomentOfAsking) {
  // Asked for before and after the change, so text kept from the first call would fail the test.
  auto before = vexa::ServerInstructions::text();
  ExtensionManager::shared().setExtensions({extension("notes", "Notes.", {"find"})});
  auto after = vexa::ServerInstructions::text();
  EXPECT_NE(before, after);
  EXPECT_NE(after.find("- `notes` \u2014 Notes. Tools: ext.notes.find\n"), std::string::npos);
}

}  // namespace
