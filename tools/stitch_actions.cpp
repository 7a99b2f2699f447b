/*
 * Plans a demo stitch, holds it until a person approves, then runs it within the call or as a
 * background job that stitchStatus looks up by id. A call without a valid approval ends in a new
 * request at the gate, so a stitch normally takes two calls with a resume between them.
 */
#include "tools/stitch_actions.h"

#include "base/json_fields.h"
#include "platform/human_gate.h"
#include "recording/job_registry.h"
#include "tools/arguments.h"
#include "tools/job_task.h"
#include "tools/session_readers.h"

namespace vexa::tools {
namespace {

constexpr const char* kApprovalReason = "stitch_demo_approval";
// In seconds: an approval older than five minutes is refused and has to be asked for again.
constexpr double kApprovalMaxAge = 300;

constexpr const char* kAwaitingInstructions =
    "Relay `prompt` + counts to the user. Only call stitch_demo with `approved: true` after explicit confirmation. "
    "Call `web resume` first to clear the gate.";
constexpr const char* kAwaitingHint = "Paste this preview to the user. Approve unlocks TTS spend + render.";

// These switches count only as the JSON value true: "true" as text, 1 and 0
// leave them off.
bool isTrue(const json& arguments, std::string_view key) { return base::booleanField(arguments, key) == true; }

std::string startedHint(const std::string& id) {
  return "Poll with `recording { action: \"stitch_status\", job_id: \"" + id +
         "\" }`. Returns state=running until combined.mp4 is ready, then state=completed with the result payload. "
         "Pass `wait: true` to stitch_demo to keep the legacy synchronous shape.";
}

// The gate and the answer get the same prompt text, so the person sees one wording in both places.
json askForApproval(const StitchPlan& plan, HumanGate& gate) {
  std::string prompt = plan.prompt();
  json asked = gate.request(kApprovalReason, prompt);
  json answer = {{"status", "awaiting_human"},
                 {"preview", plan.preview()},
                 {"prompt", prompt},
                 {"instructions", kAwaitingInstructions},
                 {"hint", kAwaitingHint}};
  if (auto id = base::textField(asked, "prompt_id")) answer["prompt_id"] = *id;
  return answer;
}

StitchJobInput jobInput(StitchPlan plan, const json& arguments) {
  StitchJobInput input;
  input.narrationLines = plan.narrationLines;
  input.cachedLines = plan.cachedLines;
  // Asked for before the moves below take the plan's contents.
  input.newLines = plan.newLines();
  input.segments = std::move(plan.segments);
  input.bag = std::move(plan.bag);
  input.warnings = std::move(plan.problems);
  input.subtitles = isTrue(arguments, "subtitles");
  input.background = textArgument(arguments, "background");
  // Without "dir" the stitch closes the demo by default; with "dir" it does so only if `close` is
  // true.
  input.close = !arguments.contains("dir") || isTrue(arguments, "close");
  return input;
}

}  // namespace

json stitchDemo(const json& arguments, const StitchContext& context) {
  auto planned = planStitch(demoBagDirectory(arguments, context.openDemo()));
  if (!planned) return planned.error();
  StitchPlan& plan = planned.value();

  // The flag is tested first, so a call without it never uses up an approval the gate holds.
  bool approved = isTrue(arguments, "approved") && context.gate.consumeApproval(kApprovalReason, kApprovalMaxAge);
  if (!approved) return askForApproval(plan, context.gate);

  // Has to be built before jobInput moves the segments out of the plan.
  json preview = {{"segments", plan.segments.size()},
                  {"narration_lines", plan.narrationLines},
                  {"tts_cache_hits", plan.cachedLines},
                  {"tts_new", plan.newLines()}};
  bool wait = isTrue(arguments, "wait");
  // Shared with the task, because a background job goes on using the input after this call has
  // returned. The services are copied for the same reason: the context is only borrowed.
  auto input = std::make_shared<StitchJobInput>(jobInput(std::move(plan), arguments));
  StitchServices services = context.services;
  if (wait)
    return runJobTask<json>({{"error", "stitch_demo did not complete"}},
                            [input, services] { return stitchJob(*input, services).result; });

  std::string id = context.jobs.create("stitch_demo", [input, services]() -> Result<json> {
    auto outcome = stitchJob(*input, services);
    // A failure text makes the job end as failed. The waiting call above returns the result
    // dictionary in both cases.
    if (outcome.failure) return Error{*outcome.failure};
    return std::move(outcome.result);
  });
  return {{"status", "started"}, {"job_id", id}, {"hint", startedHint(id)}, {"preview", std::move(preview)}};
}

json stitchStatus(const json& arguments, JobRegistry& jobs) {
  auto id = textArgument(arguments, "job_id");
  if (!id || id->empty()) return {{"error", "stitch_status requires `job_id` from a prior stitch_demo response"}};
  if (auto job = jobs.jobJSON(*id)) return *job;
  return {{"error", "no job found for id " + *id + " (may have aged out \u2014 re-run stitch_demo)"}};
}

}  // namespace vexa::tools
