/*
 * Records a walk-through and turns its steps into a script. Starting gives the recorder a callback
 * that reads the page's actionable tools; stopping ends the recording and passes its object steps
 * to the script builder. The builder first makes one entry per step, then walks the entries again
 * and puts a wait after a click or navigation if the next step's page listed tools that were not
 * there before. Page tools travel as JSON text in a step's "context", and a context that does not
 * parse as expected counts as none.
 */
#include "tools/dry_run_tool.h"

#include <set>

#include "assist/browser_page.h"
#include "base/json.h"
#include "browser/cdp_bridge.h"
#include "speech/tts_manager.h"
#include "stores/flow_recorder.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"

namespace vexa::tools {
namespace {

bool startsWithAny(const std::string& text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes)
    if (text.rfind(prefix, 0) == 0) return true;
  return false;
}

// The value passes through with whatever type it has, so a numeric key 13 stays a number. Only an
// absent key yields the fallback; a present null is returned as null.
json valueOr(const json& args, const char* key, json fallback) {
  auto it = args.find(key);
  return it == args.end() ? fallback : *it;
}

// The step's context as an object, when it is one.
std::optional<json> contextObject(const json& step) {
  auto it = step.find("context");
  // The context must be JSON text; an object stored directly is not accepted.
  if (it == step.end() || !it->is_string()) return std::nullopt;
  auto parsed = base::parseJson(it->get_ref<const std::string&>());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// "available_tools" and "tool_count" from the context's "availableTools".
void addPageTools(json& entry, const json& step) {
  auto context = contextObject(step);
  if (!context) return;
  auto tools = context->find("availableTools");
  if (tools == context->end() || !tools->is_array()) return;
  // A single element that is not text rejects the whole list, because availableTools later
  // converts each name to a string and would throw on a number.
  for (const auto& name : *tools)
    if (!name.is_string()) return;
  entry["available_tools"] = *tools;
  entry["tool_count"] = tools->size();
}

// The first matching branch decides the entry's action. A missing or non-text tool becomes "" and
// ends in the last branch, as "execute".
json scriptEntry(const json& step, const std::string& voice) {
  std::string tool = step.contains("tool") && step["tool"].is_string() ? step["tool"].get<std::string>() : "";
  json args = step.contains("args") && step["args"].is_object() ? step["args"] : json::object();

  if (tool == "speak")
    return {{"action", "speak"}, {"text", valueOr(args, "text", "")}, {"voice", valueOr(args, "voice", voice)}};
  // All these prefixes collapse into the action "click", with the real name kept under "tool".
  // "web_navigate" does not start with "navigate_", so it reaches its own branch below.
  if (startsWithAny(tool, {"click_", "toggle_", "navigate_", "switch_tab_"})) {
    json entry = {{"action", "click"}, {"tool", tool}};
    addPageTools(entry, step);
    return entry;
  }
  if (startsWithAny(tool, {"fill_"})) return {{"action", "fill"}, {"tool", tool}, {"value", valueOr(args, "value", "")}};
  if (tool == "press_key") return {{"action", "press_key"}, {"key", valueOr(args, "key", "")}};
  if (tool == "type_text") return {{"action", "type_text"}, {"text", valueOr(args, "text", "")}};
  if (tool == "scroll") {
    json entry = {{"action", "execute"}, {"tool", "scroll"}, {"args", args}};
    // The parsed context is copied whole; without a valid one the entry has no "viewport".
    if (auto context = contextObject(step)) entry["viewport"] = *context;
    return entry;
  }
  if (tool == "web_navigate") {
    json entry = {{"action", "navigate"}, {"path", valueOr(args, "path", "")}};
    if (step.contains("page_url") && step["page_url"].is_string()) entry["page_url"] = step["page_url"];
    addPageTools(entry, step);
    return entry;
  }
  // Tools with the prefix "select_" land here too, so no wait follows them.
  return {{"action", "execute"}, {"tool", tool}, {"args", args}};
}

std::vector<std::string> availableTools(const json& entry) {
  std::vector<std::string> names;
  if (auto it = entry.find("available_tools"); it != entry.end())
    for (const auto& name : *it) names.push_back(name);
  return names;
}

// The page tools recorded with a step, whatever its kind: a fill's entry does
// not list them, yet its page is what the step before has to wait for.
std::vector<std::string> recordedPageTools(const json& step) {
  // Going through addPageTools applies the same checks as for an entry, so an unusable context
  // gives an empty list and therefore no wait.
  json probe = json::object();
  addPageTools(probe, step);
  return availableTools(probe);
}

// The tool to wait for after `entry`, among the page tools of the next step
// that it did not have: a control first, else the first new one.
std::optional<std::string> toolToWaitFor(const json& entry, const std::vector<std::string>& next) {
  // An entry without "available_tools" makes every name of the next step count as new.
  auto before = availableTools(entry);
  std::set<std::string> current(before.begin(), before.end());
  std::vector<std::string> fresh;
  for (auto& name : next)
    if (!current.count(name)) fresh.push_back(name);
  if (fresh.empty()) return std::nullopt;
  // The preferred prefixes have no rank among themselves; list order decides. From click_login,
  // fill_user to fill_user, fill_pass, click_submit the new names are fill_pass and click_submit,
  // and fill_pass is returned.
  for (auto& name : fresh)
    if (startsWithAny(name, {"click_", "select_", "fill_"})) return name;
  return fresh.front();
}

json startDryRun(FlowRecorder& recorder) {
  // The bridge is looked up when the callback runs, not when the recording starts.
  recorder.beginRecording("__dry_run__", std::nullopt, std::nullopt,
                                        [] { return actionablePageTools(*CDPBridge::current()); });
  return {{"status", "dry_run_started"},
          {"message",
           "Walk through the flow now. Every action is being recorded. Call dry_run(active: false) when done."}};
}

json stopDryRun(FlowRecorder& recorder, TTSManager& speech) {
  json ended = recorder.endRecording();
  json steps = json::array();
  // Without a "steps" array the script stays empty and the answer is still "dry_run_complete".
  if (ended.contains("steps") && ended["steps"].is_array())
    for (const auto& step : ended["steps"])
      if (step.is_object()) steps.push_back(step);
  // The voice of the provider configured now, not when the speech was recorded.
  json script = dryRunScript(steps, speech.defaultVoice());
  // Taken before the move empties the script. It counts script entries, not recorded steps: two
  // steps with one wait between them give 3.
  const size_t count = script.size();
  return {{"status", "dry_run_complete"}, {"step_count", count}, {"script", std::move(script)}};
}

}  // namespace

// Keeps the order in which the bridge lists the names.
std::vector<std::string> actionablePageTools(CDPBridge& bridge) {
  std::vector<std::string> names;
  for (auto& name : pageToolNames(bridge))
    if (startsWithAny(name, {"click_", "navigate_", "fill_", "select_", "toggle_", "switch_tab_"}))
      names.push_back(name);
  return names;
}

json dryRunScript(const json& steps, const std::string& defaultVoice) {
  json built = json::array();
  // One entry per step, so built[i] and steps[i] stay in line for the lookup of the following step
  // below.
  for (const auto& step : steps) built.push_back(scriptEntry(step, defaultVoice));

  json script = json::array();
  for (size_t i = 0; i < built.size(); ++i) {
    script.push_back(built[i]);
    const std::string action = built[i]["action"];
    // The last entry has no following step to compare with, so it never gets a wait.
    if ((action == "click" || action == "navigate") && i + 1 < built.size())
      if (auto wait = toolToWaitFor(built[i], recordedPageTools(steps[i + 1])))
        script.push_back({{"action", "wait_for_tool"}, {"tool", *wait}});
  }
  return script;
}

// An "active" that cannot be read as true or false answers an error and leaves the recorder
// untouched.
json dryRun(const json& arguments, FlowRecorder& recorder, TTSManager& speech) {
  auto active = boolArgument(arguments, "active");
  if (!active) return {{"error", "missing 'active' (true/false)"}};
  return *active ? startDryRun(recorder) : stopDryRun(recorder, speech);
}

void registerDryRunHandlers(HandlerRegistry& registry, FlowRecorder& flows, TTSManager& speech) {
  // The handler holds references, so the recorder and the speech manager must outlive the
  // registered handler.
  registry.add("dry_run", [&flows, &speech](const Call& call) { return dryRun(call.arguments, flows, speech); });
}

}  // namespace vexa::tools
