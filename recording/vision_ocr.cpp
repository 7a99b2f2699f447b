/*
 * Reads text lines off an image through the platform's recogniser and ranks such lines against a
 * query. recognize drops blank lines and converts each line and word box to whole pixels, using
 * pixelBox for boxes given as fractions. rankBySimilarity takes those elements and scores them
 * with embedding vectors, or by comparing the text when no query vector can be had. The two
 * rankings differ in shape: vectors can give several results up to the limit, text at most one.
 */
#include "recording/vision_ocr.h"

#include <algorithm>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "embedding/embedding_engine.h"
#include "platform/platform.h"

namespace vexa {
namespace {

constexpr const char* kTag = "vision-ocr";
// Applies to embedding scores only and is exclusive: a score equal to the floor is dropped.
constexpr float kScoreFloor = 0.3f;
constexpr float kExactScore = 1.0f;
constexpr float kContainsScore = 0.8f;
constexpr float kContainedScore = 0.6f;

platform::PixelBox toPixels(const std::variant<platform::PixelBox, platform::NormalizedBox>& box, double width,
                            double height) {
  if (auto pixels = std::get_if<platform::PixelBox>(&box)) return *pixels;
  return VisionOCR::pixelBox(std::get<platform::NormalizedBox>(box), width, height);
}

std::vector<VisionOCR::Ranked> rankByEmbedding(const std::vector<float>& query,
                                               const std::vector<OCRElement>& elements, int limit,
                                               EmbeddingEngine& engine) {
  std::vector<VisionOCR::Ranked> kept;
  for (const auto& element : elements) {
    // Lines of a single visible character are skipped before the engine is asked to embed them.
    if (base::graphemeCount(element.text) < 2) continue;
    auto vector = engine.embed(element.text);
    if (!vector) continue;
    float score = EmbeddingEngine::dot(query, *vector);
    if (score > kScoreFloor) kept.emplace_back(element, score);
  }
  // The stable sort keeps equally scored lines in the order they were given.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // A negative limit is raised to 0 first; cast directly to size_t it would become huge and keep
  // everything.
  auto keep = static_cast<size_t>(std::max(limit, 0));
  if (kept.size() > keep) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(keep), kept.end());
  return kept;
}

// Makes one full pass per kind of match, strongest first, so a later exact line beats an earlier
// partial one: for "save", the lines "Save as" and "Save" give the second with 1.0.
std::vector<VisionOCR::Ranked> rankByText(const std::string& query, const std::vector<OCRElement>& elements) {
  std::string q = base::unicodeLower(query);
  std::vector<std::string> lowered;
  lowered.reserve(elements.size());
  for (const auto& element : elements) lowered.push_back(base::unicodeLower(element.text));
  for (size_t i = 0; i < elements.size(); ++i)
    if (lowered[i] == q) return {{elements[i], kExactScore}};
  for (size_t i = 0; i < elements.size(); ++i)
    if (lowered[i].find(q) != std::string::npos) return {{elements[i], kContainsScore}};
  // The reverse test, a line inside the query, asks for more than two characters so that tiny
  // fragments do not match almost any query.
  for (size_t i = 0; i < elements.size(); ++i)
    if (base::graphemeCount(elements[i].text) > 2 && q.find(lowered[i]) != std::string::npos)
      return {{elements[i], kContainedScore}};
  return {};
}

}  // namespace

// Flips the vertical axis, since the fractions count from the bottom and pixels from the top:
// bottom 0.5 and height 0.25 in an image 400 high give y = (1 - 0.5 - 0.25) * 400 = 100. The casts
// cut off fractions of a pixel.
platform::PixelBox VisionOCR::pixelBox(const platform::NormalizedBox& box, double imageWidth, double imageHeight) {
  return {static_cast<std::int64_t>(box.left * imageWidth),
          static_cast<std::int64_t>(((1.0 - box.bottom) - box.height) * imageHeight),
          static_cast<std::int64_t>(box.width * imageWidth), static_cast<std::int64_t>(box.height * imageHeight)};
}

std::vector<OCRElement> VisionOCR::recognize(std::string_view imageData) {
  auto recognition = platform::get<platform::TextRecognizer>()->recognize(imageData);
  using Outcome = platform::TextRecognition::Outcome;
  if (recognition.outcome == Outcome::undecodable) {
    Log::error(kTag, "Failed to create CGImage from data");
    return {};
  }
  if (recognition.outcome == Outcome::failed) {
    Log::error(kTag, "Recognition failed: " + recognition.failure);
    return {};
  }
  if (!recognition.lines) return {};

  auto width = static_cast<double>(recognition.width);
  auto height = static_cast<double>(recognition.height);
  std::vector<OCRElement> elements;
  for (const auto& line : *recognition.lines) {
    if (!line.text) continue;
    std::string text(base::trimmedUnicodeBlanks(*line.text));
    if (text.empty()) continue;
    auto box = toPixels(line.box, width, height);
    // The reference stays valid while the words are added, because elements itself does not grow
    // until the next line.
    auto& element = elements.emplace_back(std::move(text), line.confidence, box.x, box.y, box.width, box.height);
    for (const auto& word : line.words) {
      auto place = toPixels(word.box, width, height);
      element.words.push_back({word.text, place.x, place.y, place.width, place.height});
    }
  }
  Log::info(kTag, "Found " + std::to_string(elements.size()) + " text elements");
  return elements;
}

std::vector<VisionOCR::Ranked> VisionOCR::rankBySimilarity(const std::string& query,
                                                           const std::vector<OCRElement>& elements, int limit,
                                                           EmbeddingEngine& engine) {
  if (elements.empty()) return {};
  // Falls through to text matching both when the engine is not ready and when it cannot embed the
  // query. Once a query vector exists its ranking is final, even if empty.
  if (engine.ready())
    if (auto vector = engine.embed(query)) return rankByEmbedding(*vector, elements, limit, engine);
  return rankByText(query, elements);
}

}  // namespace vexa
