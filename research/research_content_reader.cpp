/*
 * Reads the paragraphs of a page in the research window and cuts them down to a bounded text.
 * readPage runs the page script in the chosen tab, and extractContent takes the paragraphs from
 * its reply. With a non-empty intent, a ready engine and an embedding of that intent, the
 * paragraphs are ranked by score and the closest are returned. Otherwise the first ones are
 * returned in page order, within fixed limits.
 */
#include <algorithm>
#include <charconv>

#include "base/log.h"
#include "base/text.h"
#include "research/research_coordinator.h"
#include "resources/resource.h"

namespace vexa {
namespace {

constexpr const char* kNoContent = "(no content extracted)";
constexpr float kRelevantScore = 0.45f;
constexpr size_t kFewRelevant = 4;  // this many or fewer: the best ten instead
constexpr size_t kBestInstead = 10;
constexpr size_t kMostRelevant = 15;
constexpr size_t kMostUnfiltered = 30;
constexpr size_t kUnfilteredCharacters = 6000;
constexpr size_t kIntentInLog = 40;

// All or nothing: a missing list, a list that is no array, or a single element that is no string
// gives an empty result. An error reply from readPage therefore reads like a page without
// paragraphs.
std::vector<std::string> paragraphsOf(const json& reply) {
  std::vector<std::string> paragraphs;
  auto list = reply.find("paragraphs");
  if (list == reply.end() || !list->is_array()) return {};
  for (const auto& paragraph : *list) {
    if (!paragraph.is_string()) return {};
    paragraphs.push_back(paragraph.get<std::string>());
  }
  return paragraphs;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\n\n" : "") + parts[i];
  return out;
}

std::string shortest(float value) {
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

}  // namespace

json ResearchCoordinator::readPage(const std::optional<std::string>& containerHint,
                                   const std::optional<std::string>& tabPattern) {
  static const std::string reader(resources::resource("research/content_paragraphs.js"));
  auto pattern = tabPattern ? tabPattern : currentTabUrl_;
  if (!pattern) return json{{"error", "no research session active"}};
  // An empty hint counts as none and goes out as null. The hint is handed over as an argument
  // beside the script, not spliced into its text.
  json hint = containerHint && !containerHint->empty() ? json(*containerHint) : json(nullptr);
  return scriptAnswer(browser_.runScript(*pattern, reader, json::array({hint})), *pattern);
}

json ResearchCoordinator::extractContent(const std::optional<std::string>& containerHint,
                                         const std::optional<std::string>& tabPattern) {
  json reply = readPage(containerHint, tabPattern);
  json answer = {{"title", base::textField(reply, "title").value_or("")},
                 {"url", base::textField(reply, "url").value_or("")}};
  std::vector<std::string> paragraphs = paragraphsOf(reply);
  answer["paragraph_count"] = paragraphs.size();
  if (paragraphs.empty()) {
    answer["content"] = kNoContent;
    return answer;
  }

  // An empty intent ranks nothing: it would only measure the paragraphs
  // against the model's idea of no text.
  std::optional<std::string> intent = intent_;
  std::optional<Embedding> query;
  if (intent && !intent->empty() && engine_.ready()) query = engine_.embed(*intent);
  if (!query) {
    std::vector<std::string> first(paragraphs.begin(),
                                   paragraphs.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(paragraphs.size(), kMostUnfiltered)));
    std::string content = joined(first);
    // Lengths are counted in graphemes, so the cut does not split a visible character. Exactly
    // 6000 pass whole; the dots come on top of the limit.
    if (base::graphemeCount(content) > kUnfilteredCharacters)
      content = base::graphemePrefix(content, kUnfilteredCharacters) + "...";
    answer["content"] = content;
    return answer;
  }

  std::vector<std::pair<std::string, float>> scored;
  // A paragraph without an embedding drops out here but stays in paragraph_count.
  for (const auto& paragraph : paragraphs)
    if (auto vector = engine_.embed(paragraph)) scored.emplace_back(paragraph, EmbeddingEngine::dot(*query, *vector));
  // Stable, so equal scores keep their page order. The content that follows is in score order.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::pair<std::string, float>> kept;
  for (const auto& entry : scored)
    if (entry.second >= kRelevantScore) kept.push_back(entry);
  // Four of twelve at 0.45 or above give way to the best ten of the twelve; five would stay five.
  // With nothing scored, the range is empty.
  if (kept.size() <= kFewRelevant)
    kept.assign(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(std::min(scored.size(), kBestInstead)));
  // The list is sorted, so the cut drops the lowest scores.
  if (kept.size() > kMostRelevant) kept.resize(kMostRelevant);

  std::vector<std::string> texts;
  for (const auto& entry : kept) texts.push_back(entry.first);
  float top = kept.empty() ? 0.0f : kept.front().second;
  Log::info("research", "Filtered " + std::to_string(paragraphs.size()) + " paragraphs \u2192 " +
                            std::to_string(kept.size()) + " relevant (top score: " + shortest(top) + ") for '" +
                            base::graphemePrefix(*intent, kIntentInLog) + "'");
  // When nothing could be scored, this is an empty string, not kNoContent.
  answer["content"] = joined(texts);
  answer["relevant_count"] = kept.size();
  answer["top_score"] = base::readableNumber(top);
  return answer;
}

}  // namespace vexa
