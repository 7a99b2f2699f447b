#include "app/tool_router.h"
#include "extensions/extension_manager.h"

namespace vexa {
namespace {

// Standing guidance for agents; the domains are examples of URL patterns
// that land straight on a result page.
constexpr const char* kBaseInstructions = R"text(Vexa controls apps, browser pages, and system UI on the user's Mac.

Start with `session { action: "start", intent, apps }`. `apps[]` is required — declare where to work. Examples: `["chrome:amazon.com"]`, `["chrome:amazon.com/s?k=sg+shoes"]`, `["safari:mail.google.com"]`, `["com.apple.Notes"]`, `["Slack"]`. Entries tried in order; first match wins. Vexa pins an existing tab if it can, else opens one. Include path+query in the chrome/safari entry to land directly on the result page — skip typing into the search box.
Notes attach once per task at session start. Everything except `quick_commands` requires a session.

Priority: session → quick_commands → web → execute → search_available_tools → system.
Deeper guidance in skills: vexa-chrome, vexa-safari, vexa-native-apps, vexa-electron-apps, vexa-recording, vexa-narrated-demo, vexa-research, vexa-code-search.

Rules:
- Prefer Chrome for browser automation. Safari only supports navigation/content reads out of the box; scan/click/fill/type require the user to enable Safari → Develop → Developer Settings → "Allow JavaScript from Apple Events". If that toggle is off, tell the user to enable it or switch to Chrome — don't retry. See vexa-safari.
- Electron apps (Slack, Notion, Discord, VS Code, Figma, Claude Desktop, Cursor, Linear, etc.) attach via CDP. `session start apps: ["Slack"]` quits any running instance and relaunches it with a debug port so it can be driven with the same `web` tools as a browser page. Chrome stays attached on its own bridge — Electron and Chrome coexist. See vexa-electron-apps.
- `web navigate { path }` reuses the pinned tab; set `new_tab: true` only to preserve the current tab.
- `session end` requires a `note`.
- Narrated demos require dry-run + explicit user approval; never fake `approved: true`. See vexa-narrated-demo.
- CAPTCHA / 2FA / paywall / consent — `web await_human { reason, prompt }`, relay `prompt` verbatim, never solve. Resume with `web resume { prompt_id }`.
- URL-pattern nav before UI scan. Common patterns: amazon.com/s?k=<q>, google.com/search?q=<q>, youtube.com/results?search_query=<q>, maps.google.com/dir/<from>/<to>. Wrong guesses fail cleanly (redirect to root).
- `web scan { element, purpose }` — element: 'button'|'input'|'link'|'card'|'dropdown'|'checkbox'|'tab'|... (drives tool-name prefix). purpose: 2-4 content words naming the target element — NOT a sentence. Good: 'car values', 'admissions', 'add to cart', 'running shoes size 10', 'track package'. Bad: 'open the product detail page for a wireless headphones listing'. The embedding ranks terse labels best against terse queries; verbose purposes score below the 0.80 floor. Vexa adds page title + host automatically — describe the target, not the location. Empty `suggestions[]` → fall through to `search_available_tools { query }`. Scan may include a `hints: [String]` field with site-specific interaction quirks drawn from prior-session notes — read these alongside each suggestion's `can` for transport/framework-specific guidance.
- `web scan { element: "form" }` — form-schema mode. Returns every `<form>`'s full field list including hidden/disabled fields, plus `framework_detected` (react_hook_form | angular_reactive | html5) and `confidence`. Use on progressive forms (FedEx rate quote etc.) to plan ahead; treat `gated_by` as advisory and re-scan after each fill if the hints are wrong.
- For page TEXT, use `web content { search_phrase }` (separate endpoint from scan). `search_phrase` is a short description of the text you want (e.g. "opening hours", "current price"), not the session goal.
- Canvas editors (Docs / Sheets / Slides) — use `web paste { text }` after clicking to focus (synthetic key events are rejected as untrusted).
- Div-button sites (React: Swiggy / Flipkart / Myntra PDPs) — use `web click_by_text { text }` when scan returns empty.
- Before any external web research / doc lookup, call `research { action: "search", query }`; if nothing relevant comes back, do the research and then `research { action: "save", query, content }`. Skip for freshness-sensitive lookups (live prices, today's status) and trivial single-fact answers. See vexa-research.)text";

constexpr size_t kToolsShownPerExtension = 4;

std::string extensionLine(const ExtensionSummary& summary) {
  std::string line = "- `" + summary.id + "` — " + summary.description + " Tools: ";
  size_t shown = 0;
  for (const auto& tool : summary.tools) {
    if (shown == kToolsShownPerExtension) break;
    if (shown++) line += ", ";
    line += tool.value("name", "");
  }
  return line;
}

}  // namespace

std::string ToolRouter::instructions() {
  std::string text = kBaseInstructions;
  auto summaries = ExtensionManager::shared().summaries();
  if (summaries.empty()) return text;
  text += "\n## Extensions\n";
  for (size_t i = 0; i < summaries.size(); ++i) {
    if (i) text += "\n";
    text += extensionLine(summaries[i]);
  }
  text +=
      "\n\nExtension tools are searchable via `search_available_tools`. Use `extensions { "
      "action: \"list\" }` to see all.\n";
  return text;
}

}  // namespace vexa
