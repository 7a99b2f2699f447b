#pragma once
// How the "session" and "recording" tools read what a session and a demo
// are about: pure functions of the arguments, a result or a file, where
// absence is the answer and the calling action decides what it means.
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/workspace.h"

namespace vexa::tools {

// The label of a demo segment from a successful session start: the host of
// its "url", else its "bundle_id", else its "app" (texts as they are, even
// empty), else the hint through which the target was found.
std::string targetHintArguments(const json& startResult, const std::string& fallback);

// Where a session end files its note: a non-empty "target", else the
// attached application's bundle id, else its name.
std::optional<std::string> sessionEndTarget(const json& arguments,
                                            const std::optional<platform::RunningApplication>& attached);

// The numeric "duration" of a segment's meta.json; 0 when the file or the
// number is missing, so a stored 0 reads as unknown.
double segmentDurationForSuggest(const std::filesystem::path& metaJson);
// The same with nothing for unknown.
std::optional<double> segmentDurationForSave(const std::filesystem::path& metaJson);

// The demo folder a stitch works on: a non-empty "dir" as given (no "~",
// relative to the working folder), else the open demo's folder.
std::optional<std::filesystem::path> demoBagDirectory(const json& arguments,
                                                      const std::optional<std::filesystem::path>& openDemo);

}  // namespace vexa::tools
