/*
 * Tests for the source walk, mostly against real folders built under a temporary home. A test
 * writes small source files, extracts the whole folder and reduces the symbols to the file names
 * they came from, so a file counts as read only if it gave at least one symbol. Where order
 * depends on how the file system lists names, the expectation starts from the same listing or the
 * names are sorted first. The last tests call the sorting and the extension splitting directly,
 * without files.
 */
#include "plim/source_walk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/test_paths.h"
#include "base/test_support.h"
#include "plim/regex_fallback.h"

namespace plim {
namespace {

namespace fs = std::filesystem;

// Replaces a file that already exists, which lets a test write general content first and fitting
// content for some files after. Binary mode keeps bytes that are not UTF-8 as given.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string pyDef(const std::string& name) { return "def " + name + "():\n    pass\n"; }

// Drops a name only when it repeats the one just before, so a file whose symbols came out in two
// separate runs would be listed twice and fail the comparison.
std::vector<std::string> files(const std::vector<Symbol>& symbols) {
  std::vector<std::string> out;
  for (const auto& s : symbols)
    if (out.empty() || out.back() != s.file) out.push_back(s.file);
  return out;
}

// Left unsorted: readdir's order depends on the file system and the walk uses that same order, so
// the expected result has to start from it.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (const dirent* e = ::readdir(dir))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
      names.push_back(e->d_name);
  ::closedir(dir);
  return names;
}

class SourceWalkTest : public ::testing::Test {
 protected:
  vexa::testing::ScopedTempHome home_;
  // Declared after home_, since members are initialised in that order and this path is built from
  // it.
  fs::path root_ = home_.path() / "root";
};

TEST_F(SourceWalkTest, ExtractsAFoldersFilesBeforeItsSubfoldersLastListedFirst) {
  write(root_ / "a.py", pyDef("a"));
  write(root_ / "b.py", pyDef("b"));
  write(root_ / "x/x.py", pyDef("x"));
  write(root_ / "y/y.py", pyDef("y"));
  write(root_ / "y/z/z.py", pyDef("z"));
  std::vector<std::string> expected, folders;
  for (const auto& name : listing(root_)) {
    if (fs::is_directory(root_ / name))
      folders.push_back(name);
    else
      expected.push_back(name);
  }
  // The walk stacks subfolders and takes the last pushed first, so a listing of x then y gives
  // y/y.py, y/z/z.py, x/x.py. Folder z waits on the stack while y is listed, so y.py comes before
  // it in either case.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    expected.push_back(*it + "/" + *it + ".py");
    if (*it == "y") expected.push_back("y/z/z.py");
  }
  auto symbols = plimExtractFileSymbols(root_.string(), "proj");
  EXPECT_EQ(files(symbols), expected);
  EXPECT_EQ(symbols[0].project, "proj");
  // A root that is a file, or that does not exist, gives an empty result and no error.
  EXPECT_TRUE(plimExtractFileSymbols((root_ / "a.py").string(), "p").empty());
  EXPECT_TRUE(plimExtractFileSymbols((root_ / "none").string(), "p").empty());
}

TEST_F(SourceWalkTest, ChoosesFoldersAndFilesByName) {
  // Folder names are compared whole and with case, so Build and node_modules2 are entered. Only
  // the text after the last dot picks the language: types.d.ts counts as ts.
  const char* read[] = {"Build/b.py",      "node_modules2/n.py", ".github/g.py", "types.d.ts",
                        "view.tsx",        "header.h",           ".eslintrc.js", "lib.mjs",
                        "stubs.pyi",       "app.rb",             "Main.java",    "main.go"};
  // A skipped folder name counts at any depth, as in deep/a/.git. Extensions keep their case too,
  // so RS finds no language.
  const char* skipped[] = {"build/b.py", "node_modules/n.py", "src/vendor/v.go", "deep/a/.git/g.py",
                           "main.RS",    "Main.Swift",        "notes.",          ".bashrc",
                           "README.md",  "target/t.rs"};
  // Files not written again below, such as view.tsx and lib.mjs, depend on this mixture to give at
  // least one symbol.
  for (const char* f : read) write(root_ / f, "function f() {}\nclass K {}\ndef k; end\nfunc g() {}\n");
  for (const char* f : skipped) write(root_ / f, "def s():\n    pass\n");
  // Python and Go content in the right files gives symbols; the point here
  // is only whether a file is read.
  write(root_ / "Build/b.py", pyDef("b"));
  write(root_ / "node_modules2/n.py", pyDef("n"));
  write(root_ / ".github/g.py", pyDef("g"));
  write(root_ / "stubs.pyi", pyDef("s"));
  write(root_ / "main.go", "package m\nfunc g() {}\n");
  write(root_ / "app.rb", "def k; end\n");
  write(root_ / "Main.java", "class K {}\n");
  write(root_ / "header.h", "struct h { int x; };\n");
  auto found = files(plimExtractFileSymbols(root_.string(), "p"));
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected(std::begin(read), std::end(read));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST_F(SourceWalkTest, SkipsWhatIsNotUtf8SourceAndKeepsTheRest) {
  write(root_ / "latin1.py", "# caf\xE9\n" + pyDef("latin"));
  write(root_ / "good.py", pyDef("good"));
  // The folder is opened by its raw name, while the reported path has the bad byte replaced by
  // U+FFFD, the bytes EF BF BD expected below.
  write(root_ / "caf\xE9/named.py", pyDef("named"));
  // Opening a pipe for reading waits for a writer, and none comes here.
  ASSERT_EQ(::mkfifo((root_ / "pipe.py").c_str(), 0600), 0);
  // Past the size cap: skipped unread, however cheap its sparse bytes are.
  write(root_ / "huge.py", pyDef("huge"));
  // One byte over the cap, as a file of exactly kMaxSourceBytes is still read.
  fs::resize_file(root_ / "huge.py", kMaxSourceBytes + 1);
  auto found = files(plimExtractFileSymbols(root_.string(), "p"));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"caf\xEF\xBF\xBD/named.py", "good.py"}));
}

