#pragma once
// Definitions found in a syntax tree by a language's table, and the rules
// of symbol text that every extractor shares.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "plim/languages.h"
#include "plim/symbol.h"

namespace plim {

// What every symbol of one file shares.
struct FileContext {
  std::string_view source;
  std::string_view project;
  std::string_view file;
};

void plimWalkTable(TSNode node, const FileContext& context,
                   const std::optional<std::string>& parent, const PlimLanguageTable& table,
                   std::vector<Symbol>& out, int depth = 0);

std::optional<std::string> plimNodeName(TSNode node, std::string_view source,
                                        const PlimLanguageTable& table);

// At most 200 bytes, cut at a character boundary and marked with "...".
std::string plimCapDoc(std::string_view text);

// Comment lines gathered upwards from a definition, joined top-down with one
// blank between them (an empty line keeps its place), then capped.
std::string plimCapJoinedDoc(const std::vector<std::string>& linesBottomUp);

// The first lines of a definition: at most 30, and under 1500 bytes.
std::string plimBodyExcerpt(TSNode node, std::string_view source);
std::string plimBodyExcerptOfText(std::string_view text);

std::string plimCommentDoc(TSNode node, std::string_view source, const PlimLanguageTable& table);
std::string plimDocstring(std::string_view literal);

}  // namespace plim
