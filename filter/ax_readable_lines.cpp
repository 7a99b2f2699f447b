/*
 * Gathers the readable lines of a page, or of one container in it, and returns up to a limit of
 * them as JSON. buildLines indexes the nodes and lets three sources append to one shared vector:
 * the accessibility tree, then the DOM snapshot, then the caller's extra lines. That order
 * matters, because the later two drop text that is already there. At the end the lines are ranked
 * against the query by embedding, or taken in order when there is nothing to rank by.
 */
#include <algorithm>
#include <unordered_set>

#include "base/regex.h"
#include "base/text.h"
#include "filter/ax_container_builder.h"
#include "filter/embedding_rank.h"

namespace vexa::AXContainerBuilder {
namespace {

// Text lengths here are in graphemes, not bytes, and the bounds are inclusive: a text of exactly
// 10 is kept.
constexpr size_t kShortestNodeText = 10;
constexpr size_t kLongestUnsplitText = 200;
constexpr size_t kShortestPageText = 2;
constexpr size_t kLongestPageText = 400;
constexpr size_t kMostDomLines = 200;
constexpr size_t kMostExtraLines = 100;
constexpr int kDomBreadcrumbSegments = 4;
constexpr size_t kRankingPool = 30;
constexpr size_t kShortestQueryWord = 3;

bool hasLengthBetween(std::string_view text, size_t least, size_t most) {
  // A grapheme takes at least one byte, so a text with fewer bytes than least is too short without
  // the costlier count.
  if (text.size() < least) return false;
  size_t count = base::graphemeCount(text);
  return count >= least && count <= most;
}

// Trimmed at both ends, every run of white space one blank.
std::string squeezed(std::string_view text) {
  static const base::Regex whiteSpace = base::Regex::compile("\\s+").value();
  return whiteSpace.replaceAll(base::trimmedUnicodeWhiteSpace(text), " ");
}

// Both members are views, so the nodes and the index they come from must outlive the candidate.
struct Candidate {
  std::string_view id;
  std::string_view role;
};

// Keeps the outermost text nodes below the root. One nested in another text node is skipped, since
// addTreeLines takes the text of a candidate's whole subtree and would give the inner words twice.
std::vector<Candidate> textNodes(std::string_view rootId, const NodeIndex& tree) {
  std::vector<Candidate> kept;
  walkSubtree(rootId, tree.nodesById, [&](const json& node) {
    std::string_view role = roleOf(node);
    if (!textRoles().contains(role)) return;
    std::string_view id = nodeIdOf(node);
    if (!hasTextAncestor(id, tree.parentById, tree.nodesById, rootId)) kept.push_back({id, role});
  });
  return kept;
}

void addTreeLines(std::string_view rootId, const NodeIndex& tree, std::vector<Line>& lines) {
  for (const Candidate& candidate : textNodes(rootId, tree)) {
    std::string text = squeezed(subtreeStaticText(candidate.id, tree.nodesById));
    size_t length = base::graphemeCount(text);
    if (length < kShortestNodeText) continue;
    std::string breadcrumb = breadcrumbFor(candidate.id, tree.nodesById, tree.parentById);
    std::vector<std::string> pieces;
    // 200 graphemes stay one line; 201 are split into sentences.
    if (length > kLongestUnsplitText)
      pieces = splitSentences(text);
    else
      pieces.push_back(std::move(text));
    // The length is tested again because splitting makes short pieces: a "Yes." cut from a long
    // paragraph is dropped.
    for (std::string& piece : pieces)
      if (base::graphemeCount(piece) >= kShortestNodeText)
        lines.push_back({std::move(piece), std::string(candidate.role), breadcrumb, "ax"});
  }
}

// The backend ids under the container; empty means the whole page.
std::unordered_set<int64_t> backendIdsUnder(const std::optional<std::string>& containerId, const NodeIndex& tree) {
  std::unordered_set<int64_t> ids;
  if (!containerId) return ids;
  walkSubtree(*containerId, tree.nodesById, [&](const json& node) {
    if (auto id = backendIdOf(node)) ids.insert(*id);
  });
  return ids;
}

void addDomLines(const SnapshotFusion::Index& snapshot, const std::unordered_set<int64_t>& scope,
                 std::vector<Line>& lines) {
  std::unordered_set<std::string> seen;
  // Starts from the tree's lines, so a DOM run that repeats one is skipped whatever its case. Just
  // whole texts are compared: "Save" stays beside "Save the file".
  for (const Line& line : lines) seen.insert(base::unicodeLower(line.text));
  size_t added = 0;
  for (const SnapshotFusion::TextRun& run : snapshot.textRuns) {
    // The cap counts lines added, not runs looked at.
    if (added >= kMostDomLines) break;
    if (!hasLengthBetween(run.text, kShortestPageText, kLongestPageText)) continue;
    // A run belongs to the container when either its own id or its parent's is in scope.
    if (!scope.empty() && !scope.contains(run.backendId) && !scope.contains(run.parentBackendId)) continue;
    // The insert both tests and records the text. It comes after the other filters so that a run
    // outside the container does not block the same text inside it.
    if (!seen.insert(base::unicodeLower(run.text)).second) continue;
    lines.push_back({run.text, "text", domBreadcrumb(run.parentBackendId, snapshot, kDomBreadcrumbSegments), "dom"});
    ++added;
  }
}

// Unlike DOM runs, an extra line that overlaps an earlier line either way is
// dropped: recognised text repeats what the page already gave in pieces.
void addExtraLines(const std::vector<ExtraLine>& extraLines, std::vector<Line>& lines) {
  // A list rather than a set, because the overlap test has to search inside every earlier text.
  std::vector<std::string> seen;
  seen.reserve(lines.size());
  for (const Line& line : lines) seen.push_back(base::unicodeLower(line.text));
  size_t added = 0;
  for (const ExtraLine& extra : extraLines) {
    if (added >= kMostExtraLines) break;
    std::string_view text = base::trimmedUnicodeWhiteSpace(extra.text);
    if (!hasLengthBetween(text, kShortestPageText, kLongestPageText)) continue;
    std::string key = base::unicodeLower(text);
    // With "12 eur" already present, both "Total: 12 EUR" and "12" are dropped.
    bool overlaps = std::any_of(seen.begin(), seen.end(), [&](const std::string& earlier) {
      return earlier.find(key) != std::string::npos || key.find(earlier) != std::string::npos;
    });
    if (overlaps) continue;
    // Recording the key lets extra lines also drop one another; the first of two overlapping ones
    // wins.
    seen.push_back(std::move(key));
    lines.push_back({std::string(text), "text", extra.breadcrumb, extra.source});
    ++added;
  }
}

// Lowercased because rankingPool searches in lowercased lines. Words under three graphemes, such
// as "to", are left out as they would match nearly anywhere.
std::vector<std::string> queryWords(const std::string& query) {
  std::string lowered = base::unicodeLower(query);
  std::vector<std::string> words;
  for (std::string_view piece : base::alphanumericRuns(lowered))
    if (base::graphemeCount(piece) >= kShortestQueryWord) words.emplace_back(piece);
  return words;
}

// The lines that reach the embedding: with query words, those holding the
// most of them; without, simply the first.
std::vector<size_t> rankingPool(const std::vector<Line>& lines, const std::string& query) {
  std::vector<std::string> words = queryWords(query);
  std::vector<size_t> pool;
  if (words.empty()) {
    for (size_t i = 0; i < lines.size() && i < kRankingPool; ++i) pool.push_back(i);
    return pool;
  }
  std::vector<std::pair<size_t, int>> hits;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string lowered = base::unicodeLower(lines[i].text);
    // Counts how many of the words occur, not how often each does. The match is by substring, so
    // "art" is also found in "cart".
    int count = static_cast<int>(std::count_if(words.begin(), words.end(), [&](const std::string& word) {
      return lowered.find(word) != std::string::npos;
    }));
    if (count > 0) hits.emplace_back(i, count);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t k = 0; k < hits.size() && k < kRankingPool; ++k) pool.push_back(hits[k].first);
  return pool;
}

// The result points into lines, which must not be changed or freed while it is in use.
std::vector<const Line*> selected(EmbeddingEngine& engine, const std::vector<Line>& lines,
                                  const std::optional<std::string>& query, size_t limit) {
  std::vector<const Line*> chosen;
  auto firstLines = [&] {
    for (size_t i = 0; i < lines.size() && i < limit; ++i) chosen.push_back(&lines[i]);
    return chosen;
  };
  auto queryVector = filter::queryEmbedding(engine, query);
  if (!queryVector) return firstLines();
  // Dereferencing the query relies on queryEmbedding giving no vector when there is no query.
  std::vector<size_t> pool = rankingPool(lines, *query);
  // The pool is empty when the query has words but no line holds one of them; the first lines are
  // then returned instead of nothing.
  if (pool.empty()) return firstLines();
  std::vector<float> scores;
  scores.reserve(pool.size());
  for (size_t i : pool) scores.push_back(filter::similarity(engine, *queryVector, lines[i].text));
  for (size_t k : filter::orderByScore(scores)) {
    if (chosen.size() >= limit) break;
    chosen.push_back(&lines[pool[k]]);
  }
  return chosen;
}

}  // namespace

