/*
 * Walks a syntax tree depth-first and appends a symbol for each definition that the language's
 * table or a built-in rule recognises. plimWalkTable chooses the case for a node, plimNodeName
 * finds its name, and emitSymbol fills the record with a line, a documentation text and a body
 * excerpt. A named container hands its name down as the parent, which makes the functions inside
 * it methods. Other emitted definitions end the descent, so a function nested in a function yields
 * no symbol of its own.
 */
#include "plim/table_walker.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.h"
#include "base/utf8.h"
#include "plim/natural_name.h"
#include "plim/syntax.h"

namespace plim {
namespace {

// Searches parents before children and left to right, so the outermost, earliest name wins: in the
// C declarator `*parse(char *s)` that is parse, not the parameter s. The depth starts from zero
// for each lookup, apart from the walk's own depth.
std::optional<TSNode> findNameNode(TSNode node, const PlimLanguageTable& table, int depth = 0) {
  if (kindIn(nodeKind(node), table.nameKinds)) return node;
  if (depth > kMaxWalkDepth) return std::nullopt;
  for (TSNode child : namedChildren(node))
    if (auto found = findNameNode(child, table, depth + 1)) return found;
  return std::nullopt;
}

bool isIdentifierChar(UChar32 c) { return c == '_' || u_isalpha(c) || u_isdigit(c); }

// The last maximal run of identifier characters.
std::optional<std::string> lastIdentifierRun(std::string_view text) {
  int32_t i = 0, length = static_cast<int32_t>(text.size());
  // runStart is the start of the run being read, or -1 between runs. bestStart and bestEnd hold
  // the latest run seen, so trailing punctuation does not lose it: "a.b()" ends with 2 and 3,
  // which gives "b".
  int32_t runStart = -1, bestStart = -1, bestEnd = -1;
  while (i < length) {
    int32_t at = i;
    UChar32 c;
    // Moves i past one whole character and sets c below zero for malformed bytes, which end the
    // run like punctuation does.
    U8_NEXT(text.data(), i, length, c);
    if (c >= 0 && isIdentifierChar(c)) {
      if (runStart < 0) runStart = at;
      bestStart = runStart;
      bestEnd = i;
    } else {
      runStart = -1;
    }
  }
  if (bestStart < 0) return std::nullopt;
  return std::string(text.substr(bestStart, bestEnd - bestStart));
}

// Takes the first type_identifier and goes down only through the kinds listed below. For `(s
// *Server)` it skips the identifier s and finds Server under the pointer type; for `(Pair[K, V])`
// it meets Pair before the type arguments.
std::optional<std::string> receiverType(TSNode node, std::string_view source) {
  for (TSNode child : namedChildren(node)) {
    auto kind = nodeKind(child);
    if (kind == "type_identifier") {
      if (auto text = nodeText(child, source)) return std::string(*text);
      return std::nullopt;
    }
    if (kind == "pointer_type" || kind == "generic_type" || kind == "qualified_type" ||
        kind == "parenthesized_type" || kind == "parameter_declaration") {
      if (auto found = receiverType(child, source)) return found;
    }
  }
  return std::nullopt;
}

std::string pythonDoc(TSNode node, std::string_view source) {
  std::optional<TSNode> body = fieldChild(node, "body");
  if (!body) {
    for (TSNode child : namedChildren(node))
      if (nodeKind(child) == "block") {
        body = child;
        break;
      }
  }
  if (!body) return {};
  auto statements = namedChildren(*body);
  // Only the first statement can be a docstring; a string after an assignment is ignored.
  if (statements.empty() || nodeKind(statements.front()) != "expression_statement") return {};
  for (TSNode child : namedChildren(statements.front())) {
    if (nodeKind(child) != "string") continue;
    auto text = nodeText(child, source);
    return text ? plimCapDoc(plimDocstring(*text)) : std::string();
  }
  return {};
}

// Longer markers are removed before the shorter ones they begin with. If "//" went first, "/// A"
// would keep a slash and become "/ A".
std::string cleanComment(std::string_view raw) {
  std::string text(vexa::base::trimmed(raw));
  for (std::string_view prefix : {"///", "//!", "/**", "/*!", "/*", "//"})
    text = removeLeadingRepeats(text, prefix);
  text = std::string(removeLeadingChars(text, '#'));
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "*/") == 0)
    text.resize(text.size() - 2);
  std::string joined;
  bool first = true;
  // Each line loses its own leading stars, so a block with the lines " * Finds it." and " * @param
  // id the id" becomes "Finds it. @param id the id".
  for (auto line : splitLines(vexa::base::trimmed(text))) {
    if (!first) joined.push_back(' ');
    first = false;
    joined += vexa::base::trimmed(removeLeadingChars(vexa::base::trimmed(line), '*'));
  }
  return std::string(vexa::base::trimmed(joined));
}

