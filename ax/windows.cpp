/*
 * Reads and changes the windows of a process through the platform's accessibility interface.
 * listWindows collects window elements and turns each into a JSON row through windowRow, while
 * setWindowFrame moves and resizes the focused window. No state is kept between calls, so a row's
 * index is only its place in that one listing.
 */
#include <cmath>

#include "ax/ax_action_performer.h"
#include "ax/ax_scanner.h"
#include "platform/platform.h"

namespace vexa {

using platform::AXError;
using platform::AXValue;

// An attribute that cannot be read leaves its keys out of the row, while a title that is read but
// is no string becomes empty.
json AXActionPerformer::windowRow(const platform::AXElementRef& window, int64_t index) {
  json row = {{"index", index}};
  AXValue title, position, size;
  if (window->copyAttributeValue("AXTitle", title) == AXError::success) {
    auto text = std::get_if<std::string>(&title);
    row["title"] = text ? *text : "";
  }
  if (window->copyAttributeValue("AXPosition", position) == AXError::success)
    if (auto p = std::get_if<platform::AXPoint>(&position)) {
      // Fractions are cut toward zero: -10.7 becomes -10.
      row["x"] = static_cast<int64_t>(std::trunc(p->x));
      row["y"] = static_cast<int64_t>(std::trunc(p->y));
    }
  if (window->copyAttributeValue("AXSize", size) == AXError::success)
    if (auto s = std::get_if<platform::AXSize>(&size)) {
      row["width"] = static_cast<int64_t>(std::trunc(s->width));
      row["height"] = static_cast<int64_t>(std::trunc(s->height));
    }
  return row;
}

json AXActionPerformer::listWindows(pid_t pid) {
  auto app = platform::get<platform::Accessibility>()->applicationElement(pid);
  std::vector<platform::AXElementRef> windows;
  AXValue value;
  if (app->copyAttributeValue("AXWindows", value) == AXError::success)
    if (auto list = std::get_if<std::vector<platform::AXElementRef>>(&value)) windows = *list;
  // Asked in this order and only while the list is empty: an application that lists no windows may
  // still name a focused or main one.
  for (const char* fallback : {"AXFocusedWindow", "AXMainWindow"}) {
    if (!windows.empty()) break;
    AXValue single;
    if (app->copyAttributeValue(fallback, single) == AXError::success)
      if (auto ref = std::get_if<platform::AXElementRef>(&single); ref && *ref) windows = {*ref};
  }
  json rows = json::array();
  for (size_t i = 0; i < windows.size(); ++i) rows.push_back(windowRow(windows[i], static_cast<int64_t>(i)));
  return rows;
}

// Each pair needs both halves: x without y moves nothing. The returned text is the reason for a
// failure.
ActionError AXActionPerformer::setWindowFrame(pid_t pid, std::optional<int64_t> x, std::optional<int64_t> y,
                                              std::optional<int64_t> width, std::optional<int64_t> height) {
  auto app = platform::get<platform::Accessibility>()->applicationElement(pid);
  auto window = AXScanner::elementAttribute(app, "AXFocusedWindow");
  if (!window) return "no focused window";
  if (x && y)
    window->setAttributeValue("AXPosition", platform::AXPoint{static_cast<double>(*x), static_cast<double>(*y)});
  if (width && height)
    window->setAttributeValue("AXSize", platform::AXSize{static_cast<double>(*width), static_cast<double>(*height)});
  return std::nullopt;
}

}  // namespace vexa