// Climbs the parent links until a text node, the stop node or the top is reached. The stop node
// itself is never tested, so a text role on the container does not hide what lies inside it. A
// parent missing from nodesById is passed over and the climb goes on.
bool hasTextAncestor(std::string_view nodeId, const ParentById& parentById, const NodesById& nodesById,
                     std::string_view stopId) {
  std::string_view id = nodeId;
  // A parent chain longer than the number of parent links is a cycle.
  for (size_t step = 0; step < parentById.size(); ++step) {
    auto parent = parentById.find(id);
    if (parent == parentById.end() || parent->second == stopId) return false;
    auto node = nodesById.find(parent->second);
    if (node != nodesById.end() && textRoles().contains(roleOf(*node->second))) return true;
    id = parent->second;
  }
  return false;
}

std::vector<std::string> splitSentences(std::string_view text) {
  // The look-behind leaves the punctuation with its sentence: "One. Two! Three" gives "One.",
  // "Two!" and "Three". "3.5" stays whole, as no white space follows the dot.
  static const auto boundary = base::Regex::compile("(?<=[.!?])\\s+");
  if (!boundary) return {std::string(text)};
  std::vector<std::string> pieces;
  auto addPiece = [&](std::string_view piece) {
    piece = base::trimmedUnicodeBlanks(piece);
    if (!piece.empty()) pieces.emplace_back(piece);
  };
  size_t start = 0;
  while (auto match = boundary->search(text, start)) {
    addPiece(text.substr(start, match->first - start));
    // A match holds at least one character, so start moves forward each time and the loop ends.
    start = match->second;
  }
  addPiece(text.substr(start));
  return pieces;
}

