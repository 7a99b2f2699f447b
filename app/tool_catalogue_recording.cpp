/*
 * Builds the single definition of the recording tool, which covers plain recordings, demos of
 * several narrated segments and the later editing of any video. The long description teaches the
 * client the order of calls for each of these three ways of working, and the argument map below it
 * gives the details per argument. All actions share that one map, so most argument texts begin
 * with the actions that read them. The code that carries out the actions is separate from these
 * texts: a changed default, range or action name has to be changed in both places.
 */
#include "app/tool_catalogue_definitions.h"
#include "app/tool_router.h"

namespace vexa::catalogue {

// An action is named in up to three places here: the description, the list in the text of
// `action`, and the prefixes of the arguments it reads, so a new or renamed one must be carried
// through them all. Only `action` is required, as the other arguments depend on it. Two flows take
// more than one call. With `approved`, the first call returns a prompt for the user and the second
// repeats the request with true. With `stitch_demo`, the call returns a job_id at once and
// `stitch_status` is polled, unless `wait` is true.
json recordingDefinition() {
  // The time arguments use different clocks. Ranges and speed segments count source seconds,
  // script times count seconds after the speed change. In the example given for `speed`, source 2
  // to 5 at 3x lasts 1 second and 5 to 7 at 0.5x lasts 4, so source second 5 is script time 3, and
  // second 7 is 2 + 1 + 4 = 7. For ranges, dropping [2, 4] and [6, 7] from 10 seconds equals
  // keeping [0, 2], [4, 6] and [7, 10]. `speed` uses untypedProp because it takes a number or an
  // array, and one declared type would rule out the other form.
  return ToolRouter::toolDefinition(
      "recording",
      "Screen recording + multi-segment narrated demos + post-hoc polish. Three flavors:\n"
      "\n"
      "  A. SIMPLE — one mp4, optional voiceover. Actions: `start` / `stop` / `read` / "
      "`narrate_video` / `render` / `presets` / `permission_status`. `start { mode: "
      "\"browser\"|\"window\"|\"display\", output_name? }` begins recording; `stop` saves "
      "the mp4. `read { input }` returns an OCR timeline of an existing video. "
      "`narrate_video { input, script: [{t, text}], approved? }` mixes voiceover onto an "
      "mp4 — two-call flow with an approval gate (returns `awaiting_human` + `prompt_id`; "
      "relay to user, call `web resume`, re-call with `approved: true`). `render` applies "
      "a gradient background; `presets` lists the options.\n"
      "\n"
      "  B. NARRATED DEMO — multi-segment, agent authors the edit. Read the "
      "vexa-narrated-demo skill for the mental model. Path:\n"
      "     1. `recording start_demo { id: \"my-demo\" }` opens a demo bag.\n"
      "     2. Each subsequent `session start { apps, intent }` auto-starts a segment "
      "recording. Drive the flow normally with web/system tools.\n"
      "     3. `session end { note, narrative }` saves the segment AND the agent's edit. "
      "`narrative` is `{intent?, voice?, voice_settings?, spans: [...]}` where each span "
      "is `{t, to, op, ...}`. Ops: `keep` (optionally with `say` for narration), `cut`, "
      "`speed { factor }`, `pause { duration }` (frame-freeze, allows t==to). Spans must "
      "be ordered, contiguous, and cover [0, recording_duration]. Validation rejects gaps, "
      "overlaps, unknown ops, and missing required fields with precise per-span errors. "
      "NARRATION DRIVES CUTS: each `say` line is a moment to keep; everything between "
      "moments should be `cut`.\n"
      "     4. Repeat for more segments.\n"
      "     5. `recording stitch_demo { dir, subtitles?, background? }` renders "
      "combined.mp4 + combined.actions.jsonl in the demo bag. Pass `subtitles: true` to "
      "burn karaoke-style phrase subs from each segment's `say` lines. Pass `background: "
      "\"<preset>\"` (e.g. `ice`, `slate`, `dusk`) to wrap the video in a gradient with "
      "subs in the bottom margin. Both flags are optional and stack. (Approval gate "
      "currently auto-approved in dev mode.)\n"
      "     6. To iterate without re-recording: `recording set_narrative { dir: "
      "<segment_dir>, narrative: {...} }` replaces a segment's edit. Re-call "
      "`stitch_demo`. TTS lines whose text + voice didn't change reuse cached audio (free "
      "re-render); only changed lines burn provider credit.\n"
      "     7. Stuck? `recording suggest_narrative { dir: <segment_dir> }` reads the "
      "segment's actions.jsonl and proposes a draft narrative with sensible cuts + "
      "placeholder narration text seeded from each tool's `purpose` arg. Edit the draft, "
      "then submit via set_narrative.\n"
      "  Also: `end_demo` to close a bag without stitching.\n"
      "\n"
      "  C. POLISH (any mp4, even one Vexa didn't record). For taking a user-supplied "
      "recording and revoicing it / cutting dead time:\n"
      "     - `transcribe { input, locale? }` → Apple on-device STT, returns `script: [{t, "
      "t_end, text}]` ready for narrate_video.\n"
      "     - `revoice { input, voice, background?, subtitles?, approved? }` → STT the "
      "input, TTS the transcript in `voice`, mute the original audio, render. Two-call "
      "approval gate.\n"
      "     - `suggest_cuts { input, lead_pad?, tail_pad?, min_gap? }` → returns `cuts: "
      "[{t_start, t_end, reason}]` for dead-time gaps (no voice + no action). Pipe into "
      "`render { drop_ranges }`. Never auto-applies — review before rendering.\n"
      "     - `render` accepts `keep_ranges` / `drop_ranges` for multi-range cuts in one "
      "pass.\n"
      "     - `narrate_video` accepts `mute_source: true` to drop the source audio "
      "entirely instead of ducking — required for clean revoice.",
      json{
          {"action", prop("string",
              "start | stop | start_demo | end_demo | suggest_narrative | set_narrative | "
              "stitch_demo | stitch_status | permission_status | presets | render | read | "
              "narrate_video | transcribe | revoice | suggest_cuts")},
          {"dir", prop("string",
              "set_narrative / stitch_demo: path to a segment dir or demo bag dir")},
          {"narrative", prop("object",
              "session end / set_narrative: {intent?, voice?, voice_settings?, spans: [{t, to, op, "
              "say?, factor?, duration?}, ...]}. Ops: keep, cut, speed, pause. Spans must be "
              "ordered + contiguous covering [0, recording_duration]")},
          {"mode", prop("string",
              "window, display, or browser (browser records the Vexa-pinned browser tab directly, "
              "no OS permissions needed)")},
          {"mic", prop("boolean",
              "start: capture the default microphone alongside system audio in the recorded mp4 "
              "(macOS 15+). Default false — agent recordings stay silent for the narrated-demo "
              "flow. Pass true for personal recordings where the user wants to narrate live. "
              "Requires Microphone permission; macOS prompts on first use. One-shot: cleared after "
              "this start so a subsequent recording without `mic` reverts to silent.")},
          {"narration", prop("array",
              "Narration: array of {before|after: N, text: \"...\"} anchored to dry_run step N")},
          {"approved", prop("boolean", "Set true after user approves narrate preview")},
          {"voice", prop("string", "TTS voice name. Default: brian")},
          {"output_name", prop("string",
              "start / narrate: filename stem for the mp4 (no extension, no directory). Sanitized "
              "to [A-Za-z0-9_-], spaces become dashes. Default: vexa-demo-<timestamp>.")},
          {"recording_id", prop("string", "Optional id from a prior recording job.")},
          {"text", prop("string", "For say: message text")},
          {"wait_for_reply", prop("boolean")},
          {"wait_seconds", prop("number")},
          {"peek", prop("boolean", "For inbox: read without clearing")},
          {"id", prop("string",
              "start_demo: demo bag id (becomes the dir name). personas: persona id.")},
          {"input", prop("string",
              "render/read: path to source .mp4 (or any AVAsset-readable video)")},
          {"fps", prop("number",
              "read: frame sampling rate, 0.5–10.0 (default 2.0). Lower for long videos, higher "
              "for fast transitions.")},
          {"script", prop("array",
              "narrate_video: ordered narration lines `[{t: Double, text: String, emphasize?: "
              "[{phrase: String, color?: String}]}]`. `t` = voiceover-start timestamp in seconds "
              "from source origin. `emphasize` optionally flags phrases inside the line; each "
              "matched word gets an `emphasize: <color>` tag in the emitted words.json so a player "
              "can color it. `color` defaults to amber `#fbbf24`. narrate (legacy): full step list.")},
          {"annotations", prop("array",
              "narrate_video (optional): text-anchored colored underlines. `[{t_start: Double, "
              "t_end: Double, text: String, color?: String}]`. The coordinator OCRs the frame at "
              "t_start, finds the text (case-insensitive, first match), and draws a line under its "
              "bbox from t_start to t_end. Color: named (red, yellow, green, blue, orange, "
              "magenta, cyan, white) or hex #RRGGBB. Default yellow.")},
          {"subtitles", prop("boolean",
              "narrate_video: burn karaoke-style phrase subtitles into the output video. Groups "
              "words (from Apple STT alignment) into phrases (<=5 words, break on punctuation) and "
              "overlays a dark pill with the active phrase. Position: top-center when no "
              "background, bottom-margin when a background preset is set. Emphasized phrases from "
              "script `emphasize` hints render in color. Default true. words.json sidecar is "
              "always emitted regardless. ALSO honored by stitch_demo: pass `subtitles: true` to "
              "burn subs onto combined.mp4 in-place using each segment's narrative `say` lines (no "
              "double-mix — STT runs on the cached TTS for word timings only).")},
          {"background", prop("string",
              "narrate_video / stitch_demo (optional): apply a gradient background around the "
              "source video, like the `render` action. Preset id — e.g. slate, graphite, dusk, "
              "arctic, linen, ice, sunset, forest, blush. When set, the video is scaled to 82% and "
              "centered; subtitles move to the bottom gradient margin. List with `recording { "
              "action: \"presets\" }`.")},
          {"pauses", prop("array",
              "narrate_video (optional): freeze-frame holds for pacing. `[{t: Double, duration: "
              "Double}]`. `t` is the composition time (post-speed, post-previous-pauses) where the "
              "hold starts; `duration` is how long to freeze. Narration and subtitles can land "
              "during the pause to give key beats extra breathing room.")},
          {"output", prop("string", "render: output path. Default: <stem>.<preset>.mp4")},
          {"preset", prop("string",
              "render: background preset id. Defaults to slate. List with action:presets.")},
          {"speed", untypedProp(
              "render: scalar only. narrate_video: either a scalar multiplier applied to the whole "
              "video, OR an array of segments `[{t_start: Double, t_end: Double, value: Double}]` "
              "in SOURCE-time seconds to apply different speeds to different portions (e.g. "
              "`[{t_start:2, t_end:5, value:3}, {t_start:5, t_end:7, value:0.5}]`). Unspecified "
              "ranges play at 1x. Values outside a segment default to 1x. 0.1-10.0. Narration TTS "
              "stays at natural rate — script `t` values are interpreted on the post-speed "
              "composition clock.")},
          {"trim_start", prop("number",
              "render: keep-range start in seconds from source start. Default 0.")},
          {"trim_end", prop("number",
              "render: keep-range end in seconds from source start. Default: full duration.")},
          {"keep_ranges", prop("array",
              "render: multi-range edit. Array of `[start, end]` pairs (or `{start, end}` dicts) "
              "in source-time seconds; the renderer concats them in order. Supersedes "
              "trim_start/trim_end. Ranges must be ascending and non-overlapping. Use this to "
              "author 'keep these bits, drop the rest' edits in one render call.")},
          {"drop_ranges", prop("array",
              "render: inverse of keep_ranges — array of `[start, end]` pairs (or `{start, end}` "
              "dicts) in source-time seconds to REMOVE from the output. Vexa inverts them against "
              "the input duration. Convenient for surgical 'cut these dead-time slices' edits "
              "without computing the keep set yourself. Supersedes trim_start/trim_end. Ranges "
              "must be ascending and non-overlapping.")},
          {"job_id", prop("string",
              "stitch_status: poll the job returned by an asynchronous stitch_demo call. Returns "
              "state=running until done, then state=completed with the result payload (combined "
              "path, line counts) or state=failed with `error`.")},
          {"wait", prop("boolean",
              "stitch_demo: when true, block the call until the render finishes and return the "
              "final result inline (the legacy synchronous shape). Default false — stitch_demo "
              "returns a job_id immediately so the MCP client doesn't time out on long renders; "
              "poll with `stitch_status`.")}
      },
      json::array({"action"}));
}

}  // namespace vexa::catalogue
