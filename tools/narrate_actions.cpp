/*
 * Turns one tool call into a narration request and either asks the user to approve it or renders
 * it. The script, annotations and input file are checked first, on approved and unapproved calls
 * alike, so a call that cannot work opens no gate. The gate then decides: without a fresh approval
 * the call ends in a preview, with one it goes on to the remaining options and the rendering. The
 * rendering runs as a job task while the calling thread waits for its answer.
 */
#include "tools/narrate_actions.h"

#include <filesystem>
#include <system_error>

#include "base/error_result.h"
#include "base/expected.h"
#include "base/json_fields.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/human_gate.h"
#include "speech/tts_manager.h"
#include "tools/arguments.h"
#include "tools/job_task.h"
#include "video/background_presets.h"
#include "video/video_narrator_preview.h"

namespace vexa::tools {
namespace {

namespace Narrator = VideoNarratorCoordinator;

using base::error;

// In seconds, counted by the gate's clock: an approval resumed 301 seconds ago no longer lets a
// call through.
constexpr double kApprovalMaxAge = 300;
constexpr const char* kApprovalHint =
    "Paste this preview to the user. Only call narrate_video with `approved: true` after the user explicitly "
    "confirms. Call `web resume` first to clear the gate.";

// The request from the arguments every call checks, approved or not, or
// the error that answers the call.
Expected<Narrator::NarrationRequest, std::string> checkScript(const json& arguments, TTSManager& speech) {
  Narrator::NarrationRequest request;
  auto input = textArgument(arguments, "input");
  if (!input || input->empty())
    return std::string("narrate_video requires `input` \u2014 absolute path to the source mp4");
  request.input = *input;
  auto script = Narrator::parseScript(base::anyField(arguments, "script"));
  if (!script)
    return std::string(
        "narrate_video requires `script` \u2014 array of {t: Double, text: String}. Authored from a `recording read` "
        "timeline.");
  // A script that parses to no lines gets its own message, apart from one that is missing or
  // malformed.
  if (script->empty()) return std::string("script is empty \u2014 nothing to narrate");
  request.script = std::move(*script);
  auto annotations = Narrator::parseAnnotations(base::anyField(arguments, "annotations"));
  if (!annotations)
    return std::string(
        "`annotations` must be an array of {t_start: Double, t_end: Double, text: String, color?: String}. `color` "
        "accepts named (red, yellow, green, blue, orange, magenta, cyan, white) or hex (#RRGGBB).");
  request.annotations = std::move(*annotations);
  // Nothing is asked of the person, nor spent, for a video that is not there.
  std::string path = base::expandingTildeInPath(request.input);
  std::error_code ec;
  // The error_code overload answers false instead of throwing, so a path that cannot be examined
  // is also reported as not found. The message shows the expanded path, while the request keeps
  // the text as it was sent.
  if (!std::filesystem::exists(path, ec)) return "input not found: " + path;
  request.voice = textArgument(arguments, "voice").value_or(speech.defaultVoice());
  return request;
}

// The gate's answer, with the preview beside its own keys.
json askForApproval(const Narrator::NarrationRequest& request, HumanGate& gate) {
  json preview = Narrator::previewNarration(request.input, request.script, request.voice, request.annotations);
  // The gate shows the preview's own summary when there is one as text; the fixed sentence stands
  // in otherwise.
  std::string prompt = preview.contains("summary_text") && preview["summary_text"].is_string()
                           ? preview["summary_text"].get<std::string>()
                           : "Video narration ready for approval.";
  json answer = gate.request(kNarrateApprovalReason, prompt, std::string(kApprovalHint));
  // A "preview" key that the gate already set wins over this one.
  if (!answer.contains("preview")) answer["preview"] = std::move(preview);
  return answer;
}

}  // namespace

json narrateVideo(const json& arguments, HumanGate& humanGate, TTSManager& speech, Narrator::NarrationSeams seams) {
  auto checked = checkScript(arguments, speech);
  if (!checked) return error(checked.error());
  auto request = std::move(*checked);

  // Either key counts as asking. Comparing the optional with true makes an absent flag the same as
  // false.
  const bool asked = boolArgument(arguments, "approved") == true || boolArgument(arguments, "confirm") == true;
  // The order matters: consumeApproval runs only when the call asks for it, so a plain preview
  // call does not use up an approval the user has given. A call that asks without a fresh approval
  // gets the preview again instead of an error.
  if (!asked || !humanGate.consumeApproval(kNarrateApprovalReason, kApprovalMaxAge))
    return askForApproval(request, humanGate);

  // From here the approval is spent: a bad argument asks for a new one.
  request.subtitles = boolArgument(arguments, "subtitles").value_or(true);
  request.muteSource = boolArgument(arguments, "mute_source").value_or(false);
  // An empty name means no background. The lookup is in lower case, so "Sunset" finds the sunset
  // preset, while the error quotes the name as it was typed.
  if (auto name = textArgument(arguments, "background"); name && !name->empty()) {
    request.background = BackgroundPresets::preset(base::unicodeLower(*name));
    if (!request.background)
      return error("unknown background preset '" + *name + "'. Use `recording { action: \"presets\" }` to list.");
  }
  auto speed = Narrator::parseSpeed(base::anyField(arguments, "speed"));
  if (!speed)
    return error(
        "`speed` must be a number OR an array of `{t_start: Double, t_end: Double, value: Double}` segments in "
        "source-time seconds.");
  request.speed = speed->constant;
  request.speedSegments = std::move(speed->segments);
  auto pauses = Narrator::parsePauses(base::anyField(arguments, "pauses"));
  if (!pauses) return error("`pauses` must be an array of {t: Double, duration: Double} \u2014 both in post-speed seconds.");
  request.pauses = std::move(*pauses);

  // The task holds the speech manager and not a copy of it; that works because runJobTask returns
  // only after the body has ended. If narrate throws, the pre-filled error becomes the answer.
  return runJobTask<json>(error("narrate_video did not complete"),
                          [request = std::move(request), speech = &speech, seams] {
                            return Narrator::narrate(request, *speech, seams);
                          });
}

}  // namespace vexa::tools
