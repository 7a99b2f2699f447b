#pragma once
// The ten languages the code index reads, their grammars and extensions.
#include <optional>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace plim {

enum class PlimLanguage { Rust, Swift, Python, JavaScript, TypeScript, Tsx, Go, Java, Ruby, C };

const TSLanguage* plimGrammar(PlimLanguage language);

// Extensions are compared exactly: "RS" is not Rust.
std::optional<PlimLanguage> plimLanguageForExtension(std::string_view extension);

// What the table-driven walker needs to know of a language's syntax tree.
struct PlimLanguageTable {
  PlimLanguage grammar;
  std::vector<std::string_view> functionKinds;
  std::vector<std::string_view> typeKinds;
  std::vector<std::string_view> containerKinds;
  std::vector<std::string_view> nameKinds;
  std::vector<std::string_view> commentKinds;
  std::vector<std::string_view> docPrefixes;
  std::string_view nameField;
  bool docstrings = false;
};

// The table of a tree-sitter language other than Rust and Swift.
const PlimLanguageTable* plimLanguageTable(PlimLanguage language);

}  // namespace plim