std::string domBreadcrumb(int64_t backendId, const SnapshotFusion::Index& index, int maxSegments) {
  constexpr int kMostSteps = 50;
  std::string breadcrumb;
  int64_t id = backendId;
  // Two limits apply: an id with neither tag nor role uses up a step but no segment, and the step
  // limit also ends a climb through cyclic parent links.
  for (int step = 0, segments = 0; step < kMostSteps && segments < maxSegments; ++step) {
    std::string segment;
    if (auto tag = index.tagByBackendId.find(id); tag != index.tagByBackendId.end())
      segment = base::unicodeLower(tag->second);
    if (auto attrs = index.attrsByBackendId.find(id); attrs != index.attrsByBackendId.end())
      if (auto role = attrs->second.find("role"); role != attrs->second.end() && !role->second.empty())
        segment += "[" + role->second + "]";
    if (!segment.empty()) {
      // The climb goes from the inside out, so each segment is put in front and the result reads
      // from the outermost, as in "main > ul > li > a[button]".
      breadcrumb = breadcrumb.empty() ? segment : segment + " > " + breadcrumb;
      ++segments;
    }
    auto parent = index.parentByBackendId.find(id);
    if (parent == index.parentByBackendId.end()) break;
    id = parent->second;
  }
  return breadcrumb;
}

json buildLines(EmbeddingEngine& engine, const json& nodes, const std::optional<std::string>& containerId,
                const std::optional<std::string>& query, int limit, const SnapshotFusion::Index* snapshot,
                const std::vector<ExtraLine>& extraLines) {
  json result = json::array();
  if (!nodes.is_array() || nodes.empty()) return result;
  NodeIndex tree = indexNodes(nodes);
  // Without a container the first node is taken as the root. An id that is not in the index gives
  // an empty array.
  std::string_view rootId = containerId ? std::string_view(*containerId) : nodeIdOf(nodes.front());
  if (!tree.nodesById.contains(rootId)) return result;

  std::vector<Line> lines;
  addTreeLines(rootId, tree, lines);
  // Passes containerId and not rootId: without a container the scope must stay empty, so that runs
  // from the whole page count.
  if (snapshot && !snapshot->textRuns.empty()) addDomLines(*snapshot, backendIdsUnder(containerId, tree), lines);
  if (!extraLines.empty()) addExtraLines(extraLines, lines);

  // Clamped before the cast, since a negative limit would become a huge size_t; -1 gives no lines.
  for (const Line* line : selected(engine, lines, query, static_cast<size_t>(std::max(limit, 0))))
    result.push_back(
        {{"text", line->text}, {"role", line->role}, {"breadcrumb", line->breadcrumb}, {"source", line->source}});
  return result;
}

}  // namespace vexa::AXContainerBuilder
