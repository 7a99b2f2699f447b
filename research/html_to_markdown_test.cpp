/*
 * Runs small HTML documents through the whole conversion and compares title and Markdown, then
 * tests entity decoding by itself. Many cases fix what plain pattern rewriting does with odd or
 * broken markup, where a real parser would answer differently. A change to the order of the
 * rewrites is likely to show up here first.
 */
#include "research/html_to_markdown.h"

#include <gtest/gtest.h>

namespace vexa::research {
namespace {

struct Conversion {
  const char* name;
  const char* html;
  const char* title;
  const char* markdown;
};

// Some results follow from the order of the steps. Bold runs before line breaks and its opening
// pattern is "<b" plus anything up to ">", so "<br>" opens a bold span that "</b>" closes. The
// last step removes "< b c >" as if it were a tag, and the two spaces left collapse to one.
// "&amp;" is decoded before "&lt;", so "&amp;lt;" ends as "<". 55296 is the first surrogate and
// 1114112 is one past the last code point, so both stay as written.
const Conversion kConversions[] = {
    {"title trimmed then decoded", "<html><head><title> A &amp; B </title></head><body><p>x</p></body></html>",
     "A & B", "x"},
    {"no-break entity survives the trim", "<html><head><title>&nbsp;Home</title></head><body></body></html>",
     " Home", ""},
    {"main wins over an article before it",
     "<body><article><p>Outside</p></article><main><p>Inside</p></main></body>", "", "Inside"},
    {"h2 with an attribute, h7 is no heading", "<body><h2 class=\"x\">Intro</h2><h7>Seven</h7></body>", "",
     "## Intro\n\nSeven"},
    {"pre with code, entity decoded after the fence", "<body><pre><code>a &lt; b</code></pre></body>", "",
     "```\na < b\n```"},
    {"only double-quoted hrefs become links", "<body><a href='/q'>s</a> <a href=\"/p\">t</a></body>", "",
     "s [t](/p)"},
    {"table rows without a separator row",
     "<body><table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table></body>", "",
     "| A | B |\n| 1 | 2 |"},
    {"the bold pattern takes a br up to a closing b", "<body>one<br>two</b>three</body>", "", "one**two**three"},
    {"numeric references and double escapes",
     "<body>&#8212;|&#x2014;|&#55296;|&#1114112;|&amp;lt;|&eacute;|&#X41;</body>", "",
     "\u2014|\u2014|&#55296;|&#1114112;|<|&eacute;|&#X41;"},
    {"a stray less-than eats up to the next greater-than", "<body>a < b c > d</body>", "", "a d"},
    {"empty document", "", "", ""},
    {"only removed elements", "<body><script>x()</script><nav>n</nav><!-- c --></body>", "", ""},
    {"no body: converted whole, head title and all",
     "<html><head><title>T</title><style>p{}</style></head><p>x</p></html>", "T", "T\n\nx"},
    {"upper-case title and body tags are not found",
     "<HTML><HEAD><TITLE>T</TITLE></HEAD><BODY><P>x</P></BODY></HTML>", "", "T\n\nx"},
    {"blank lines and blank runs collapse, a lone tab stays",
     "<body><p>a</p>\n\n\n\n<p>b   c\td \t e</p></body>", "", "a\n\nb c\td e"},
    {"an unclosed script keeps its text", "<body><script>a<p>keep</p></body>", "", "a\n\nkeep"},
    {"an opening tag after the last closing one stays", "<body><script>x</script>y<script>z</body>", "", "yz"},
    {"lists, emphasis, code, rules and breaks",
     "<body><ul><li><em>e</em> and <i>i</i></li><li><code>c</code></li></ul><hr/>u<br/>v</body>", "",
     "- *e* and *i*\n- `c`\n\n---\n\nu\nv"},
};

class HtmlToMarkdown : public ::testing::TestWithParam<Conversion> {};

TEST_P(HtmlToMarkdown, GivesTitleAndMarkdown) {
  const auto& c = GetParam();
  auto page = htmlToMarkdown(c.html);
  EXPECT_EQ(page.title, c.title);
  EXPECT_EQ(page.markdown, c.markdown);
}

// GoogleTest does not accept spaces or punctuation in a parameter name, so each such character
// becomes "_". The names must still differ after that.
INSTANTIATE_TEST_SUITE_P(Cases, HtmlToMarkdown, ::testing::ValuesIn(kConversions), [](const auto& info) {
  std::string name;
  // The cast matters because isalnum is undefined for a negative char.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(DecodeEntities, DecodesInOrderAndLeavesTheRest) {
  // Single curly quotes become plain apostrophes, while double ones stay curly.
  EXPECT_EQ(decodeEntities("&lsquo;q&rsquo; &ldquo;d&rdquo; &hellip; &ndash; &#x2F; &#39;&apos;&quot;"),
            "'q' \u201Cd\u201D \u2026 \u2013 / ''\"");
  // The first number overflows 64 bits and the second 32, so both stay as written. "&#0;" becomes
  // a real NUL, which is appended separately because a string built from a literal would stop at
  // it.
  EXPECT_EQ(decodeEntities("&#99999999999999999999; &#xFFFFFFFFF; &#65;&#x1F600;&#0;"),
            std::string("&#99999999999999999999; &#xFFFFFFFFF; A\U0001F600") + '\0');
}

}  // namespace
}  // namespace vexa::research
