/*
 * Ties each language to its file extensions, its tree-sitter grammar and the node names a walker
 * looks for in its trees. A file extension is first turned into a PlimLanguage, which then selects
 * a grammar and, except for Rust and Swift, a table. The tables are constants of this file handed
 * out by pointer, so callers never free them. A new language needs an entry in the extension list
 * and a case in both switches.
 */
#include "plim/languages.h"

extern "C" {
// Declared with C linkage and outside the namespace, because the grammar libraries export these
// plain symbol names.
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_ruby();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_swift();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
}

namespace plim {
namespace {

// The initialisers go by position, in the order of the PlimLanguageTable fields. Six neighbouring
// fields are lists of the same type, so swapping two of them still compiles. Python is the one
// table with docstrings set.
const PlimLanguageTable kPython{
    PlimLanguage::Python,
    {"function_definition"},
    {"class_definition"},
    {"class_definition"},
    {"identifier"},
    {"comment"},
    {"#"},
    "name",
    true};

// "class", the node of a class expression, is a container but not a type kind.
const PlimLanguageTable kJavaScript{
    PlimLanguage::JavaScript,
    {"function_declaration", "method_definition", "generator_function_declaration",
     "arrow_function"},
    {"class_declaration"},
    {"class_declaration", "class"},
    {"identifier", "property_identifier"},
    {"comment"},
    {"/**", "///", "//"},
    "name",
    false};

const PlimLanguageTable kTypeScript{
    PlimLanguage::TypeScript,
    {"function_declaration", "method_definition", "method_signature", "function_signature"},
    {"class_declaration", "interface_declaration", "type_alias_declaration", "enum_declaration"},
    {"class_declaration", "interface_declaration"},
    {"identifier", "property_identifier", "type_identifier"},
    {"comment"},
    {"/**", "///", "//"},
    "name",
    false};

// Copies kTypeScript while the program starts, so it must stay below it: objects of one file are
// initialised in the order they are defined.
const PlimLanguageTable kTsx = [] {
  PlimLanguageTable table = kTypeScript;
  table.grammar = PlimLanguage::Tsx;
  return table;
}();

// Go declares methods at the top level with a receiver, not inside the type, so no node kind is a
// container.
const PlimLanguageTable kGo{
    PlimLanguage::Go,
    {"function_declaration", "method_declaration"},
    {"type_spec"},
    {},
    {"identifier", "type_identifier", "field_identifier"},
    {"comment"},
    {"//"},
    "name",
    false};

const PlimLanguageTable kJava{
    PlimLanguage::Java,
    {"method_declaration", "constructor_declaration"},
    {"class_declaration", "interface_declaration", "enum_declaration", "record_declaration"},
    {"class_declaration", "interface_declaration", "enum_declaration", "record_declaration"},
    {"identifier", "type_identifier"},
    {"block_comment", "line_comment"},
    {"/**", "//"},
    "name",
    false};

const PlimLanguageTable kRuby{
    PlimLanguage::Ruby,
    {"method", "singleton_method"},
    {"class", "module"},
    {"class", "module"},
    {"identifier", "constant"},
    {"comment"},
    {"#"},
    "name",
    false};

// In the C grammar a function_definition has no name field; the name sits inside its declarator,
// possibly several levels down, as in int *f(void).
const PlimLanguageTable kC{
    PlimLanguage::C,
    {"function_definition"},
    {"struct_specifier", "enum_specifier", "union_specifier", "type_definition"},
    {},
    {"identifier", "type_identifier", "field_identifier"},
    {"comment"},
    {"/**", "//"},
    "declarator",
    false};

struct ExtensionEntry {
  std::string_view extension;
  PlimLanguage language;
};

// Written without the dot: "py" matches, ".py" does not. Headers ending in h are read as C.
constexpr ExtensionEntry kExtensions[] = {
    {"rs", PlimLanguage::Rust},       {"swift", PlimLanguage::Swift},
    {"py", PlimLanguage::Python},     {"pyi", PlimLanguage::Python},
    {"js", PlimLanguage::JavaScript}, {"jsx", PlimLanguage::JavaScript},
    {"mjs", PlimLanguage::JavaScript}, {"cjs", PlimLanguage::JavaScript},
    {"ts", PlimLanguage::TypeScript}, {"tsx", PlimLanguage::Tsx},
    {"go", PlimLanguage::Go},         {"java", PlimLanguage::Java},
    {"rb", PlimLanguage::Ruby},       {"c", PlimLanguage::C},
    {"h", PlimLanguage::C},
};

}  // namespace

const TSLanguage* plimGrammar(PlimLanguage language) {
  switch (language) {
    case PlimLanguage::Rust: return tree_sitter_rust();
    case PlimLanguage::Swift: return tree_sitter_swift();
    case PlimLanguage::Python: return tree_sitter_python();
    case PlimLanguage::JavaScript: return tree_sitter_javascript();
    case PlimLanguage::TypeScript: return tree_sitter_typescript();
    case PlimLanguage::Tsx: return tree_sitter_tsx();
    case PlimLanguage::Go: return tree_sitter_go();
    case PlimLanguage::Java: return tree_sitter_java();
    case PlimLanguage::Ruby: return tree_sitter_ruby();
    case PlimLanguage::C: return tree_sitter_c();
  }
  // Reached only by a value outside the enumeration. Leaving out a default case lets the compiler
  // warn when a new language has no case.
  return nullptr;
}

std::optional<PlimLanguage> plimLanguageForExtension(std::string_view extension) {
  for (const auto& entry : kExtensions)
    if (entry.extension == extension) return entry.language;
  return std::nullopt;
}

const PlimLanguageTable* plimLanguageTable(PlimLanguage language) {
  switch (language) {
    case PlimLanguage::Python: return &kPython;
    case PlimLanguage::JavaScript: return &kJavaScript;
    case PlimLanguage::TypeScript: return &kTypeScript;
    case PlimLanguage::Tsx: return &kTsx;
    case PlimLanguage::Go: return &kGo;
    case PlimLanguage::Java: return &kJava;
    case PlimLanguage::Ruby: return &kRuby;
    case PlimLanguage::C: return &kC;
    // A null result is a regular answer for these two, so callers must check for it before using
    // the table.
    case PlimLanguage::Rust:
    case PlimLanguage::Swift: return nullptr;
  }
  return nullptr;
}

}  // namespace plim
