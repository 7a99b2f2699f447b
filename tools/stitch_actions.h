#pragma once
// The "recording" actions "stitch_demo" and "stitch_status": a demo bag
// planned and previewed, stitched only after the person at the desk has
// approved the speech it costs, in the background or within the call.
#include <filesystem>
#include <functional>
#include <optional>

#include "base/json.h"
#include "tools/stitch_job.h"

namespace vexa {
class HumanGate;
class JobRegistry;
}  // namespace vexa

namespace vexa::tools {

struct StitchContext {
  HumanGate& gate;
  JobRegistry& jobs;
  StitchServices services;
  // The open demo's folder, if any.
  std::function<std::optional<std::filesystem::path>()> openDemo;
};

json stitchDemo(const json& arguments, const StitchContext& context);
json stitchStatus(const json& arguments, JobRegistry& jobs);

}  // namespace vexa::tools
