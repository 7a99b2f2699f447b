/*
 * Runs short sources in several languages through plimExtractSource and compares the symbols that
 * come out: names and kinds, documentation, body excerpts, and line and file fields. Most cases
 * are rows of a table that a loop checks one by one, so a new rule usually needs only a new row.
 * plimCapDoc is also called directly for its byte limits, and the last test runs the walk on a
 * larger stack.
 */
#include "plim/table_walker.h"

#include <gtest/gtest.h>

#include "base/thread_stack.h"
#include "plim/extraction_test_support.h"
#include "plim/source_walk.h"
#include "plim/syntax.h"

namespace plim {
namespace {

using testing::described;

// For sources that should give exactly one symbol. The count is checked with EXPECT_EQ, which lets
// the test go on, so an empty result has to return a blank Symbol instead of calling front() on an
// empty vector.
Symbol only(PlimLanguage language, std::string_view source) {
  auto symbols = plimExtractSource(language, source, "proj", "dir/f.x");
  EXPECT_EQ(symbols.size(), 1u) << source;
  return symbols.empty() ? Symbol{} : symbols.front();
}

using L = PlimLanguage;

// Each expected string holds the symbol's name and, in brackets, its natural name. Whole vectors
// are compared, so order matters and an extra symbol fails too: the Python row with `inner` shows
// that nested functions are left out, and the `_cache` row expects nothing at all.
TEST(TableWalker, FindsTheDefinitionsEachTableNames) {
  struct Case {
    L language;
    const char* source;
    std::vector<std::string> symbols;
  } cases[] = {
      {L::Python, "class UserStore:\n    def get_user(self):\n        pass\n",
       {"UserStore (type user store)", "UserStore.get_user (method get user on user store)"}},
      {L::Python, "def load_config():\n    def inner():\n        pass\n",
       {"load_config (function load config)"}},
      {L::Python, "@cached\ndef load():\n    pass\n", {"load (function load)"}},
      {L::Go, "package m\nfunc (s *Server) Start() {}\n", {"Server.Start (method start on server)"}},
      {L::Go, "package m\nfunc (Pair[K, V]) Keys() {}\n", {"Pair.Keys (method keys on pair)"}},
      {L::Go, "package m\nfunc main() {}\n", {"main (function main)"}},
      {L::Go, "package m\ntype Config struct { Name string }\n", {"Config (type config)"}},
      {L::JavaScript, "const loadUser = async () => {}\n", {"loadUser (function load user)"}},
      {L::JavaScript, "const _cache = () => {}\n", {}},
      {L::JavaScript, "let parse = function (s) { return s }\n", {"parse (function parse)"}},
      {L::JavaScript, "class Cart { add(item) {} }\n",
       {"Cart (type cart)", "Cart.add (method add on cart)"}},
      {L::JavaScript, "export function f() {}\n", {"f (function f)"}},
      {L::TypeScript, "interface Repo { find(id: string): User }\n",
       {"Repo (type repo)", "Repo.find (method find on repo)"}},
      {L::TypeScript, "type Id = string\n", {"Id (type id)"}},
      {L::TypeScript, "enum Color { Red }\nexport default class Shop { open(): void {} }\n",
       {"Color (type color)", "Shop (type shop)", "Shop.open (method open on shop)"}},
      {L::Tsx, "function App() { return <div/> }\n", {"App (function app)"}},
      {L::Java, "class UserService { void save() {} }\n",
       {"UserService (type user service)", "UserService.save (method save on user service)"}},
      {L::Java, "class UserService { UserService() {} }\n",
       {"UserService (type user service)",
        "UserService.UserService (method user service on user service)"}},
      {L::Ruby, "class Account\n  def deposit; end\n  def self.open; end\nend\n",
       {"Account (type account)", "Account.deposit (method deposit on account)",
        "Account.open (method open on account)"}},
      {L::Ruby, "module Billing\n  class Invoice\n  end\nend\n",
       {"Billing (type billing)", "Billing.Invoice (type invoice on billing)"}},
      {L::C, "static int *parse(char *s) { return 0; }\n", {"parse (function parse)"}},
      {L::C, "struct point { int x; };\n", {"point (type point)"}},
      {L::C, "typedef struct { int x; } vec2;\n", {"vec2 (type vec2)"}},
  };
  // The source is printed on failure, as the rows have no names, and the loop still runs the rows
  // after a failing one.
  for (const auto& c : cases)
    EXPECT_EQ(described(c.language, c.source), c.symbols) << c.source;
}

// The empty expectations matter as much as the others: they fix where documentation must not be
// picked up, such as a string after an assignment, a Go block comment, or a comment cut off from
// the function by another declaration. The capped row has 250 letters and keeps 197 of them before
// the dots.
TEST(TableWalker, ReadsDocumentation) {
  struct Case {
    const char* name;
    L language;
    std::string source;
    std::string doc;
  } cases[] = {
      {"docstring", L::Python, "def get():\n    \"\"\"Return the user.\"\"\"\n", "Return the user."},
      {"docstring beginning with r", L::Python, "def get():\n    \"\"\"return   it\n    now\"\"\"\n",
       "return it now"},
      {"raw single-quoted docstring", L::Python, "def get():\n    r'Raw \\d'\n", "Raw \\d"},
      {"long docstring capped", L::Python,
       "def get():\n    \"\"\"" + std::string(250, 'x') + "\"\"\"\n", std::string(197, 'x') + "..."},
      {"assignment first", L::Python, "def get():\n    x = 1\n    \"\"\"Not a doc.\"\"\"\n", ""},
      {"class docstring", L::Python, "class A:\n    'The A.'\n", "The A."},
      {"line comment", L::Go, "package m\n// Start runs it.\nfunc Start() {}\n", "Start runs it."},
      {"block comment", L::Go, "package m\n/* Start runs it. */\nfunc Start() {}\n", ""},
      {"comment beyond a declaration", L::Go,
       "package m\n// Not mine.\nvar x = 1\nfunc Start() {}\n", ""},
      {"exported function", L::JavaScript, "// Adds.\nexport function f() {}\n", ""},
      {"empty middle comment", L::JavaScript, "/// A\n///\n/// B\nfunction f() {}\n", "A B"},
      {"jsdoc", L::TypeScript, "/**\n * Finds it.\n * @param id the id\n */\nfunction find(id) {}\n",
       "Finds it. @param id the id"},
      {"javadoc", L::Java, "class A {\n  /** Saves. */\n  void save() {}\n}\n", "Saves."},
      {"ruby comments", L::Ruby, "# Opens.\n# Twice.\ndef open; end\n", "Opens. Twice."},
      {"c doc comment", L::C, "/** Parses. */\nint parse(void) { return 0; }\n", "Parses."},
  };
  for (const auto& c : cases) {
    auto symbols = plimExtractSource(c.language, c.source, "p", "f");
    // Has to be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(symbols.empty()) << c.name;
    // The documented definition is the last one in its source; in the javadoc row the class comes
    // first and the method second.
    EXPECT_EQ(symbols.back().doc, c.doc) << c.name;
  }
}

TEST(TableWalker, CutsBodiesAndFillsTheFileFields) {
  std::string forty = "def long():\n";
  // The header and 39 assignments make 40 lines. The excerpt keeps 30 of them, joined by the 29
  // line feeds counted below.
  for (int i = 1; i < 40; ++i) forty += "    x" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  Symbol s = only(L::Python, forty);
  EXPECT_EQ(std::count(s.body.begin(), s.body.end(), '\n'), 29);
  // The header with its line feed is 12 bytes and the indentation 4, so the 16 bytes also show
  // that indentation is kept.
  EXPECT_EQ(s.body.substr(0, 16), "def long():\n    ");

  // The first line alone passes 1500 bytes, and as lines are not cut, nothing is left.
  EXPECT_EQ(only(L::Python, "def wide(" + std::string(1600, 'a') + "):\n    pass\n").body, "");
  EXPECT_EQ(only(L::Python, "def crlf():\r\n    pass\r\n").body, "def crlf():\n    pass");

  Symbol placed = only(L::Go, "package m\n\n\nfunc Third() {}\n");
  EXPECT_EQ(placed.line, 4u);
  EXPECT_EQ(placed.file, "dir/f.x");
  EXPECT_EQ(placed.project, "proj");
  EXPECT_EQ(placed.body, "func Third() {}");
}

TEST(TableWalker, CapsDocsAtCharacterBoundaries) {
  // Exactly 200 bytes is still within the limit, so no dots are added.
  EXPECT_EQ(plimCapDoc(std::string(200, 'a')), std::string(200, 'a'));
  // "é" is two bytes; byte 197 falls inside the 99th.
  std::string accents;
  // 120 letters of two bytes make 240 bytes, enough to be capped.
  for (int i = 0; i < 120; ++i) accents += "é";
  std::string capped = plimCapDoc(accents);
  // The cut falls back to 196, the end of the 98th letter, and the dots bring the total to 199.
  EXPECT_EQ(capped.size(), 196u + 3);
  EXPECT_EQ(capped.substr(196), "...");
}

TEST(TableWalker, SurvivesDeepNesting) {
  // 20000 nested brackets go far beyond kMaxWalkDepth. The function after them shows that reaching
  // the limit gives up only that branch, and that the walk goes on with the next statement.
  std::string deep = "x = " + std::string(20000, '[') + std::string(20000, ']') + "\ndef after():\n  pass\n";
  std::vector<Symbol> symbols;
  // On the stack the indexer gives the walk, not the test's main thread.
  vexa::base::runWithStack(kWalkStackBytes, [&] { symbols = plimExtractSource(L::Python, deep, "p", "f"); });
  ASSERT_FALSE(symbols.empty());
  EXPECT_EQ(symbols.back().name, "after");
}

}  // namespace
}  // namespace plim
