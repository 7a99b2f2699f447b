/*
 * Removes clutter links and image captions by regular expression, then splits what is left at
 * lines that begin with "#". Text with no more sections than the caller allows goes back whole,
 * with runs of blank lines collapsed, and nothing is embedded. Longer text is ranked by how well a
 * short probe of each section matches the query vector. The ranking only decides which sections
 * stay: the answer is rebuilt by walking them in their original order.
 */
#include "research/content_cleaning.h"

#include <algorithm>
#include <set>
#include <vector>

#include "base/regex.h"
#include "base/text.h"

namespace vexa::research {
namespace {

using base::Regex;

// The networks whose share links are clutter, by the domain that starts a
// link's target; the trailing text narrows a network to one kind of link.
struct NetworkLinks {
  std::vector<std::string> domains;
  // Goes into the pattern as it stands, unlike the domains, so a regex metacharacter here would
  // need its own escape.
  std::string pathPrefix;
};
const NetworkLinks kNetworkLinks[] = {
    {{"twitter.com", "x.com"}, ""},
    {{"facebook.com", "linkedin.com"}, ""},
    {{"reddit.com"}, "/submit"},
};

std::string escapedDots(const std::string& domain) {
  std::string out;
  for (char c : domain) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

// The label cannot pass a "]" nor the target a ")", so one match never joins two complete links
// and eats the text between them.
std::string linkWhoseTargetContains(const std::string& word) {
  return "\\[[^\\]]*\\]\\([^)]*" + word + "[^)]*\\)";
}

std::vector<Regex> clutterPatterns() {
  std::vector<std::string> sources = {"\\[\\]\\([^)]*\\)"};
  for (const char* word : {"signin", "bookmark", "clap", "vote", "share"}) sources.push_back(linkWhoseTargetContains(word));
  for (const auto& network : kNetworkLinks) {
    std::string alternatives;
    for (const auto& domain : network.domains) alternatives += (alternatives.empty() ? "" : "|") + escapedDots(domain);
    sources.push_back("\\[[^\\]]*\\]\\(https?://(?:" + alternatives + ")" + network.pathPrefix + "[^)]*\\)");
  }
  sources.push_back(linkWhoseTargetContains("bibsonomy"));
  sources.push_back("Press enter or click to view image[^\\n]*");

  std::vector<Regex> compiled;
  // A source that does not compile is skipped, and the other patterns still apply.
  for (const auto& source : sources)
    if (auto pattern = Regex::compile("(?i)" + source)) compiled.push_back(std::move(*pattern));
  return compiled;
}

std::string withoutClutter(std::string_view markdown) {
  static const std::vector<Regex> patterns = clutterPatterns();
  std::string text(markdown);
  for (const auto& pattern : patterns) text = pattern.replaceAll(text, "");
  return text;
}

struct Section {
  std::string heading;
  std::string body;
  // Sections with the same heading and body share a key, so picking one of them keeps both.
  std::string key() const { return heading + body; }
};

std::string joinedLines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out.append(lines[i]);
  }
  return std::string(base::trimmedUnicodeWhiteSpace(out));
}

std::vector<Section> sections(std::string_view text) {
  std::vector<Section> found;
  std::string heading;
  std::vector<std::string_view> lines;
  auto close = [&] {
    if (lines.empty() && heading.empty()) return;
    Section section{heading, joinedLines(lines)};
    // Blank lines before the first heading trim to nothing and are no section, while a heading
    // without a body still counts as one.
    if (!section.body.empty() || !section.heading.empty()) found.push_back(std::move(section));
  };
  size_t start = 0;
  // The bound includes text.size(), so the line after a final newline is read too: "a\n" gives "a"
  // at 0, then "" at 2, and start becomes 3 and ends the loop.
  while (start <= text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.starts_with("#")) {
      close();
      heading = std::string(line);
      lines.clear();
    } else {
      lines.push_back(line);
    }
    start = end + 1;
  }
  close();
  return found;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "\n\n") + part;
  return std::string(base::trimmedUnicodeWhiteSpace(out));
}

constexpr size_t kProbeBody = 200;
constexpr size_t kShortestProbe = 9;  // characters; a probe must be longer to be scored
// Below kRelevant, so a section that could not be embedded is never relevant by itself but can
// still be taken by the fallback.
constexpr float kUnembeddedScore = 0.3f;
constexpr float kRelevant = 0.4f;
constexpr size_t kMostKept = 10;

}  // namespace

std::string cleanContent(std::string_view markdown, const Embedding& query, EmbeddingEngine& engine, int maxSections) {
  std::string cleaned = withoutClutter(markdown);
  std::vector<Section> all = sections(cleaned);
  if (static_cast<int>(all.size()) <= maxSections) {
    static const Regex blankLines = Regex::compile("\\n{3,}").value();
    return std::string(base::trimmedUnicodeWhiteSpace(blankLines.replaceAll(cleaned, "\n\n")));
  }

  std::vector<std::pair<const Section*, float>> scored;
  for (const auto& section : all) {
    std::string probe = section.heading + " " + base::graphemePrefix(section.body, kProbeBody);
    // A section skipped here is out of the fallback as well. A bare "##" makes the probe "## ",
    // two characters once trimmed.
    if (base::graphemeCount(base::trimmedUnicodeWhiteSpace(probe)) <= kShortestProbe) continue;
    auto vector = engine.embed(probe);
    // The pointers lead into all, which must not change until the keys are collected.
    scored.emplace_back(&section, vector ? EmbeddingEngine::dot(query, *vector) : kUnembeddedScore);
  }
  // Stable, so equal scores stay in document order and a later cut drops the later sections.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  std::vector<const Section*> relevant;
  for (const auto& [section, score] : scored)
    if (score >= kRelevant) relevant.push_back(section);
  // With too few relevant sections the best maxSections are taken whatever their score: for 0.9,
  // 0.3, 0.2 and 0.1 with a limit of 3, only one reaches 0.4, so the first three are kept.
  if (static_cast<int>(relevant.size()) < maxSections) {
    relevant.clear();
    for (size_t i = 0; i < scored.size() && static_cast<int>(i) < maxSections; ++i) relevant.push_back(scored[i].first);
  }
  // Still sorted by score here, so the cut drops the weakest. It also bounds a maxSections above
  // ten.
  if (relevant.size() > kMostKept) relevant.resize(kMostKept);

  std::set<std::string> keys;
  for (const auto* section : relevant) keys.insert(section->key());
  std::vector<std::string> parts;
  for (const auto& section : all) {
    if (!keys.count(section.key())) continue;
    if (!section.heading.empty()) parts.push_back(section.heading);
    if (!section.body.empty()) parts.push_back(section.body);
  }
  return joined(parts);
}

}  // namespace vexa::research
