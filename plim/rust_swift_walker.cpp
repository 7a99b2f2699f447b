/*
 * Walks a syntax tree depth first and appends Symbols for the Rust or Swift definitions it meets,
 * a container before its members. The parent name handed down the recursion qualifies those
 * members, joined by `::` in Rust and `.` in Swift. A node's kind decides both whether it is
 * recorded and whether its children are visited; functions are leaves, so definitions inside their
 * bodies do not appear. Names and docs are cut out of `context.source`, which must be the text the
 * tree was parsed from. Both languages share the helpers that build symbols and collect docs.
 */
#include "plim/rust_swift_walker.h"

#include <algorithm>

#include "base/text.h"
#include "plim/natural_name.h"
#include "plim/syntax.h"

namespace plim {
namespace {

// A missing field and unreadable text both come back as nullopt. The text is copied, so the result
// does not depend on the source staying alive.
std::optional<std::string> fieldText(TSNode node, std::string_view field, std::string_view source) {
  auto child = fieldChild(node, field);
  if (!child) return std::nullopt;
  auto text = nodeText(*child, source);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// The first child of the kind decides: if its text cannot be read, later children of the same kind
// are not tried.
std::optional<std::string> childTextOfKind(TSNode node, std::string_view kind,
                                           std::string_view source) {
  for (TSNode child : namedChildren(node)) {
    if (nodeKind(child) != kind) continue;
    auto text = nodeText(child, source);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }
  return std::nullopt;
}

// Turning an empty name into none keeps a qualified name from starting with a bare `::` or `.`.
std::optional<std::string> nonEmpty(std::optional<std::string> name) {
  if (name && name->empty()) return std::nullopt;
  return name;
}

Symbol makeSymbol(TSNode node, const FileContext& context, std::string name,
                  std::string naturalName, std::string doc) {
  Symbol s;
  s.name = std::move(name);
  s.natural_name = std::move(naturalName);
  s.file = context.file;
  // Tree-sitter counts rows from zero, while symbol lines start at one.
  s.line = ts_node_start_point(node).row + 1;
  s.project = context.project;
  s.doc = std::move(doc);
  s.body = plimBodyExcerpt(node, context.source);
  return s;
}

// For example, "function", `trim_all` and parent `utils` give "function trim all on utils".
std::string qualifiedNatural(std::string_view kindWord, const std::string& name,
                             const std::optional<std::string>& parent) {
  std::string natural = std::string(kindWord) + " " + plimNaturalName(name);
  if (parent) natural += " on " + plimNaturalName(*parent);
  return natural;
}

enum class DocStyle { Rust, Swift };

// Doc comments directly above a node; a plain comment or anything else
// between them and the node ends the search.
std::string docComments(TSNode node, std::string_view source, DocStyle style) {
  // Pieces are gathered upwards from the node, so the doc's last line comes first, and
  // plimCapJoinedDoc receives them in that order.
  std::vector<std::string> pieces;
  for (TSNode sibling = ts_node_prev_named_sibling(node); !ts_node_is_null(sibling);
       sibling = ts_node_prev_named_sibling(sibling)) {
    auto kind = nodeKind(sibling);
    bool comment = kind == "line_comment" || kind == "block_comment" ||
                   (style == DocStyle::Swift && (kind == "comment" || kind == "multiline_comment"));
    if (!comment) break;
    auto text = nodeText(sibling, source);
    if (!text) break;
    auto trimmed = vexa::base::trimmed(*text);
    // Every doc marker is at least three characters long, so a bare `//` ends the search like any
    // plain comment.
    if (trimmed.size() < 3) break;
    if (startsWith(trimmed, "///") || (style == DocStyle::Rust && startsWith(trimmed, "//!"))) {
      // The whole run of slashes goes first, then for Rust the `!` left at the front: `//! Crate.`
      // becomes `! Crate.` and then "Crate.".
      auto piece = removeLeadingChars(trimmed, '/');
      if (style == DocStyle::Rust) piece = removeLeadingChars(piece, '!');
      pieces.emplace_back(vexa::base::trimmed(piece));
    } else if (startsWith(trimmed, "/**") || (style == DocStyle::Rust && startsWith(trimmed, "/*!"))) {
      std::string piece = removeLeadingRepeats(trimmed, "/**");
      if (style == DocStyle::Rust) piece = removeLeadingRepeats(piece, "/*!");
      while (piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "*/") == 0)
        piece.resize(piece.size() - 2);
      pieces.emplace_back(vexa::base::trimmed(piece));
    } else {
      break;
    }
  }
  return plimCapJoinedDoc(pieces);
}

// Gives nothing for an item without a name or with a leading underscore. The emptiness test must
// come before `front()`, which is undefined on an empty string.
std::optional<Symbol> rustSymbol(TSNode node, const FileContext& context,
                                 const std::optional<std::string>& parent,
                                 std::string_view kindWord) {
  auto name = fieldText(node, "name", context.source);
  if (!name || name->empty() || name->front() == '_') return std::nullopt;
  return makeSymbol(node, context, parent ? *parent + "::" + *name : *name,
                    qualifiedNatural(kindWord, *name, parent),
                    plimRustDoc(node, context.source));
}

// An empty result means the kind is not one of these plain items, and plimWalkRust goes on to its
// other cases.
std::string_view rustItemKindWord(std::string_view kind) {
  if (kind == "function_item") return "function";
  if (kind == "struct_item") return "struct";
  if (kind == "enum_item") return "enum";
  if (kind == "union_item") return "union";
  if (kind == "type_item") return "type";
  return {};
}

void walkChildrenRust(TSNode node, const FileContext& context,
                      const std::optional<std::string>& parent, std::vector<Symbol>& out, int depth) {
  for (TSNode child : namedChildren(node)) plimWalkRust(child, context, parent, out, depth + 1);
}

void walkChildrenSwift(TSNode node, const FileContext& context,
                       const std::optional<std::string>& parent, std::vector<Symbol>& out,
                       int depth) {
  for (TSNode child : namedChildren(node)) plimWalkSwift(child, context, parent, out, depth + 1);
}

// One node kind stands for several Swift declarations, so the keyword is looked for among all
// children, unnamed tokens included. Modifiers such as `final` are passed over. An extension
// matches no keyword in the list and is called "type".
std::string swiftKeyword(TSNode node, std::string_view source) {
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    auto text = nodeText(ts_node_child(node, i), source);
    if (!text) continue;
    for (std::string_view keyword : {"enum", "class", "actor", "struct", "protocol"})
      if (*text == keyword) return std::string(keyword);
  }
  return "type";
}

}  // namespace

