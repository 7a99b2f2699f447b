#pragma once
// Readable Markdown from a fetched HTML page, by a fixed sequence of
// pattern rewrites over the text (no parser, no document tree): the main
// region, without the parts that are never content, with headings, code,
// emphasis, links, list items, paragraphs and table cells in Markdown.
#include <string>
#include <string_view>

namespace vexa::research {

struct MarkdownPage {
  std::string title;     // trimmed, then entity-decoded; "" without a title element
  std::string markdown;  // trimmed
};

MarkdownPage htmlToMarkdown(std::string_view html);

// The common named entities, then decimal and hexadecimal references that
// name a Unicode scalar value; anything else stays as written.
std::string decodeEntities(std::string_view text);

}  // namespace vexa::research
