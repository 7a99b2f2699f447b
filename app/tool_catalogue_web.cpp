/*
 * Builds the definition of the `web` tool, which gathers all browser actions behind one name and
 * one flat table of arguments. The description lays out the order of calls: start pins a tab, scan
 * finds elements, run_js or action works on them, and end closes with a note. Identifiers returned
 * by scan are the thread between those steps, as later calls pass them back as arguments. The
 * single function holds no state and hands everything to ToolRouter::toolDefinition, so the
 * strings and the property table are all there is to maintain.
 */
#include "app/tool_catalogue_definitions.h"
#include "app/tool_router.h"

namespace vexa::catalogue {

// Scan results feed several arguments that are not interchangeable. `vexa_id` is an integer that
// binds `el` in run_js, with `tool_name` as the alternative; `container_id` scopes drill and read;
// `near_container_id` limits vision_click to one region. `ax_node_id` is a string tied to the live
// document, so it has to be fetched again after navigation. Since all actions share one table, the
// prefix in a description, such as "drag:" or "emulate:", is what assigns an argument to its
// action. `steps` here counts mouse moves, whereas in `execute` it is a list of actions.
json webDefinition() {
  // Adjacent literals join with nothing between them, so each piece needs its own trailing space
  // or \n. A new action belongs in the full action list as well as in the prefixes of its
  // arguments. The limits are only quoted here and must agree with the code applying them: a
  // six-word `purpose` is accepted and a seven-word one rejected, and a vision_click match at 0.60
  // misses the usual 0.75 floor but clears 0.55 once `near_text` resolves. `goal` stays listed
  // because older callers still send it. Only `action` is required, as no other argument suits
  // every action.
  return ToolRouter::toolDefinition(
      "web",
      "Browser automation (Chrome/Safari).\n"
      "\n"
      "Canonical flow:\n"
      "  1. `start { browser, url }` — pin tab.\n"
      "  2. `scan { element, purpose }` — returns up to 3 suggestions with `vexa_id`, "
      "`tool_name`, and `can` (pruned to the single action-mode matching your purpose: one "
      "of click|type|toggle|select|submit).\n"
      "  3. `run_js { vexa_id, code }` — run JS with `el` bound to the suggestion's "
      "element. Use `can` to pick the right code:\n"
      "     - can=['click'] → `code: \"el.click()\"`\n"
      "     - can=['type']  → `code: \"el.focus(); el.value='X'; el.dispatchEvent(new "
      "Event('input',{bubbles:true}))\"`\n"
      "     - can=['submit']→ `code: \"el.closest('form')?.requestSubmit() ?? "
      "el.click()\"`\n"
      "     - can=['toggle']→ `code: \"el.click()\"`\n"
      "     - can=['select']→ `code: \"el.click()\"` (opens dropdown; then scan for "
      "options)\n"
      "  4. `end { note }` — capture any site quirks.\n"
      "\n"
      "Alternate action paths:\n"
      "  - `action { tool_name }` — structured action. Identical outcome to `run_js` for "
      "most cases; use if you want Vexa to manage retarget-on-miss.\n"
      "  - `evaluate { code }` — page-wide JS (no element binding). Use when scan returned "
      "no suggestions and you want to write a one-shot `document.querySelector(...)` "
      "sweep.\n"
      "\n"
      "Fallback for empty scan: `evaluate { code }` writing custom JS first; "
      "`search_available_tools { query }` / grep `scan_file` for discovery; "
      "`click_by_text` / `click_by_selector` / `vision_click` for edge cases. Canvas "
      "editors (Docs/Sheets/Slides): `paste { text }` after focusing. CAPTCHA/2FA/paywall: "
      "`await_human { reason, prompt }`.\n"
      "\n"
      "Full action list: start, end, tabs, scan, navigate, content, run_js, action, "
      "evaluate, click, click_at, drag, fill, type_keys, key, paste, click_by_text, "
      "click_by_selector, vision_click, hover, focus, drill, read, switch_tab, "
      "bring_to_front, scroll, wait_for, upload_file, options, select_option, await_human, "
      "resume, dialog, emulate, intercept, downloads, har_start, har_stop.\n"
      "\n"
      "Pixel escape hatch: when scan/run_js can't reach the target, `click_at { x, y, "
      "button?, clicks?, modifiers? }` and `drag { from_x, from_y, to_x, to_y, button?, "
      "modifiers?, steps? }` drive raw viewport-pixel input via CDP — covers right-click "
      "context menus, cmd/shift-click, and canvas/slider drags.",
      json{
          {"action", prop("string")},
          {"element", prop("string",
              "scan / navigate: kind of web element — 'button' | 'input' | 'link' | 'card' | "
              "'dropdown' | 'checkbox' | 'tab' | 'chip' | 'picker' | ... Required for scan along "
              "with `purpose`. Drives the tool-name prefix filter (button → click_, input → fill_, "
              "link → navigate_, ...).")},
          {"purpose", prop("string",
              "scan / navigate: 2-4 content words naming the target element. Noun-phrase form, NOT "
              "a full sentence. Good examples: 'car values', 'admissions', 'running shoes size "
              "10', 'add to cart', 'track package', 'date picker', 'newsletter signup'. Bad: 'open "
              "the product detail page for a wireless headphones listing' (too verbose — verbose "
              "queries score below the 0.80 confidence floor). If purpose exceeds 6 words the scan "
              "is rejected with a retry hint. Vexa adds page title + host automatically — describe "
              "the target, not the location.")},
          {"search_phrase", prop("string",
              "`web content { search_phrase }`: short description of the TEXT you want from the "
              "page ('history of HTTP versions', 'current price', 'opening hours'). Returns top-K "
              "ranked paragraphs. Also used by `vision_click` as the on-screen text to locate and "
              "click. Does NOT apply to scan — use `element` + `purpose` for scan. Renamed from "
              "`goal`; `goal` is still accepted for legacy callers.")},
          {"goal", prop("string",
              "DEPRECATED alias for `search_phrase` on content/vision_click. Prefer "
              "`search_phrase` in new calls — `goal` was being confused with session-level goals.")},
          {"intent", prop("string",
              "action / navigate / start: expected post-state or session goal (free-form). Does "
              "not apply to scan.")},
          {"tool_name", prop("string")},
          {"value", prop("string")},
          {"text", prop("string")},
          {"selector", prop("string", "CSS selector")},
          {"clear", prop("boolean")},
          {"path", prop("string", "URL for navigate")},
          {"url", prop("string", "tabs: substring filter")},
          {"title", prop("string", "tabs: title filter")},
          {"container", prop("string")},
          {"ax_node_id", prop("string",
              "click/hover/focus/fill: node id from a prior scan/drill response. First-class "
              "addressing — no selector, no tool name. Ids are bound to the live document; "
              "re-scan/re-drill after navigation.")},
          {"container_id", prop("string",
              "drill/read: container id (from scan's containers[]) to scope the operation. drill "
              "returns ranked items + lines inside that container; read returns ranked text lines.")},
          {"near_container_id", prop("string",
              "vision_click: container id (from scan's containers[]) to scope OCR to that region. "
              "Use when the target text is repeated across chrome + content (e.g. 'UK 8' appears "
              "in both a filter pill and product cards). Pick a container's ax_node_id from a "
              "prior scan and pass it here; only OCR hits inside that container's bbox are "
              "considered.")},
          {"near_text", prop("string",
              "vision_click: an anchor phrase to spatially disambiguate duplicates. When two "
              "identical labels exist (e.g. 'ENGLISH' under 'India' and 'United States' on a "
              "geo-picker modal), pass `near_text: 'United States'` to prefer the copy nearest the "
              "anchor. Distance blends with semantic score. When near_text resolves, the "
              "confidence floor drops from 0.75 to 0.55 since position is now doing the "
              "disambiguation work.")},
          {"insert_text", prop("boolean",
              "fill: fast-path via Input.insertText (atomic, skips key events — doesn't fire "
              "submit-on-Enter handlers). Default false uses per-char dispatchKeyEvent with "
              "trusted beforeinput/input.")},
          {"top_k", prop("integer", "read/search: max ranked items to return.")},
          {"browser", prop("string", "safari|chrome|auto")},
          {"target", prop("string",
              "scan / action / navigate / content: address a specific bridge when multiple are "
              "attached. Accepted: 'chrome', a bundle id ('com.tinyspeck.slackmacgap'), a friendly "
              "app name ('Slack'), or a URL substring ('app.slack.com'). Omit to use the "
              "last-attached bridge. The list of currently-live targets is in `session info`'s "
              "`active_surfaces`.")},
          {"query", prop("string")},
          {"fields", prop("object")},
          {"match", prop("object", "click_row: header→value substring match")},
          {"index", prop("integer", "click_row: 1-based row number (alternative to match)")},
          {"column", prop("string", "click_row: header name of cell to click")},
          {"key", prop("string", "key: e.g. 'Enter', 'Tab', 'Escape', 'ArrowDown'")},
          {"shift", prop("boolean", "key: hold shift modifier")},
          {"new_tab", prop("boolean")},
          {"target_id", prop("string",
              "start / navigate: pin to a specific saved tab from saved_tabs. Overrides "
              "origin-reuse heuristic.")},
          {"reason", prop("string", "await_human: captcha|2fa|identity|paywall|consent.")},
          {"prompt", prop("string", "await_human: verbatim user instruction")},
          {"hint", prop("string")},
          {"prompt_id", prop("string")},
          {"amount", prop("string", "scroll: page | half | top")},
          {"dy", prop("number", "scroll: vertical pixels (positive = down)")},
          {"dx", prop("number", "scroll: horizontal pixels (positive = right)")},
          {"smooth", prop("boolean", "scroll: smooth animation (default true)")},
          {"decision", prop("string", "dialog: accept or dismiss")},
          {"prompt_text", prop("string", "dialog: text for prompt()")},
          {"width", prop("integer", "emulate: viewport width in CSS px")},
          {"height", prop("integer", "emulate: viewport height in CSS px")},
          {"dpr", prop("number", "emulate: device pixel ratio (0 = keep default)")},
          {"user_agent", prop("string", "emulate: navigator.userAgent override")},
          {"mobile", prop("boolean", "emulate: emulate mobile viewport semantics")},
          {"block", prop("array", "intercept: URL substring patterns to block")},
          {"allow", prop("array", "intercept: URL substrings exempt from block")},
          {"headers", prop("object", "intercept: extra request headers to inject")},
          {"subaction", prop("string", "downloads: list (default) or set_dir")},
          {"dir", prop("string", "downloads set_dir: absolute path")},
          {"code", prop("string",
              "evaluate/run_js: JS expression. evaluate runs page-wide; run_js binds `el` to a "
              "scan suggestion's element (pass `tool_name` or `vexa_id` with it; `el.click()` is "
              "routed through a safe click path that handles React SPAs).")},
          {"vexa_id", prop("integer",
              "run_js: vexa_id from a scan suggestion. Scopes `el` to the matching DOM node. "
              "Alternative: pass `tool_name`.")},
          {"x", prop("integer", "click_at: viewport pixel x")},
          {"y", prop("integer", "click_at: viewport pixel y")},
          {"button", prop("string",
              "click_at/drag: left|right|middle (default left). Use right for context menus.")},
          {"clicks", prop("integer", "click_at: 1|2|3 (default 1). Use 2 for double-click.")},
          {"modifiers", prop("array",
              "click_at/drag: held during the action — any of cmd, shift, alt, ctrl. e.g. "
              "cmd-click to open in new tab, shift-click for range select.")},
          {"from_x", prop("integer", "drag: start viewport pixel x")},
          {"from_y", prop("integer", "drag: start viewport pixel y")},
          {"to_x", prop("integer", "drag: end viewport pixel x")},
          {"to_y", prop("integer", "drag: end viewport pixel y")},
          {"steps", prop("integer",
              "drag: intermediate mouseMoved events (default 10). Bump to 20+ for canvas/map drags "
              "that need finer motion.")}
      },
      json::array({"action"}));
}

}  // namespace vexa::catalogue