std::string plimRustDoc(TSNode node, std::string_view source) {
  return docComments(node, source, DocStyle::Rust);
}

std::string plimSwiftDoc(TSNode node, std::string_view source) {
  return docComments(node, source, DocStyle::Swift);
}

// `parentIn` is the nearest enclosing module, trait or impl type, not a full path: each of these
// replaces the parent instead of adding to it. So `go` in `mod outer { impl Thing { ... } }`
// becomes `Thing::go`.
void plimWalkRust(TSNode node, const FileContext& context,
                  const std::optional<std::string>& parentIn, std::vector<Symbol>& out, int depth) {
  // Bounds the recursion on deeply nested sources; a node beyond the limit is dropped with its
  // whole subtree.
  if (depth > kMaxWalkDepth) return;
  auto parent = nonEmpty(parentIn);
  auto kind = nodeKind(node);
  if (kind == "mod_item") {
    // A module gives no symbol of its own and serves only to qualify its items.
    walkChildrenRust(node, context, nonEmpty(fieldText(node, "name", context.source)), out, depth);
    return;
  }
  if (auto word = rustItemKindWord(kind); !word.empty()) {
    if (auto s = rustSymbol(node, context, parent, word)) out.push_back(std::move(*s));
    // Returning here leaves the body unvisited, so a function nested in another is not recorded.
    return;
  }
  if (kind == "trait_item") {
    if (auto s = rustSymbol(node, context, parent, "trait")) out.push_back(std::move(*s));
    // The members are walked even when the trait itself was dropped for a leading underscore, and
    // still carry its name.
    if (auto name = fieldText(node, "name", context.source))
      walkChildrenRust(node, context, nonEmpty(name), out, depth);
    return;
  }
  if (kind == "impl_item") {
    // An impl whose type cannot be read is still recorded, and its members then have no parent.
    std::string type = fieldText(node, "type", context.source).value_or("");
    auto trait = fieldText(node, "trait", context.source);
    std::string spelled = trait ? "impl " + *trait + " for " + type : "impl " + type;
    std::string name = trait ? "impl_" + *trait + "_for_" + type : "impl_" + type;
    // The natural name is made from a spelling without spaces, while `name` keeps those inside the
    // type: `impl Map<K, V>` is named `impl_Map<K, V>` but spelled `impl_Map<K,_V>`.
    std::replace(spelled.begin(), spelled.end(), ' ', '_');
    out.push_back(makeSymbol(node, context, std::move(name), plimNaturalName(spelled),
                             plimRustDoc(node, context.source)));
    walkChildrenRust(node, context, nonEmpty(type), out, depth);
    return;
  }
  // Any other node, such as the list that holds an impl's items, is passed through with the parent
  // unchanged.
  walkChildrenRust(node, context, parent, out, depth);
}

