#pragma once
// Small helpers over tree-sitter nodes and source text shared by the walkers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace plim {

// The source from the node's start byte to its end byte; none when that is
// not valid UTF-8.
std::optional<std::string_view> nodeText(TSNode node, std::string_view source);
std::string_view nodeKind(TSNode node);
std::optional<TSNode> fieldChild(TSNode node, std::string_view field);
std::vector<TSNode> namedChildren(TSNode node);
bool kindIn(std::string_view kind, const std::vector<std::string_view>& kinds);

// Lines split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> splitLines(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);

std::string removeLeadingRepeats(std::string_view text, std::string_view prefix);
std::string_view removeLeadingChars(std::string_view text, char c);

// Deep trees of generated sources stop the walk rather than the stack.
inline constexpr int kMaxWalkDepth = 4000;
// The stack the walks run on: kMaxWalkDepth frames, with room for the larger
// frames of a sanitizer build.
inline constexpr size_t kWalkStackBytes = 64 * 1024 * 1024;

}  // namespace plim
