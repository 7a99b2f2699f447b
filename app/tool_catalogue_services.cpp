/*
 * Builds the JSON definitions of eight tools, from tool search and research cache to calendar,
 * reminders and code search. Each function hands a tool name, a description, a table of argument
 * properties and a list of required arguments to ToolRouter::toolDefinition and returns the
 * result. The functions take no input and share no state, so they can be called in any order.
 * Allowed actions, defaults and per-action arguments are expressed as prose inside the strings, so
 * that wording is part of the interface a caller works from.
 */
#include "app/tool_catalogue_definitions.h"
#include "app/tool_router.h"

namespace vexa::catalogue {

// `query` is the one required argument; the other four only narrow or limit the result. The tool
// name is repeated in the text of `execute` and `web`, which send callers here to discover names,
// so a rename has to reach those strings too.
json searchAvailableToolsDefinition() {
  // The braces become a JSON object because every entry is a pair whose first item is a string. A
  // single entry of another shape would make the library build an array instead, and the property
  // table would lose its keys.
  return ToolRouter::toolDefinition(
      "search_available_tools",
      "Search the current hidden tool set by query and return only the best matching tools.",
      json{
          {"query", prop("string",
              "What tool you want to find, e.g. 'search input', 'checkout button', 'size dropdown'")},
          {"top_k", prop("integer", "Maximum results to return")},
          {"container", prop("string", "Optional section or group to narrow within")},
          {"tool_type", prop("string",
              "Optional tool kind to narrow within: click, fill, select, toggle, navigate")},
          {"min_score", prop("number", "Optional strictness for matching")}
      },
      json::array({"query"}));
}

// One schema covers four actions with different needs: save uses `query`, `content`, `source` and
// `tags`, search uses `query` and `top_k`, list uses `top_k`, and delete uses `id`. The catalogue
// test expects this tool to be hidden unless the filter names `research` exactly.
json researchDefinition() {
  // Only `action` can be required, since demanding `content` would reject a delete and demanding
  // `id` would reject a save. The defaults of 5 and unknown are just text at this point; editing
  // them changes what callers are told, not what value gets applied.
  return ToolRouter::toolDefinition(
      "research",
      "Persistent research cache. Save findings from any research to search later. "
      "Actions: save, search, list, delete.",
      json{
          {"action", prop("string", "save, search, list, or delete")},
          {"query", prop("string", "Research topic or search query (for save and search)")},
          {"content", prop("string", "Research findings to save (for save)")},
          {"source", prop("string",
              "Where it came from: web, docs, code, conversation (for save, default unknown)")},
          {"tags", prop("string", "Comma-separated tags (for save)")},
          {"top_k", prop("integer", "Max results (for search/list, default 5)")},
          {"id", prop("integer", "Entry ID (for delete)")}
      },
      json::array({"action"}));
}

// Speech can be described in two ways: a single `text` with a `voice`, or `lines` holding several
// {text, voice} pairs, which lets the voice differ from line to line. Neither form is marked
// required, so the schema accepts a call carrying only `action`.
json ttsDefinition() {
  // The element shape of `lines` appears only in its description, because prop receives just a
  // type name and a text.
  return ToolRouter::toolDefinition(
      "tts",
      "Text-to-speech. Actions: speak or prefetch.",
      json{
          {"action", prop("string", "speak or prefetch")},
          {"text", prop("string", "Text to speak")},
          {"voice", prop("string", "Voice name")},
          {"lines", prop("array", "Array of {text, voice}")}
      },
      json::array({"action"}));
}

// The description doubles as a recovery guide. When `run` reports a lacking template, the caller
// is told to `save` one under the same app and command; when a search finds at most one match, it
// is told it may fall back to UI automation.
json quickCommandsDefinition() {
  // The quoted "No script template for X.Y" is what a caller matches against the reply of `run`,
  // so the two wordings have to stay the same. In `template`, a placeholder such as
  // {{param|default}} carries its own fallback after the bar.
  return ToolRouter::toolDefinition(
      "quick_commands",
      "Direct app commands without navigating UI. Actions: search, run, save, delete, "
      "apps, list, refresh. Coverage depends on what each app registers as an AppIntent — "
      "Notes/Mail/Maps/Music expose rich catalogs; Reminders/Photos/Health expose very "
      "little on macOS. If `run` returns \"No script template for X.Y\", you can author "
      "and persist a new one in this session via `quick_commands save { app, command, "
      "template }` — see the `vexa-extend-intents` skill for the full procedure. If search "
      "returns 0-1 matches and you don't want to author a template, fall back to session "
      "start + UI automation.",
      json{
          {"action", prop("string", "search, run, save, delete, apps, list, or refresh")},
          {"query", prop("string", "Search query")},
          {"app", prop("string", "App name")},
          {"command", prop("string",
              "Command to run / save / delete (the intent id, e.g. 'SendMail')")},
          {"params", prop("object", "Command parameters (run only)")},
          {"template", prop("string",
              "save only: AppleScript template body with {{param|default}} placeholders. Use `do "
              "shell script` for CLI tools.")}
      },
      json::array({"action"}));
}

// `from` and `to` matter to list_events and find_free_slots but not to list_calendars or
// auth_status, so they are left out of the required list. In the action signatures a trailing
// question mark marks an optional argument; `duration_minutes` has none, so find_free_slots
// expects it.
json calendarDefinition() {
  // Both date forms are passed as plain strings. A date without a time means local midnight, the
  // start of that day, so covering one whole day takes the following date as `to`. A time ending
  // in Z is UTC and may fall on another local day.
  return ToolRouter::toolDefinition(
      "calendar",
      "Read the user's system calendar via EventKit (all accounts: iCloud, Google, "
      "Exchange, etc.). Recurrences are auto-expanded across the date range. Actions: "
      "list_calendars, list_events { from, to, query?, calendar_ids? }, find_free_slots { "
      "from, to, duration_minutes, calendar_ids? }, auth_status. Dates accept ISO 8601 "
      "(`2026-04-17T09:00:00Z`) or `YYYY-MM-DD` (treated as local midnight). First call "
      "triggers a one-time macOS permission prompt.",
      json{
          {"action", prop("string",
              "list_calendars, list_events, find_free_slots, auth_status")},
          {"from", prop("string", "Start date (ISO 8601 or YYYY-MM-DD)")},
          {"to", prop("string", "End date (ISO 8601 or YYYY-MM-DD)")},
          {"query", prop("string", "Filter events by title/notes/location substring")},
          {"calendar_ids", prop("array",
              "Limit to these calendar ids (from list_calendars)")},
          {"duration_minutes", prop("integer",
              "Minimum free slot length (find_free_slots only)")}
      },
      json::array({"action"}));
}

// Several arguments change meaning with the action. `completed` filters in list_reminders, where
// leaving it out returns both kinds, but sets the state in update_reminder. `due` distinguishes an
// absent value from an empty string, and the empty string clears the date on update.
json remindersDefinition() {
  // The form of `due` also decides about notification: with a time an alarm is set, with a bare
  // date there is none. Priority runs against intuition, since 1 is high and 9 is low while 0
  // means no priority, so sorting by the plain number would put unprioritised entries first.
  return ToolRouter::toolDefinition(
      "reminders",
      "Read and write the user's Reminders.app data via EventKit. Actions: list_lists, "
      "list_reminders { list_id?, list_ids?, completed?, due_after?, due_before?, query? "
      "}, create_reminder { title, list_id?, notes?, due?, priority?, url? }, "
      "update_reminder { id, title?, notes?, due?, priority?, completed?, list_id?, url? "
      "}, delete_reminder { id }, auth_status. `completed` filter: omit for all, false for "
      "incomplete only, true for completed only. `due` accepts ISO 8601 with time "
      "(`2026-04-17T09:00:00Z`) — an alarm is set so the user is notified — or "
      "`YYYY-MM-DD` for a date-only reminder with no time alarm. Pass `due: \"\"` on "
      "update to clear. First call triggers a one-time macOS permission prompt.",
      json{
          {"action", prop("string",
              "list_lists, list_reminders, create_reminder, update_reminder, delete_reminder, "
              "auth_status")},
          {"id", prop("string", "Reminder id (update/delete)")},
          {"list_id", prop("string", "Single list id")},
          {"list_ids", prop("array", "Multiple list ids")},
          {"title", prop("string", "Reminder title (create/update)")},
          {"notes", prop("string", "Reminder notes (create/update)")},
          {"due", prop("string",
              "Due date/time — ISO 8601 or YYYY-MM-DD. Empty string on update clears it.")},
          {"priority", prop("integer", "Priority: 0 none, 1 high, 5 medium, 9 low")},
          {"url", prop("string", "Attached URL")},
          {"completed", prop("boolean",
              "Filter by completion (list) or set completion (update)")},
          {"due_after", prop("string", "Due on/after this date")},
          {"due_before", prop("string", "Due on/before this date")},
          {"query", prop("string", "Title/notes substring filter")}
      },
      json::array({"action"}));
}

// A call either names one `tool`, with `value` or `fields` as its input, or passes `steps` to run
// a batch in sequence. Because either form is acceptable, neither argument can be required, and
// this is the one definition here with an empty required list.
json executeDefinition() {
  // The tool names come from earlier results, so a discovery call normally precedes this one.
  // `intent` does not select the action; it describes the state expected afterwards and narrows
  // the `suggested_next` entries that come back.
  return ToolRouter::toolDefinition(
      "execute",
      "Call a discovered tool by name. Use names surfaced in `suggested_tools`, "
      "`candidate_tools`, or `search_available_tools` results. Returns what changed after "
      "the action. Use `steps` to batch multiple actions.",
      json{
          {"tool", prop("string",
              "The tool name to execute (e.g. 'click_save', 'fill_email', 'toggle_dark_mode')")},
          {"value", prop("string", "Value for fill/select tools")},
          {"fields", prop("object", "Field:value pairs for fill_form")},
          {"intent", prop("string",
              "What you expect to see/use after this action completes (e.g. 'search input field', "
              "'list of results', 'confirmation dialog'). Filters suggested_next to match.")},
          {"steps", prop("array",
              "Batch multiple actions: [{tool, args?}, ...]. Runs sequentially with auto-settle "
              "between page-changing actions.")}
      },
      json::array());
}

// A search takes `query` or `queries`, so the schema requires neither and leaves the choice to the
// description. Indexing runs in the background, so a finished `index` call does not mean the
// project is searchable yet; `status` is the action to check with. The catalogue test expects this
// tool to stay hidden unless the filter contains `code` in lower case.
json codeDefinition() {
  // `queries` is built with stringArrayProp, unlike the array arguments of the other tools, which
  // use prop with the type name array. Results are merged across the batch: a function found by
  // two of three queries is listed once, with both query indexes in `matched_queries`.
  return ToolRouter::toolDefinition(
      "code",
      "Semantic code search across indexed projects. Index a folder once, then search by "
      "intent — finds the right symbol in one call instead of grepping through files. "
      "Results include a `body` field with the function source so you usually don't need a "
      "follow-up Read. For multi-subtopic surveys, pass `queries` (array) in ONE call "
      "instead of firing N sequential searches — results are deduped and each carries "
      "`matched_queries: [idx]` showing which queries surfaced it. Indexing runs in the "
      "background and takes 30s-2min. Actions: index (path, name), search (query OR "
      "queries, project?, top_k?), status.",
      json{
          {"action", prop("string", "index, search, or status")},
          {"path", prop("string", "Absolute folder path (action: index)")},
          {"name", prop("string", "Project name (action: index)")},
          {"query", prop("string",
              "Single natural-language query (action: search). Use `queries` instead when covering "
              "multiple subtopics.")},
          {"queries", stringArrayProp(
              "Batch of natural-language queries (action: search). One call = one round-trip; "
              "results deduped across queries. Prefer this over sequential single-query calls when "
              "exploring multiple facets of a subsystem.")},
          {"project", prop("string",
              "Filter results to a specific project (optional, action: search)")},
          {"top_k", prop("number", "Max results per query, default 10 (action: search)")}
      },
      json::array({"action"}));
}

}  // namespace vexa::catalogue