void emitSymbol(TSNode node, const FileContext& context, const std::optional<std::string>& parent,
                const PlimLanguageTable& table, std::string_view kindWord,
                const std::string& name, std::vector<Symbol>& out) {
  if (name.empty() || name == "_") return;
  Symbol s;
  // Tree-sitter counts rows from zero, symbols count lines from one.
  s.line = ts_node_start_point(node).row + 1;
  s.doc = table.docstrings ? pythonDoc(node, context.source)
                           : plimCommentDoc(node, context.source, table);
  s.body = plimBodyExcerpt(node, context.source);
  // With the word "method", the name Start and the parent Server, the natural name becomes "method
  // start on server" and the name "Server.Start".
  s.natural_name = std::string(kindWord) + " " + plimNaturalName(name);
  if (parent) {
    s.name = *parent + "." + name;
    s.natural_name += " on " + plimNaturalName(*parent);
  } else {
    s.name = name;
  }
  s.file = context.file;
  s.project = context.project;
  out.push_back(std::move(s));
}

}  // namespace

// Tries the table's name field first: a name node inside it, or, if there is none, the last
// identifier run of its text. Failing that, it looks at the direct children only, because a deeper
// search could pick up a name from the definition's body.
std::optional<std::string> plimNodeName(TSNode node, std::string_view source,
                                        const PlimLanguageTable& table) {
  if (auto child = fieldChild(node, table.nameField)) {
    if (auto nameNode = findNameNode(*child, table)) {
      if (auto text = nodeText(*nameNode, source)) return std::string(*text);
    } else if (auto text = nodeText(*child, source)) {
      if (auto run = lastIdentifierRun(vexa::base::trimmed(*text))) return run;
    }
  }
  for (TSNode child : namedChildren(node)) {
    if (!kindIn(nodeKind(child), table.nameKinds)) continue;
    if (auto text = nodeText(child, source)) return std::string(*text);
    // The first child of a name kind decides; when its text cannot be read, later children are not
    // tried.
    return std::nullopt;
  }
  return std::nullopt;
}

void plimWalkTable(TSNode node, const FileContext& context,
                   const std::optional<std::string>& parent, const PlimLanguageTable& table,
                   std::vector<Symbol>& out, int depth) {
  if (depth > kMaxWalkDepth) return;
  auto kind = nodeKind(node);
  bool container = kindIn(kind, table.containerKinds);
  if (container) {
    // A container without a name emits nothing here and falls through, so its children can still
    // be walked under the outer parent.
    if (auto name = plimNodeName(node, context.source, table)) {
      emitSymbol(node, context, parent, table, "type", *name, out);
      // Children get the bare name, not the dotted one: a method of Invoice inside Billing has the
      // parent Invoice, not Billing.Invoice.
      for (TSNode child : namedChildren(node))
        plimWalkTable(child, context, *name, table, out, depth + 1);
      return;
    }
  }
  if (!container && kindIn(kind, table.typeKinds)) {
    if (auto name = plimNodeName(node, context.source, table))
      emitSymbol(node, context, parent, table, "type", *name, out);
    return;
  }
  if (kind == "method_declaration") {
    std::optional<std::string> enclosing = parent;
    // A Go method stands outside its type, so the receiver supplies the parent. Without a receiver
    // field, as in a Java class, the parent handed down stays.
    if (auto receiver = fieldChild(node, "receiver"))
      if (auto type = receiverType(*receiver, context.source)) enclosing = type;
    if (auto name = plimNodeName(node, context.source, table))
      emitSymbol(node, context, enclosing, table, "method", *name, out);
    return;
  }
  std::string_view functionWord = parent ? "method" : "function";
  if (kindIn(kind, table.functionKinds)) {
    if (auto name = plimNodeName(node, context.source, table))
      emitSymbol(node, context, parent, table, functionWord, *name, out);
    return;
  }
  if (kind == "variable_declarator") {
    auto value = fieldChild(node, "value");
    auto nameNode = fieldChild(node, "name");
    if (value && nameNode) {
      auto valueKind = nodeKind(*value);
      auto name = nodeText(*nameNode, context.source);
      // The name comes from the variable, since the function value may have none. A name starting
      // with an underscore is not emitted, but the walk still goes on into the value.
      if ((valueKind == "function" || valueKind == "function_expression" ||
           valueKind == "arrow_function") &&
          name && !name->empty() && name->front() != '_') {
        emitSymbol(node, context, parent, table, functionWord, std::string(*name), out);
        return;
      }
    }
  }
  // Wrappers such as export statements or decorated definitions pass through here with the parent
  // unchanged; each level counts towards the depth limit.
  for (TSNode child : namedChildren(node)) plimWalkTable(child, context, parent, table, out, depth + 1);
}

