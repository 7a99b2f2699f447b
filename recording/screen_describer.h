#pragma once
// One call's text-only picture of the screen: the application in front, its
// focused window's title, the first lines read off a fresh screenshot, what
// the picture looks like and where the eye is drawn. No image leaves it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/image_classifier.h"
#include "platform/workspace.h"

namespace vexa {

class ScreenDescriber {
 public:
  // What the layers above hand in: the screenshot service and the session.
  struct Sources {
    std::function<json()> capture;
    std::function<std::optional<platform::RunningApplication>()> targetApp;
  };

  struct Region {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
  };

  static json describe(const Sources& sources);

  static std::optional<std::string> focusedWindowTitle(const std::optional<platform::RunningApplication>& app);
  static std::vector<std::string> topTextLines(std::string_view imageBytes, size_t limit);
  static json classify(const platform::RgbaImage& image, size_t limit);
  static std::optional<Region> salientRegion(const platform::RgbaImage& image);
  static std::string summaryLine(const std::string& app, const std::string& windowTitle,
                                 const std::vector<std::string>& lines, const json& tags);

  // The reading order: rows 12 pixels tall at most, left to right within one.
  // It does not chain (a row can drift), so it sorts by insertion.
  struct Positioned {
    std::string text;
    std::int64_t x = 0;
    std::int64_t y = 0;
  };
  static void sortIntoReadingOrder(std::vector<Positioned>& items);
};

}  // namespace vexa
