/*
 * Wraps tree-sitter's C calls in optionals, views and vectors, and cuts source text into lines and
 * pieces. The text views point into the caller's buffer, which has to outlive them;
 * removeLeadingRepeats returns a string of its own instead.
 */
#include "plim/syntax.h"

#include "base/utf8.h"

namespace plim {

std::optional<std::string_view> nodeText(TSNode node, std::string_view source) {
  uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
  // Checked before the cut, since substr throws when start lies past the end of the source.
  if (start > end || end > source.size()) return std::nullopt;
  auto text = source.substr(start, end - start);
  if (!vexa::base::isValidUtf8(text)) return std::nullopt;
  return text;
}

std::string_view nodeKind(TSNode node) { return ts_node_type(node); }

std::optional<TSNode> fieldChild(TSNode node, std::string_view field) {
  TSNode child =
      ts_node_child_by_field_name(node, field.data(), static_cast<uint32_t>(field.size()));
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

std::vector<TSNode> namedChildren(TSNode node) {
  std::vector<TSNode> out;
  // The cursor holds memory until ts_tree_cursor_delete, so an early return from the loop would
  // leak it.
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      if (ts_node_is_named(child)) out.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

bool kindIn(std::string_view kind, const std::vector<std::string_view>& kinds) {
  for (auto k : kinds)
    if (k == kind) return true;
  return false;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // The rest after the last line feed counts as a line even when empty: "a\n" gives "a" and
      // "", and an empty text gives one empty line.
      lines.push_back(text.substr(start));
      return lines;
    }
    // Without end > start, a line feed at offset 0 would look at the byte before the text.
    size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, cut - start));
    start = end + 1;
  }
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// An empty prefix matches any text without shortening it, so it has to be ruled out or the loop
// would not end.
std::string removeLeadingRepeats(std::string_view text, std::string_view prefix) {
  while (!prefix.empty() && startsWith(text, prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

std::string_view removeLeadingChars(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

}  // namespace plim
