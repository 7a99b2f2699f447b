/*
 * Parses small Rust and Swift sources and checks which definitions become symbols, how nesting
 * shapes their names, and which comments count as their docs. The naming test compares whole
 * lists, so a symbol too many fails as surely as one missing. The doc test goes through
 * plimExtractSource and looks at the first symbol's `doc`.
 */
#include "plim/rust_swift_walker.h"

#include <gtest/gtest.h>

#include "plim/extraction_test_support.h"
#include "plim/source_walk.h"

namespace plim {
namespace {

using testing::described;

using L = PlimLanguage;

// The rows fix the rules that are easy to break: a type's generic arguments stay in the qualified
// name (`Stack<T>::push`), a module is not put in front of an impl's type, and a trait method
// without a body gives no symbol.
TEST(RustSwiftWalker, NamesItemsByTheirNesting) {
  struct Case {
    L language;
    const char* source;
    // Each entry is the name followed by the natural name in brackets. The order is not the one in
    // which the walker appends: `Config::load` is listed before `impl_Config`, although the impl
    // is pushed first.
    std::vector<std::string> symbols;
  } cases[] = {
      {L::Rust, "fn parse(s: &str) {}\n", {"parse (function parse)"}},
      {L::Rust, "mod utils { pub fn trim_all() {} }\n", {"utils::trim_all (function trim all on utils)"}},
      {L::Rust, "struct Config;\n", {"Config (struct config)"}},
      {L::Rust, "enum Mode { A }\nunion Bits { a: u8 }\ntype Id = u64;\n",
       {"Mode (enum mode)", "Bits (union bits)", "Id (type id)"}},
      {L::Rust, "impl Config { fn load() {} }\n",
       {"Config::load (function load on config)", "impl_Config (impl config)"}},
      {L::Rust, "impl Display for Config { fn fmt(&self) {} }\n",
       {"Config::fmt (function fmt on config)", "impl_Display_for_Config (impl display for config)"}},
      {L::Rust, "impl<T> Stack<T> { fn push(&mut self, v: T) {} }\n",
       {"Stack<T>::push (function push on stack<t>)", "impl_Stack<T> (impl stack<t>)"}},
      {L::Rust, "trait Shape { fn area(&self) -> f64 { 0.0 } fn name(&self) -> String; }\n",
       {"Shape (trait shape)", "Shape::area (function area on shape)"}},
      {L::Rust, "mod outer { impl Thing { fn go() {} } }\n",
       {"Thing::go (function go on thing)", "impl_Thing (impl thing)"}},
      {L::Rust, "fn _unused() {}\nfn outer() { fn inner() {} }\n", {"outer (function outer)"}},
      {L::Swift, "struct User { func greet() {} }\n",
       {"User (struct user)", "User.greet (func greet on user)"}},
      {L::Swift, "final class Store { var count: Int { items.count } }\n",
       {"Store (class store)", "Store.count (property count on store)"}},
      {L::Swift, "class Store { var items: [Item] = [] }\n", {"Store (class store)"}},
      {L::Swift, "class Store { var items: [Item] = [] { didSet { save() } } }\n",
       {"Store (class store)", "Store.items (property items on store)"}},
      {L::Swift, "class A { struct B { init() {} } }\n",
       {"A (class a)", "B (struct b)", "B.init (init on b)"}},
      {L::Swift, "class A { deinit {} }\n", {"A (class a)", "A.deinit (deinit on a)"}},
      {L::Swift, "extension Array { func chunked() {} }\n",
       {"Array (type array)", "Array.chunked (func chunked on array)"}},
      {L::Swift, "protocol Shape { func area() -> Double }\n", {"Shape (protocol shape)"}},
      {L::Swift, "enum Mode { case a }\nactor Bank {}\n", {"Mode (enum mode)", "Bank (actor bank)"}},
      {L::Swift, "func _reset() {}\nfunc run() {}\n", {"run (func run)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(described(c.language, c.source), c.symbols) << c.source;
}

// The search climbs from the definition and ends at the first sibling that is not a doc comment.
// So a plain `// note` hides the docs above it but keeps those below, and an attribute between
// docs and struct leaves the doc empty. An inner `//!` line at the top of the source counts
// towards the function beneath it.
TEST(RustSwiftWalker, ReadsDocComments) {
  struct Case {
    const char* name;
    L language;
    const char* source;
    const char* doc;
  } cases[] = {
      {"two line docs", L::Rust, "/// Parses.\n/// Returns none.\nfn parse() {}\n",
       "Parses. Returns none."},
      {"plain comment between", L::Rust, "/// Parses.\n// note\n/// Returns none.\nfn parse() {}\n",
       "Returns none."},
      {"plain comment directly above", L::Rust, "/// Parses.\n// note\nfn parse() {}\n", ""},
      {"attribute below docs", L::Rust, "/// Config.\n#[derive(Debug)]\nstruct Config;\n", ""},
      {"block doc", L::Rust, "/** Loads it. */\nfn load() {}\n", "Loads it."},
      {"inner doc", L::Rust, "//! Crate.\nfn load() {}\n", "Crate."},
      {"swift block doc", L::Swift, "/** Loads the store. */\nfunc load() {}\n", "Loads the store."},
      {"swift line docs", L::Swift, "/// Loads.\n/// Fast.\nfunc load() {}\n", "Loads. Fast."},
      {"swift plain comment", L::Swift, "// Loads.\nfunc load() {}\n", ""},
  };
  for (const auto& c : cases) {
    auto symbols = plimExtractSource(c.language, c.source, "p", "f");
    // `front()` on an empty vector is undefined, so a source that gives no symbol must stop the
    // test here.
    ASSERT_FALSE(symbols.empty()) << c.name;
    EXPECT_EQ(symbols.front().doc, c.doc) << c.name;
  }
}

}  // namespace
}  // namespace plim
