/*
 * Builds the definitions of the tools that work on apps, raw input and window frames, each as a
 * name, a description, a map of arguments and a list of required ones. The texts are not notes for
 * programmers: they are part of the returned definition and tell the client how to call the tool,
 * so editing them changes what callers do. Each tool serves several actions through one flat set
 * of arguments, and the argument texts say which action reads which. Nothing is stored; each call
 * builds its definition anew.
 */
#include "app/tool_catalogue_definitions.h"
#include "app/tool_router.h"

namespace vexa::catalogue {

// Only `action` is in the required list, because that list holds for all actions alike. What a
// single action needs can be said only in the text, as `apps` does with "start: REQUIRED". The
// arguments marked legacy or deprecated stay listed with a text that steers callers away from
// them; `confirm_chrome_takeover` is described as accepted and ignored.
json sessionDefinition() {
  // Neighbouring literals are joined with nothing between them, so each piece must carry its own
  // space or \n at the end, or two words run together. In the example note "\\n" is deliberate:
  // the client sees a backslash and an n, as in a quoted string, while "\n" elsewhere is a real
  // line break. Arrows and dashes stand in the literals as they are, so the file has to stay in
  // UTF-8. The spans rule works out like this: a segment of 10 seconds could be keep 0 to 4, cut 4
  // to 9, keep 9 to 10, with no gap or overlap.
  return ToolRouter::toolDefinition(
      "session",
      "Target an app or site and get the best next step. Actions: start, end, info, "
      "list_apps, activate.\n"
      "\n"
      "On `end`, write a `note` as a COMPILED PLAYBOOK for future runs on this site — not "
      "freeform thoughts. Structure:\n"
      "\n"
      "## Task\n"
      "<one line — the goal. Generalize the variable parts: \"add $PRODUCT to cart\" not "
      "\"add SG cricket shoes to cart\">\n"
      "\n"
      "## Steps\n"
      "1. <tool(action, key_args)> → <1-line result>\n"
      "2. ...\n"
      "\n"
      "## Friction\n"
      "- step N: <what failed> → <what worked>\n"
      "\n"
      "## Quirks\n"
      "- <site-specific transport/framework detail: which inputs need `fill { insert_text: "
      "true }`, which buttons need `requestSubmit()` instead of `.click()`, dropdowns that "
      "need click-to-open, ARIA role mismatches>\n"
      "\n"
      "Example note:\n"
      "\"## Task\\n"
      "Add $PRODUCT to cart on amazon.com\\n"
      "## Steps\\n"
      "1. session.start chrome:amazon.com/s?k=$PRODUCT → landed on search results\\n"
      "2. web.scan link 'product result' → top suggestion = navigate_<model>\\n"
      "3. web.action tool_name → product page loaded\\n"
      "4. web.vision_click 'Add to Cart' → cart badge incremented\\n"
      "## Friction\\n"
      "- step 4: click_by_selector [aria-label='Add to cart'] → not_found; vision_click "
      "'Add to Cart' worked\\n"
      "## Quirks\\n"
      "- Amazon's Add-to-Cart button has no stable selector; vision_click is the canonical "
      "path.\"\n"
      "\n"
      "Notes surface on future `session.start` AND as `hints` on `web.scan` (top semantic "
      "matches to the scan purpose). Keep notes tight — one task's playbook per note. "
      "Sprawling 5-paragraph notes get outranked by fresher focused ones.\n"
      "\n"
      "NARRATED DEMO MODE: when a `recording start_demo { id }` bag is open, every "
      "`session start`/`end` pair auto-records a segment. On `session end` you can pass an "
      "optional `narrative` arg describing the cut you want for THAT segment — `{intent?, "
      "voice?, spans: [{t, to, op, say?, factor?, duration?}, ...]}`. Ops: `keep` (with "
      "optional `say` for narration), `cut`, `speed { factor }`, `pause { duration }`. "
      "Spans must be ordered, contiguous, and cover the full segment duration. The "
      "segment's `meta.json` records duration so you can author the narrative against real "
      "timestamps. After all segments end, `recording stitch_demo { dir }` opens an "
      "approval gate previewing TTS lines + cache hits; on `approved: true` it renders "
      "combined.mp4.",
      json{
          {"action", prop("string", "start, end, info, list_apps, or activate")},
          {"apps", stringArrayProp(
              "start: REQUIRED. Where to work. Entries: 'chrome:<host-or-url>', "
              "'safari:<host-or-url>', '<bundle_id>', or bare app name (e.g. 'Slack'). Tried in "
              "order; first match wins. Include path+query on chrome entry (e.g. "
              "'chrome:amazon.com/s?k=sg+shoes') to land directly on a search result page.")},
          {"app_name", prop("string", "Legacy: App name. Prefer `apps`.")},
          {"bundle_id", prop("string", "Legacy: Bundle ID. Prefer `apps`.")},
          {"intent", prop("string", "What you want to do")},
          {"group", prop("string", "Tool group for info")},
          {"note", prop("string", "Session notes for end")},
          {"target", prop("string", "Domain or bundle_id for end")},
          {"activate", prop("boolean",
              "start: bring app to foreground (default true). Set false only for read-only "
              "background observation — system.* input won't reach the app.")},
          {"confirm_chrome_takeover", prop("boolean",
              "deprecated — no longer needed. Electron apps now attach on their own bridge "
              "alongside Chrome. Accepted and ignored for backward compatibility.")},
          {"reset_profile", prop("boolean",
              "start (chrome only): rotate Vexa's automation Chrome profile to `default.bak-<ts>` "
              "before spawning. Use when an earlier start reported a Chrome crash-on-launch "
              "diagnosis. Safe — Vexa's profile is separate from your personal Chrome.")}
      },
      json::array({"action"}));
}

// Arguments whose name says enough, such as `x` or `text`, use the form of prop without a
// description. The others say which actions they belong to, what the default is or which direction
// is positive: a `delta_y` of 3 scrolls down, -3 up.
json systemDefinition() {
  // The argument map becomes a JSON object only while every entry is a pair that begins with a
  // string. One entry of another shape would turn the whole map into an array, and a repeated key
  // would silently keep its first value.
  return ToolRouter::toolDefinition(
      "system",
      "Low-level primitives for native apps. See vexa-native-apps. Actions: find, click, "
      "type, key, move, drag, scroll, menu_list, menu_click, clipboard_get, clipboard_set, "
      "clipboard_paste.",
      json{
          {"action", prop("string")},
          {"text", prop("string")},
          {"key", prop("string", "e.g. cmd+s, return")},
          {"x", prop("integer")},
          {"y", prop("integer")},
          {"button", prop("string", "click/drag: left|right (default left)")},
          {"clicks", prop("integer", "click: 1|2|3 (default 1)")},
          {"modifiers", prop("array",
              "click/drag: held during the action — any of cmd, shift, alt, ctrl")},
          {"from_x", prop("integer")},
          {"from_y", prop("integer")},
          {"to_x", prop("integer")},
          {"to_y", prop("integer")},
          {"duration", prop("number")},
          {"intent", prop("string")},
          {"method", prop("string", "dom|vision|auto")},
          {"delta_y", prop("integer", "+ down")},
          {"delta_x", prop("integer", "+ right")},
          {"path", prop("array", "menu path")}
      },
      json::array({"action"}));
}

// `set` has four numbers to work with, but none is required, since `get` shares the same schema
// and needs only `action`.
json windowDefinition() {
  // json::array makes the required list an array explicitly. Plain braces would be read as an
  // object as soon as they held two pairs, so the explicit form is the one to keep when adding
  // names.
  return ToolRouter::toolDefinition(
      "window",
      "Window frame management. Actions: get, set.",
      json{
          {"action", prop("string", "get or set")},
          {"x", prop("integer", "X position")},
          {"y", prop("integer", "Y position")},
          {"width", prop("integer", "Width")},
          {"height", prop("integer", "Height")}
      },
      json::array({"action"}));
}

}  // namespace vexa::catalogue