std::string plimCapDoc(std::string_view text) {
  if (text.size() <= 200) return std::string(text);
  // 197 bytes and the three dots make 200. When byte 197 falls inside a character the cut moves
  // back, so a text of two-byte letters ends at 196 + 3 = 199.
  return std::string(text.substr(0, vexa::base::utf8Boundary(text, 197))) + "...";
}

std::string plimBodyExcerptOfText(std::string_view text) {
  std::string body;
  size_t built = 0;
  int taken = 0;
  for (auto line : splitLines(text)) {
    // built counts one line feed per line taken, so built + line.size() is the body's size once
    // this line is added. Lines are taken whole or not at all: a first line of 1500 bytes or more
    // gives an empty excerpt.
    if (taken >= 30 || built + line.size() >= 1500) break;
    if (taken > 0) body.push_back('\n');
    body += line;
    built += line.size() + 1;
    ++taken;
  }
  return body;
}

std::string plimBodyExcerpt(TSNode node, std::string_view source) {
  auto text = nodeText(node, source);
  return text ? plimBodyExcerptOfText(*text) : std::string();
}

// Climbs the preceding siblings and stops at the first that is not a documenting comment. Only
// siblings count, so a comment above an export statement does not reach the function inside it.
std::string plimCommentDoc(TSNode node, std::string_view source, const PlimLanguageTable& table) {
  std::vector<std::string> pieces;
  for (TSNode sibling = ts_node_prev_named_sibling(node); !ts_node_is_null(sibling);
       sibling = ts_node_prev_named_sibling(sibling)) {
    if (!kindIn(nodeKind(sibling), table.commentKinds)) break;
    auto text = nodeText(sibling, source);
    if (!text) break;
    auto trimmed = vexa::base::trimmed(*text);
    bool documented = false;
    for (auto prefix : table.docPrefixes) documented = documented || startsWith(trimmed, prefix);
    if (!documented) break;
    std::string cleaned = cleanComment(*text);
    // Empty comments are dropped but do not stop the climb: "/// A", "///", "/// B" gives "A B".
    if (!cleaned.empty()) pieces.push_back(std::move(cleaned));
  }
  std::string doc;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (!doc.empty()) doc.push_back(' ');
    doc += *it;
  }
  return plimCapDoc(doc);
}

std::string plimCapJoinedDoc(const std::vector<std::string>& linesBottomUp) {
  std::string doc;
  for (auto it = linesBottomUp.rbegin(); it != linesBottomUp.rend(); ++it) {
    // Tests the position rather than whether doc is empty, so that an empty top line still gets
    // its blank.
    if (it != linesBottomUp.rbegin()) doc.push_back(' ');
    doc += *it;
  }
  return plimCapDoc(doc);
}

std::string plimDocstring(std::string_view literal) {
  std::string_view text = vexa::base::trimmed(literal);
  // The r is removed only in front of the quotes; a docstring whose own text begins with "return"
  // keeps its first letter.
  if (startsWith(text, "r")) text.remove_prefix(1);
  // Triple quotes are tried first, as a single quote mark would also match them and strip just one
  // of the three.
  for (std::string_view quote : {"\"\"\"", "'''", "\"", "'"}) {
    if (!startsWith(text, quote)) continue;
    text.remove_prefix(quote.size());
    if (text.size() >= quote.size() && text.substr(text.size() - quote.size()) == quote)
      text.remove_suffix(quote.size());
    break;
  }
  std::string out;
  size_t i = 0;
  // Every run of white space becomes one blank, so indented lines join up: "return   it\n    now"
  // reads "return it now".
  while (i < text.size()) {
    size_t start = text.find_first_not_of(vexa::base::kWhiteSpace, i);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(vexa::base::kWhiteSpace, start);
    if (end == std::string_view::npos) end = text.size();
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(start, end - start));
    i = end;
  }
  return out;
}

}  // namespace plim
