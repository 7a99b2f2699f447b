/*
 * Feeds short source strings to plimRegexFallback and checks the symbols that come back: names and
 * lines, natural names, docs and body excerpts. Every call goes through `fallback`, which fixes
 * the project and file names, as no test here depends on them. Most checks run from case tables,
 * and each failure message carries the case's name or source, so a broken row can be told from its
 * neighbours.
 */
#include "plim/regex_fallback.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plim {
namespace {

using L = PlimLanguage;

std::vector<Symbol> fallback(L language, std::string_view source) {
  return plimRegexFallback(language, source, "proj", "f");
}

std::vector<std::string> names(const std::vector<Symbol>& symbols) {
  // Name and line are joined as in `load@3`, so one comparison covers both, along with the order
  // of the symbols.
  std::vector<std::string> out;
  for (const auto& s : symbols) out.push_back(s.name + "@" + std::to_string(s.line));
  return out;
}

// The rows also pin what is left out: `_private` for its leading underscore, `var f = function` in
// JavaScript, and any symbol at all for Rust.
TEST(RegexFallback, FindsDefinitionsByLinePatterns) {
  struct Case {
    L language;
    const char* source;
    std::vector<std::string> symbols;
  } cases[] = {
      {L::Python, "x = 1\n\n  async def load():\n    pass\nclass Store:\n  def _private(self): pass\n",
       {"load@3", "Store@5"}},
      {L::JavaScript, "const fetchUser = async (id) => {\n  return id\n}\n", {"fetchUser@1"}},
      {L::JavaScript, "export class Cart {}\nlet run = x => x\nvar f = function () {}\n",
       {"Cart@1", "run@2"}},
      {L::TypeScript, "export interface Repo {}\ntype Id = string\n", {"Repo@1", "Id@2"}},
      {L::Go, "func (s *Server) Start() {\n}\ntype Config struct {}\ntype Api interface {}\n",
       {"Start@1", "Config@3", "Api@4"}},
      {L::Ruby, "module Bank\n  def self.valid?\n  end\n  def save!; end\nend\n",
       {"Bank@1", "valid?@2", "save!@4"}},
      {L::Java, "public class Shop {\n  int total(int x) {\n    return compute(x);\n  }\n}\n",
       {"Shop@1", "total@2", "compute@3"}},
      {L::Python, "def ünïcode_name():\n  pass\n", {"ünïcode_name@1"}},
      {L::Rust, "fn main() {}\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(fallback(c.language, c.source)), c.symbols) << c.source;
  // The camel-case hump becomes a word break: `fetchUser` reads "fetch user".
  EXPECT_EQ(fallback(L::JavaScript, "const fetchUser = async (id) => {}\n")[0].natural_name,
            "fetch user");
}

TEST(RegexFallback, ReadsDocLinesAbove) {
  struct Case {
    const char* name;
    L language;
    const char* source;
    // Pieces are joined by one space, so the bare `//` between "Starts." and "Twice." leaves two
    // spaces there.
    const char* doc;
  } cases[] = {
      {"hash comment", L::Python, "# Load the config.\ndef load():\n  pass\n", "Load the config."},
      {"blank line between", L::Python, "# Not this.\n\ndef load():\n  pass\n", ""},
      {"first line", L::Python, "def load():\n  pass\n", ""},
      {"slashes, empty piece kept", L::Go, "/// Starts.\n//\n// Twice.\nfunc Start() {}\n",
       "Starts.  Twice."},
      {"code above", L::Go, "var x = 1\nfunc Start() {}\n", ""},
  };
  for (const auto& c : cases) {
    auto symbols = fallback(c.language, c.source);
    // Stops the test before `symbols[0]` would read an empty vector.
    ASSERT_EQ(symbols.size(), 1u) << c.name;
    EXPECT_EQ(symbols[0].doc, c.doc) << c.name;
  }
}

TEST(RegexFallback, CutsBodiesByIndentationOrBraces) {
  // `forty` has 40 lines: the header, 38 steps for i = 2 to 39, and the closing brace. `thirty` is
  // its first 30 lines, taken at i = 30 without the last newline, because an excerpt does not end
  // in one.
  std::string forty = "function long() {\n", thirty;
  for (int i = 2; i < 40; ++i) {
    forty += "  step();\n";
    if (i == 30) thirty = forty.substr(0, forty.size() - 1);
  }
  forty += "}\n";
  struct Case {
    const char* name;
    L language;
    std::string source;
    std::string symbol;
    // Blank lines and shallower comments do not end a Python block, but the next code at the
    // definition's own indentation does. Ruby's `end` sits at that indentation, so it is not part
    // of the body.
    std::string body;
  } cases[] = {
      {"python block", L::Python,
       "x = 1\n\ndef load():\n    a = 1\n\n    # note\n  # shallow comment\n    return a\nnext = 2\n",
       "load", "def load():\n    a = 1\n\n    # note\n  # shallow comment\n    return a"},
      {"ruby block", L::Ruby, "def go\n  run\nend\n", "go", "def go\n  run"},
      {"braces", L::Go, "func A() {\n\tif x {\n\t}\n}\nfunc B() {}\n", "A",
       "func A() {\n\tif x {\n\t}\n}"},
      {"declaration ends at semicolon", L::Java, "interface R {\n  void run();\n}\n", "run",
       "  void run();"},
      {"blank line before any brace", L::TypeScript, "type Id =\n\n  string\n", "Id", "type Id ="},
      {"thirty lines at most", L::JavaScript, forty, "long", thirty},
  };
  for (auto& c : cases) {
    auto symbols = fallback(c.language, c.source);
    // A source can give several symbols, as `interface R` and its `run` do, so the one under test
    // is looked up by name.
    auto it = std::find_if(symbols.begin(), symbols.end(),
                           [&](const Symbol& s) { return s.name == c.symbol; });
    ASSERT_NE(it, symbols.end()) << c.name;
    EXPECT_EQ(it->body, c.body) << c.name;
  }
}

TEST(RegexFallback, KeepsOneSymbolPerNameAndLine) {
  // Patterns 3 and 4 both match this arrow function.
  EXPECT_EQ(names(fallback(L::JavaScript, "const go = (a) => a\nconst go = (b) => b\n")),
            (std::vector<std::string>{"go@1", "go@2"}));
}

}  // namespace
}  // namespace plim
