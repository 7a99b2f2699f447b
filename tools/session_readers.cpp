/*
 * Picks one label, target, duration or folder out of loosely shaped JSON by trying sources in a
 * fixed order. A value of the wrong type counts as absent, so the search moves on instead of
 * failing. The functions keep no state, and a missing answer is left to the caller.
 */
#include "tools/session_readers.h"

#include "base/file_util.h"
#include "base/url.h"
#include "recording/demo_bag.h"
#include "tools/arguments.h"

namespace vexa::tools {

std::string targetHintArguments(const json& startResult, const std::string& fallback) {
  // A page without a host, such as about:blank, does not end the search; the bundle id is tried
  // next.
  if (auto address = base::textField(startResult, "url"))
    if (auto parts = url::parse(*address); parts && parts->host) return *parts->host;
  if (auto id = base::textField(startResult, "bundle_id")) return *id;
  if (auto app = base::textField(startResult, "app")) return *app;
  return fallback;
}

std::optional<std::string> sessionEndTarget(const json& arguments,
                                            const std::optional<platform::RunningApplication>& attached) {
  if (auto target = textArgument(arguments, "target"); target && !target->empty()) return target;
  if (!attached) return std::nullopt;
  if (attached->bundleIdentifier && !attached->bundleIdentifier->empty()) return attached->bundleIdentifier;
  return attached->localizedName;
}

std::optional<double> segmentDurationForSave(const std::filesystem::path& metaJson) {
  auto text = base::readFile(metaJson);
  if (!text) return std::nullopt;
  auto meta = base::parseJson(*text);
  // Valid JSON that is no object, such as [12.5], is treated like a missing file.
  if (!meta || !meta->is_object()) return std::nullopt;
  auto duration = meta->find("duration");
  if (duration == meta->end() || !duration->is_number()) return std::nullopt;
  return duration->get<double>();
}

double segmentDurationForSuggest(const std::filesystem::path& metaJson) {
  return segmentDurationForSave(metaJson).value_or(0.0);
}

std::optional<std::filesystem::path> demoBagDirectory(const json& arguments,
                                                      const std::optional<std::filesystem::path>& openDemo) {
  // The text is used without checking that the folder exists.
  if (auto dir = textArgument(arguments, "dir"); dir && !dir->empty()) return std::filesystem::path(*dir);
  return openDemo;
}

}  // namespace vexa::tools
