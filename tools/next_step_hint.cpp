#include "tools/next_step_hint.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/chrome_family.h"

namespace vexa::tools {
namespace {

std::string firstSuggestedTool(const json& startResult) {
  auto suggested = startResult.find("suggested_tools");
  if (suggested == startResult.end() || !suggested->is_array() || suggested->empty()) return "";
  // Only a list made wholly of objects counts; then only its head is read.
  if (!std::all_of(suggested->begin(), suggested->end(),
                   [](const json& e) { return e.is_object(); }))
    return "";
  const json& first = suggested->front();
  auto tool = first.find("tool");
  return tool != first.end() && tool->is_string() ? tool->get<std::string>() : "";
}

}  // namespace

std::optional<json> suggestedToolsHint(const json& startResult) {
  if (!startResult.is_object()) return std::nullopt;

  if (auto tool = firstSuggestedTool(startResult); !tool.empty())
    return json{{"tool", "execute"}, {"args", {{"tool", tool}}}};

  auto bundle = startResult.find("bundle_id");
  std::string bundleId =
      bundle != startResult.end() && bundle->is_string() ? bundle->get<std::string>() : "";
  // Chrome matches in any case, Safari only as written: these are the
  // browsers whose tabs the web tool can list. Chromium counts as Chrome,
  // since on Linux it is the automation browser as often as Chrome is.
  bool isBrowser = platform::isChromeFamily(bundleId) || bundleId.find("Safari") != std::string::npos;
  if (!isBrowser) return std::nullopt;
  std::string browser = bundleId == "com.apple.Safari" ? "safari" : "chrome";
  return json{{"tool", "web"}, {"args", {{"action", "tabs"}, {"browser", browser}}}};
}

}  // namespace vexa::tools