// A type replaces the parent for everything inside it, so `init` in struct `B` nested in class `A`
// becomes `B.init`.
void plimWalkSwift(TSNode node, const FileContext& context,
                   const std::optional<std::string>& parentIn, std::vector<Symbol>& out,
                   int depth) {
  if (depth > kMaxWalkDepth) return;
  auto parent = nonEmpty(parentIn);
  auto kind = nodeKind(node);
  auto member = [&](std::string_view kindWord, const std::string& name) {
    out.push_back(makeSymbol(node, context, parent ? *parent + "." + name : name,
                             qualifiedNatural(kindWord, name, parent),
                             plimSwiftDoc(node, context.source)));
  };
  if (kind == "class_declaration" || kind == "protocol_declaration") {
    std::string name = fieldText(node, "name", context.source)
                           .value_or(childTextOfKind(node, "type_identifier", context.source)
                                         .value_or(""));
    // Types are recorded under their bare name, even when nested, and a leading underscore does
    // not exclude them. Without a name, control falls to the walk at the end, which keeps the
    // outer parent.
    if (!name.empty()) {
      std::string keyword = swiftKeyword(node, context.source);
      out.push_back(makeSymbol(node, context, name, keyword + " " + plimNaturalName(name),
                               plimSwiftDoc(node, context.source)));
      walkChildrenSwift(node, context, name, out, depth);
      return;
    }
  } else if (kind == "function_declaration") {
    auto name = fieldText(node, "name", context.source);
    if (!name) name = childTextOfKind(node, "simple_identifier", context.source);
    if (name && !name->empty() && name->front() != '_') member("func", *name);
    return;
  } else if (kind == "property_declaration") {
    // Only computed properties and those with willSet or didSet blocks are recorded; a plain
    // stored property such as `var items: [Item] = []` carries no code and is skipped.
    bool observed = false;
    for (TSNode child : namedChildren(node)) {
      auto childKind = nodeKind(child);
      observed = observed || childKind == "willset_didset_block" || childKind == "computed_property";
    }
    if (!observed) return;
    auto name = childTextOfKind(node, "simple_identifier", context.source);
    if (!name) name = childTextOfKind(node, "pattern", context.source);
    if (name && !name->empty() && name->front() != '_') member("property", *name);
    return;
  } else if (kind == "init_declaration" || kind == "deinit_declaration") {
    // These declarations have no name, so the keyword stands in for it. They bypass `member`,
    // which would double the word as "init init on b"; here it is "init on b", or just "init"
    // without a parent.
    std::string word = kind == "init_declaration" ? "init" : "deinit";
    out.push_back(makeSymbol(node, context, parent ? *parent + "." + word : word,
                             parent ? word + " on " + plimNaturalName(*parent) : word,
                             plimSwiftDoc(node, context.source)));
    return;
  }
  walkChildrenSwift(node, context, parent, out, depth);
}

}  // namespace plim
