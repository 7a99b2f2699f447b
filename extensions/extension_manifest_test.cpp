/*
 * Pins down which config entries and files are accepted, what the optional members fall back to,
 * and how search text is shortened. The entry tests patch one valid base object and pass it to
 * fromJson directly. The file test writes real files with a chosen mode into a temporary folder
 * and compares both the manifests and the captured log, because some rejections must be silent and
 * others must be reported.
 */
#include "extensions/extension_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file_util.h"
#include "base/log_capture.h"

namespace {

using vexa::ExtensionManifest;
using vexa::ImportedTool;
using vexa::json;

TEST(ExtensionManifestTest, ValidatesEntries) {
  const json base = {{"id", "notes"}, {"description", "Notes."}, {"command", "notes-mcp"}};
  // In a merge patch null removes the member, so {"description", nullptr} tests a missing
  // description, not a null one.
  auto with = [&](json patch) {
    json entry = base;
    entry.merge_patch(patch);
    return entry;
  };
  struct Case {
    const char* name;
    json entry;
    bool accepted;
  };
  // Each row changes one member of the base. A single blank passes as an id because the check is
  // for emptiness and does not trim.
  const Case cases[] = {
      {"minimal", base, true},
      {"id of one blank", with({{"id", " "}}), true},
      {"empty id", with({{"id", ""}}), false},
      {"no description", with({{"description", nullptr}}), false},
      {"empty command", with({{"command", ""}}), false},
      {"numeric command", with({{"command", 5}}), false},
      {"type stdio", with({{"type", "stdio"}}), true},
      {"type STDIO", with({{"type", "STDIO"}}), false},
      {"numeric type ignored", with({{"type", 3}}), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtensionManifest::fromJson(c.entry).has_value(), c.accepted) << c.name;

  // Every optional member has a usable value here. An empty cwd and an empty tool description are
  // kept as given, and a numeric 0 disables.
  auto full = ExtensionManifest::fromJson(with({{"args", {"a", "b"}},
                                               {"cwd", ""},
                                               {"env", {{"K", "V"}}},
                                               {"tool_descriptions", {{"t", ""}}},
                                               {"enabled", 0}}));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full->cwd, std::optional<std::string>(""));
  EXPECT_EQ(full->env.at("K"), "V");
  EXPECT_EQ(full->toolDescriptions.at("t"), "");
  EXPECT_FALSE(full->enabled);

  // Wrong types do not reject the entry. One number among the strings empties args and env
  // entirely, and "no" is neither a boolean nor a number, so enabled stays true.
  auto odd = ExtensionManifest::fromJson(with({{"args", {"a", 1}},
                                              {"cwd", nullptr},
                                              {"env", {{"K", "V"}, {"N", 1}}},
                                              {"enabled", "no"}}));
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->args.empty());
  EXPECT_FALSE(odd->cwd);
  EXPECT_TRUE(odd->env.empty());
  EXPECT_TRUE(odd->enabled);
  EXPECT_TRUE(ExtensionManifest::fromJson(with({{"enabled", 1}}))->enabled);
  EXPECT_FALSE(ExtensionManifest::fromJson(with({{"enabled", false}}))->enabled);
}

