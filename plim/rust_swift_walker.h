#pragma once
// Rust and Swift definitions, whose nesting the language tables cannot say.
#include <optional>
#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "plim/table_walker.h"

namespace plim {

void plimWalkRust(TSNode node, const FileContext& context,
                  const std::optional<std::string>& parent, std::vector<Symbol>& out,
                  int depth = 0);
void plimWalkSwift(TSNode node, const FileContext& context,
                   const std::optional<std::string>& parent, std::vector<Symbol>& out,
                   int depth = 0);

std::string plimRustDoc(TSNode node, std::string_view source);
std::string plimSwiftDoc(TSNode node, std::string_view source);

}  // namespace plim
