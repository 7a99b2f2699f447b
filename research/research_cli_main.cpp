// research-cli: the research component seen from outside, for checks by
// hand and by tests.
//   research-cli markdown            HTML on standard input -> {"title", "markdown"}
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "base/json.h"
#include "research/html_to_markdown.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: research-cli markdown < page.html\n");
  return 2;
}

int markdown() {
  std::string html(std::istreambuf_iterator<char>(std::cin), {});
  auto page = vexa::research::htmlToMarkdown(html);
  std::printf("%s\n", vexa::json{{"title", page.title}, {"markdown", page.markdown}}.dump(-1, ' ', false,
                                                                                          vexa::json::error_handler_t::replace).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "markdown" && argc == 2) return markdown();
  return usage();
}