TEST(ExtensionManifestTest, LoadsFileInOrderAndRefusesForeignOrWritableFiles) {
  auto dir = *vexa::base::makeTempDir("vexa-ext-");
  auto file = dir / "extensions.json";
  // The chmod makes the mode on disk exactly the one asked for, whatever the process umask would
  // take away at creation.
  auto load = [&](const std::string& text, mode_t mode = 0600) {
    EXPECT_TRUE(vexa::base::writeFileAtomically(file, text, mode));
    ::chmod(file.c_str(), mode);
    return vexa::loadManifests(file);
  };
  struct Case {
    const char* name;
    std::string text;
    size_t count;
  };
  // In the third row the valid first entry is lost along with the number beside it. The last row
  // is disabled yet counted: loadManifests does not filter on enabled, its callers must.
  const Case cases[] = {
      {"empty array", "[]", 0},
      {"top-level object", R"({"list": [{"id":"a","description":"A","command":"x"}]})", 0},
      {"one element not an object", R"([{"id":"a","description":"A","command":"x"}, 1])", 0},
      {"not JSON", "[", 0},
      {"sample", R"([{"id":"example-stdio","description":"Example.","command":"x","enabled":false}])", 1},
  };
  for (const auto& c : cases) {
    vexa::testing::LogCapture log;
    EXPECT_EQ(load(c.text).size(), c.count) << c.name;
    // Whole-file rejections for content log nothing, unlike a refused owner or mode.
    EXPECT_EQ(log.text(), "") << c.name;
  }

  {
    vexa::testing::LogCapture log;
    // The middle entry lacks a description and is skipped alone; its neighbours keep their order.
    auto manifests = load(R"([{"id":"a","description":"A","command":"x"},
                             {"id":"b","command":"x"},
                             {"id":"c","description":"C","command":"x"}])");
    ASSERT_EQ(manifests.size(), 2u);
    EXPECT_EQ(manifests[0].id, "a");
    EXPECT_EQ(manifests[1].id, "c");
    // The dumped keys come out sorted, "command" before "id", although the file has them the other
    // way round.
    EXPECT_TRUE(log.contains(R"([ERROR][extension] Skipping invalid extension config: {"command":"x","id":"b"})"));
  }
  {
    vexa::testing::LogCapture log;
    // 0620 adds write permission for the group, which is enough to refuse a file whose content is
    // valid.
    EXPECT_TRUE(load(R"([{"id":"a","description":"A","command":"x"}])", 0620).empty());
    EXPECT_TRUE(log.contains("[ERROR][extension] Refusing " + file.string() +
                             ": it is writable by group or others"));
  }
  EXPECT_TRUE(vexa::loadManifests(dir / "missing.json").empty());
  std::filesystem::remove_all(dir);
}

TEST(ExtensionManifestTest, SearchTextTakesFirstSentence) {
  auto text = [](std::string description) {
    // The fields are filled by position, so reordering the members of ImportedTool changes what
    // this builds.
    return ImportedTool{"notes", "Notes app.", "find", "ext.notes.find", std::move(description),
                        json::object(), false}
        .searchText();
  };
  EXPECT_EQ(text("Finds notes. Fast."), "ext.notes.find find Finds notes. Notes app.");
  EXPECT_EQ(text("2.0 finder"), "ext.notes.find find 2. Notes app.");
  // An empty description still brings its separators, hence the two blanks in a row.
  EXPECT_EQ(text(""), "ext.notes.find find  Notes app.");
  // 150 is the longest text kept whole; the next line goes past it and is cut to the same result.
  EXPECT_EQ(text(std::string(150, 'x')), "ext.notes.find find " + std::string(150, 'x') + " Notes app.");
  EXPECT_EQ(text(std::string(200, 'x')), "ext.notes.find find " + std::string(150, 'x') + " Notes app.");
  // Characters as a reader sees them: "e" with a combining acute accent, and
  // a family emoji of seven code points, each count as one.
  auto repeated = [](std::string_view character, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += character;
    return result;
  };
  const std::string accented = "e\xcc\x81";
  const std::string family = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\xe2\x80\x8d\xf0\x9f\x91\xa6";
  // The fourth row puts the limit right behind the emoji: 149 letters plus one family make 150, so
  // the emoji stays whole and "tail" is dropped. Counting bytes or code points would split it.
  const struct {
    std::string description;
    std::string shortened;
  } characters[] = {
      {repeated("\xc3\xa9", 151), repeated("\xc3\xa9", 150)},
      {repeated(accented, 150), repeated(accented, 150)},
      {repeated(accented, 151), repeated(accented, 150)},
      {repeated("x", 149) + family + "tail", repeated("x", 149) + family},
      {repeated(family, 160), repeated(family, 150)},
  };
  for (const auto& c : characters)
    EXPECT_EQ(text(c.description), "ext.notes.find find " + c.shortened + " Notes app.");
}

}  // namespace
