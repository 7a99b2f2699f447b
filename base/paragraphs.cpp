/*
 * Turns text into paragraphs in two passes: the first joins neighbouring lines and closes a
 * paragraph at a blank line or at the merge limit, the second drops short ones and stops at the
 * maximum. Lengths count graphemes, not bytes.
 */
#include "base/paragraphs.h"

#include "base/text.h"

namespace vexa::base {
namespace {

constexpr size_t kParagraphMergeLimit = 800;
constexpr size_t kShortestParagraph = 40;
constexpr size_t kMostParagraphs = 80;

}  // namespace

std::vector<std::string> splitParagraphs(std::string_view text) {
  struct Paragraph {
    std::string text;
    size_t length = 0;
  };
  std::vector<Paragraph> output;
  Paragraph current;
  auto close = [&] {
    if (current.length > 0) output.push_back(std::move(current));
    current = {};
  };
  size_t start = 0;
  // Equality lets empty text, or text ending in a line feed, pass through once more as a blank
  // line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimmedUnicodeBlanks(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) {
      close();
      continue;
    }
    size_t length = graphemeCount(line);
    if (current.length == 0) {
      current = {std::string(line), length};
    } else if (current.length + 1 + length >= kParagraphMergeLimit) {
      // Lengths 399 and 399 make 799 with the space and merge; 400 and 399 make 800 and split.
      close();
      current = {std::string(line), length};
    } else {
      current.text += ' ';
      current.text += line;
      current.length += 1 + length;
    }
  }
  close();
  std::vector<std::string> kept;
  for (auto& paragraph : output) {
    // Dropped paragraphs do not count towards the 80.
    if (paragraph.length < kShortestParagraph) continue;
    kept.push_back(std::move(paragraph.text));
    if (kept.size() == kMostParagraphs) break;
  }
  return kept;
}

}  // namespace vexa::base
