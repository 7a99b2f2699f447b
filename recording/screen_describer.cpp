/*
 * Turns one screenshot into a JSON description in words and numbers. The capture is taken and
 * decoded first, and a failure there returns an error object alone. After that nothing is fatal: a
 * missing application, title, classifier answer or salient region only leaves its part empty,
 * "Unknown" or absent. The text lines are read from the encoded bytes, while tags and region use
 * the decoded pixels; the summary is built last, from the results of the others.
 */
#include "recording/screen_describer.h"

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/crypto.h"
#include "base/error_result.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/accessibility.h"
#include "platform/platform.h"
#include "recording/salient_region.h"
#include "recording/vision_ocr.h"

namespace vexa {
namespace {

constexpr size_t kTopLines = 8;
constexpr size_t kTags = 5;
// The summary takes its lines and tags from the front of the full lists, so raising these past
// kTopLines or kTags changes nothing.
constexpr size_t kSummaryLines = 3;
constexpr size_t kSummaryTags = 3;
constexpr std::int64_t kRowSpan = 12;
constexpr float kTagFloor = 0.3f;

using base::error;

std::optional<platform::RgbaImage> decodeImage(const std::string& bytes) {
  QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  if (decoded.isNull()) return std::nullopt;
  QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
  platform::RgbaImage image;
  image.width = rgba.width();
  image.height = rgba.height();
  image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  // Copied row by row into a buffer without gaps, since readers of RgbaImage find a pixel at (y *
  // width + x) * 4.
  for (int row = 0; row < image.height; ++row)
    std::copy_n(rgba.constScanLine(row), static_cast<size_t>(image.width) * 4,
                image.rgba.data() + static_cast<size_t>(row) * static_cast<size_t>(image.width) * 4);
  return image;
}

// The session's application wins over the one in front. An unset function and an empty answer both
// fall through to the workspace.
std::optional<platform::RunningApplication> chosenApplication(const ScreenDescriber::Sources& sources) {
  if (sources.targetApp)
    if (auto app = sources.targetApp()) return app;
  if (!platform::isInstalled<platform::Workspace>()) return std::nullopt;
  return platform::get<platform::Workspace>()->frontmostApplication();
}

bool comesBefore(const ScreenDescriber::Positioned& a, const ScreenDescriber::Positioned& b) {
  if (std::llabs(a.y - b.y) <= kRowSpan) return a.x < b.x;
  return a.y < b.y;
}

}  // namespace

json ScreenDescriber::describe(const Sources& sources) {
  // Without a capture function the call ends like one without a session.
  json shot = sources.capture ? sources.capture() : error("no active session");
  // Only an error that is a string counts, and only its message is passed on; other keys of the
  // shot are dropped.
  if (auto failure = shot.find("error"); failure != shot.end() && failure->is_string())
    return error(failure->get<std::string>());

  std::optional<std::string> bytes;
  // Decoding is strict: a line break or stray character in the Base64 leaves bytes empty, which
  // ends in the same error as a picture that cannot be read.
  if (auto encoded = shot.find("__image__"); encoded != shot.end() && encoded->is_string())
    bytes = base::base64DecodeStrict(encoded->get_ref<const std::string&>());
  std::optional<platform::RgbaImage> image;
  if (bytes) image = decodeImage(*bytes);
  if (!image) return error("could not decode screenshot");

  auto app = chosenApplication(sources);
  std::string name = app && app->localizedName ? *app->localizedName : "Unknown";
  std::string bundleId = app && app->bundleIdentifier ? *app->bundleIdentifier : "";
  std::string title = focusedWindowTitle(app).value_or("");
  auto lines = topTextLines(*bytes, kTopLines);
  json tags = classify(*image, kTags);
  auto region = salientRegion(*image);

  json description = {{"summary", summaryLine(name, title, lines, tags)},
                      {"app", name},
                      {"bundle_id", bundleId},
                      {"window_title", title},
                      {"ocr_top_lines", lines},
                      {"image_tags", tags}};
  if (region)
    description["salient_region"] = {
        {"x", region->x}, {"y", region->y}, {"width", region->width}, {"height", region->height}};
  // These sizes are the ones the capture reported, and they stay out when it gave none; the region
  // above is in pixels of the decoded image.
  for (const char* key : {"image_width", "image_height"})
    if (auto value = shot.find(key); value != shot.end()) description[key] = *value;
  return description;
}

// Goes from the application to its focused window to that window's title, and gives nothing as
// soon as a step fails or returns another type. An empty title is still a title and comes back as
// an empty string.
std::optional<std::string> ScreenDescriber::focusedWindowTitle(
    const std::optional<platform::RunningApplication>& app) {
  if (!app || !platform::isInstalled<platform::Accessibility>()) return std::nullopt;
  auto element = platform::get<platform::Accessibility>()->applicationElement(app->processIdentifier);
  if (!element) return std::nullopt;
  platform::AXValue window;
  if (element->copyAttributeValue("AXFocusedWindow", window) != platform::AXError::success) return std::nullopt;
  auto windowElement = std::get_if<platform::AXElementRef>(&window);
  // The variant can hold an element reference that is itself null, so both are tested before the
  // next read.
  if (!windowElement || !*windowElement) return std::nullopt;
  platform::AXValue title;
  if ((*windowElement)->copyAttributeValue("AXTitle", title) != platform::AXError::success) return std::nullopt;
  if (auto text = std::get_if<std::string>(&title)) return *text;
  return std::nullopt;
}

// An insertion sort, because std::sort requires an order that chains. Take (20,113), (200,100),
// (10,112): the second moves ahead, being 13 pixels higher; the third then passes both, sharing a
// row with each and lying further left.
void ScreenDescriber::sortIntoReadingOrder(std::vector<Positioned>& items) {
  for (size_t i = 1; i < items.size(); ++i) {
    Positioned moving = std::move(items[i]);
    size_t at = i;
    while (at > 0 && comesBefore(moving, items[at - 1])) {
      items[at] = std::move(items[at - 1]);
      --at;
    }
    items[at] = std::move(moving);
  }
}

std::vector<std::string> ScreenDescriber::topTextLines(std::string_view imageBytes, size_t limit) {
  std::vector<Positioned> items;
  for (auto& element : VisionOCR::recognize(imageBytes)) items.push_back({std::move(element.text), element.x, element.y});
  sortIntoReadingOrder(items);
  std::vector<std::string> lines;
  std::set<std::string> seen;
  for (auto& item : items) {
    // The limit counts lines kept, so skipped ones do not use it up.
    if (lines.size() >= limit) break;
    if (base::graphemeCount(item.text) <= 1) continue;
    // Repeats are found without regard to case, and the first in reading order stays in its own
    // spelling: "left" followed by "LEFT" keeps "left".
    if (!seen.insert(base::unicodeLower(item.text)).second) continue;
    lines.push_back(std::move(item.text));
  }
  return lines;
}

// An array in every case: a missing classifier gives an empty one silently, a failed one gives an
// empty one and a log entry.
json ScreenDescriber::classify(const platform::RgbaImage& image, size_t limit) {
  json tags = json::array();
  if (!platform::isInstalled<platform::ImageClassifier>()) return tags;
  auto observations = platform::get<platform::ImageClassifier>()->classify(image);
  if (!observations) {
    Log::error("describe", "classify failed: " + observations.error());
    return tags;
  }
  std::vector<platform::ImageClassification> passing;
  for (const auto& observation : *observations)
    if (observation.confidence >= kTagFloor) passing.push_back(observation);
  // Stable, so tags of equal confidence keep the classifier's order.
  std::stable_sort(passing.begin(), passing.end(),
                   [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
  for (size_t i = 0; i < passing.size() && i < limit; ++i)
    tags.push_back({{"label", passing[i].identifier}, {"confidence", static_cast<double>(passing[i].confidence)}});
  return tags;
}

// Turns fractions from the bottom-left into pixels from the top-left. At height 800, a bottom of
// 0.6875 and a height of 0.15625 give y = 0.15625 * 800 = 125. The casts cut fractions of a pixel
// off.
std::optional<ScreenDescriber::Region> ScreenDescriber::salientRegion(const platform::RgbaImage& image) {
  auto box = SalientRegion::find(image);
  if (!box) return std::nullopt;
  double width = image.width;
  double height = image.height;
  return Region{static_cast<std::int64_t>(box->left * width),
                static_cast<std::int64_t>((1.0 - box->bottom - box->height) * height),
                static_cast<std::int64_t>(box->width * width), static_cast<std::int64_t>(box->height * height)};
}

// Joins up to three parts with " | ". The application is there even when nothing else is, and a
// part without content leaves out its heading too.
std::string ScreenDescriber::summaryLine(const std::string& app, const std::string& windowTitle,
                                         const std::vector<std::string>& lines, const json& tags) {
  std::vector<std::string> parts;
  parts.push_back(windowTitle.empty() ? app : app + " \u2014 " + windowTitle);
  if (!lines.empty()) {
    std::string shown;
    for (size_t i = 0; i < lines.size() && i < kSummaryLines; ++i) shown += (i ? " \u00b7 " : "") + lines[i];
    parts.push_back("on screen: " + shown);
  }
  std::vector<std::string> labels;
  // Entries without a string label are passed over and do not count towards the three.
  if (tags.is_array())
    for (const auto& tag : tags)
      if (labels.size() < kSummaryTags && tag.is_object())
        if (auto label = tag.find("label"); label != tag.end() && label->is_string())
          labels.push_back(label->get<std::string>());
  if (!labels.empty()) {
    std::string shown;
    for (size_t i = 0; i < labels.size(); ++i) shown += (i ? ", " : "") + labels[i];
    parts.push_back("looks like: " + shown);
  }
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) line += (i ? " | " : "") + parts[i];
  return line;
}

}  // namespace vexa