TEST_F(SourceWalkTest, FollowsLinksButNotInCircles) {
  fs::path outside = home_.path() / "outside";
  write(outside / "linked.py", pyDef("linked"));
  write(home_.path() / "single.py", pyDef("single"));
  write(root_ / "sub/own.py", pyDef("own"));
  fs::create_directory_symlink(outside, root_ / "dirlink");
  fs::create_symlink(home_.path() / "single.py", root_ / "filelink.py");
  // stat fails on this link, so the walk lists it by its extension alone; it then gives no text
  // and so no symbols.
  fs::create_symlink(home_.path() / "gone.py", root_ / "dangling.py");
  // Leads back to root_, whose device and inode were recorded before the walk began, so own.py is
  // reported once.
  fs::create_directory_symlink(root_, root_ / "sub/loop");
  auto found = files(plimExtractFileSymbols(root_.string(), "p"));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"dirlink/linked.py", "filelink.py", "sub/own.py"}));
}

// Files are parsed on several threads; the symbols must come out as one
// thread gives them, on a tree of every language with files of every size.
TEST_F(SourceWalkTest, EveryThreadCountGivesTheSameSymbolsInTheSameOrder) {
  const fs::path polyglot = fs::path(vexa::testing::testDataDir()) / "../../tests/codeindex/testdata/polyglot";
  for (int copy = 0; copy < 12; ++copy) {
    fs::path into = root_ / ("copy" + std::to_string(copy));
    fs::create_directories(into);
    fs::copy(polyglot, into, fs::copy_options::recursive);
    std::string python, script;
    // Copy 0 gets one class and copy 11 gets 221, so files take unequal time and threads may
    // finish them out of order.
    for (int i = 0; i <= copy * 20; ++i) {
      python += "class Shape" + std::to_string(i) + ":\n    def area(self):\n        return 0\n";
      script += "export function draw" + std::to_string(i) + "(canvas) { return canvas; }\n";
    }
    write(into / "shapes.py", python);
    write(into / "draw.js", script);
  }
  auto single = plimExtractFileSymbols(root_.string(), "p", {.threads = 1});
  // Guards against comparing empty or tiny results, which would agree whatever the threads did.
  ASSERT_GT(single.size(), 2000u);
  std::set<std::string> languages;
  for (const auto& s : single) languages.insert(std::string(*plimExtension(s.file)));
  EXPECT_EQ(languages, (std::set<std::string>{"go", "h", "java", "js", "py", "rb", "rs", "swift", "ts", "tsx"}));
  for (unsigned threads : {2u, 3u, 8u, 0u})
    EXPECT_EQ(plimExtractFileSymbols(root_.string(), "p", {.threads = threads}), single) << threads << " threads";
}

// A parse over its budget of processor time is given up and the file read
// by the patterns.
TEST_F(SourceWalkTest, AParseOverItsBudgetFallsBackToThePatterns) {
  std::string python;
  // The watchdog looks at most once a millisecond, so the parse must last well beyond that. At up
  // to 55 bytes a class the text stays near 1.1 MB, under the size cap.
  for (int i = 0; i < 20000; ++i)
    python += "class Shape" + std::to_string(i) + ":\n    def area(self):\n        return 0\n";
  write(root_ / "shapes.py", python);
  // The extractor sorts and de-duplicates the fallback's symbols as well, so the expected list
  // gets the same treatment.
  auto patterns = plimRegexFallback(PlimLanguage::Python, python, "p", "shapes.py");
  plimSortAndDedup(patterns);
  // If both ways gave the same symbols, the test could not tell which one ran. This direct call
  // sets no cancellation flag, so it has no budget.
  ASSERT_NE(patterns, plimExtractSource(PlimLanguage::Python, python, "p", "shapes.py"));
  for (unsigned threads : {1u, 2u})
    EXPECT_EQ(plimExtractFileSymbols(root_.string(), "p", {threads, std::chrono::microseconds(1)}), patterns);
}

TEST(SortAndDedup, OrdersByLineThenNameAndDropsRepeats) {
  auto at = [](std::string name, uint32_t line, std::string file = "f") {
    return Symbol{name, "", file, line, "p", "", ""};
  };
  std::vector<Symbol> symbols = {at("b", 2),      at("ab", 1), at("a", 1),  at("b", 2, "dup"),
                                 at("b", 3),      at("Z", 3),  at("\xC3\xA9", 3)};
  plimSortAndDedup(symbols);
  std::vector<std::string> order;
  for (const auto& s : symbols) order.push_back(s.name + "@" + std::to_string(s.line) + s.file);
  EXPECT_EQ(order, (std::vector<std::string>{"a@1f", "ab@1f", "b@2f", "Z@3f", "b@3f",
                                             "\xC3\xA9@3f"}));
}

TEST(Extension, IsWhatFollowsTheLastDotNotLeading) {
  EXPECT_EQ(plimExtension("a.b.c"), "c");
  EXPECT_EQ(plimExtension(".bashrc"), std::nullopt);
  EXPECT_EQ(plimExtension(".eslintrc.js"), "js");
  EXPECT_EQ(plimExtension("notes."), "");
  EXPECT_EQ(plimExtension("Makefile"), std::nullopt);
}

}  // namespace
}  // namespace plim
