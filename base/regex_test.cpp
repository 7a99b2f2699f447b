#include "base/regex.h"

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

TEST(RegexTest, UsesIcuFlagMeanings) {
  // (?m): anchors at line ends; (?s): dot crosses a newline.
  auto lines = Regex::compile(R"((?m)^b$)");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_TRUE(lines->matchesAnywhere("a\nb\nc"));
  auto dotAll = Regex::compile(R"((?s)a.b)");
  ASSERT_TRUE(dotAll);
  EXPECT_TRUE(dotAll->matchesWhole("a\nb"));
  auto plain = Regex::compile(R"(a.b)");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->matchesWhole("a\nb"));
}

TEST(RegexTest, ReportsWhatDoesNotCompile) {
  auto broken = Regex::compile("a(b");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("a(b"), std::string::npos) << broken.error();
}

TEST(RegexTest, FindsGroupsAndReplacesEveryMatch) {
  auto def = Regex::compile(R"((?m)^def\s+(\w+)|class (\w+))");
  ASSERT_TRUE(def);
  std::string source = "x = 1\ndef run_it(): pass";
  auto match = def->searchWithGroups(source);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->whole.first, 6u);
  ASSERT_EQ(match->groups.size(), 2u);
  ASSERT_TRUE(match->groups[0]);
  EXPECT_EQ(source.substr(match->groups[0]->first, match->groups[0]->second - match->groups[0]->first), "run_it");
  EXPECT_FALSE(match->groups[1]);
  EXPECT_FALSE(def->searchWithGroups(source, 7));

  auto blanks = Regex::compile("[^a-z0-9]+");
  ASSERT_TRUE(blanks);
  EXPECT_EQ(blanks->replaceAll("Save As… now", "_"), "_ave_s_now");
  auto empty = Regex::compile("x*");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->replaceAll("ab", "-"), "-a-b-");
}

}  // namespace
}  // namespace vexa::base
