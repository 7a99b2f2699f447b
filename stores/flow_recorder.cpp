/*
 * Turns a running session into rows of the flow store. beginRecording inserts a placeholder flow
 * and keeps its id, recordStep numbers and inserts steps under that id, and endRecording reads the
 * steps back, then names the flow or deletes it. Without a current id a step is ignored and an end
 * returns an error. Store methods that lock for themselves are called inside withLock here, so
 * that lock has to be re-entrant.
 */
#include "stores/flow_recorder.h"

#include "base/log.h"
#include "base/secret_redactor.h"

namespace vexa {
namespace {

// What reaches flows.db never holds a recognised secret or text typed into a
// secure field.
json redactedArguments(const json& arguments, bool secureInput) {
  json out = arguments;
  SecretRedactor::redactTexts(out);
  // These two keys are replaced whole, because typed text need not look like a secret the redactor
  // recognises.
  if (secureInput && out.is_object())
    for (const char* key : {"text", "value"})
      if (out.contains(key)) out[key] = FlowRecorder::secureInputMarker;
  return out;
}

}  // namespace

FlowRecorder::FlowRecorder(FlowStore& store) : store_(store) {}

void FlowRecorder::beginRecording(const std::string& appName, const std::optional<std::string>& bundleId,
                                  const std::optional<std::string>& targetUrl, BrowserToolsProvider browserTools) {
  store_.withLock([&](sqlite3*) {
    stepCounter_ = 0;
    browserTools_ = std::move(browserTools);
    auto flowId = store_.insertPlaceholderFlow(appName, bundleId, targetUrl);
    if (!flowId) return;
    currentFlowId_ = flowId;
    Log::info(store_.label(), "Begin recording flow " + std::to_string(*currentFlowId_) + " for " + appName);
  });
}

std::optional<std::string> FlowRecorder::enrichedContext(const std::optional<std::string>& context) {
  if (!browserTools_) return context;
  std::vector<std::string> tools = browserTools_();
  if (tools.empty()) return context;
  json enriched = json::object();
  // Context that is not a JSON object gives way to an empty object; {"a":1} with two tools keeps
  // "a" and gains the list and a toolCount of 2.
  if (context)
    if (auto parsed = base::parseJson(*context); parsed && parsed->is_object()) enriched = *parsed;
  enriched["availableTools"] = tools;
  enriched["toolCount"] = tools.size();
  if (auto text = base::writeJson(enriched)) return text;
  return context;
}

void FlowRecorder::recordStep(const std::string& toolName, const json& arguments,
                              const std::optional<std::string>& windowTitle, std::optional<int> elementCount,
                              const std::optional<std::string>& pageUrl,
                              const std::optional<std::string>& context, bool secureInput) {
  store_.withLock([&](sqlite3*) {
    if (!currentFlowId_) return;
    // The number is used up even when the insert fails, so numbers can have gaps; endRecording
    // takes step_count from the rows it reads back.
    FlowStore::Step step{++stepCounter_, toolName, std::nullopt, windowTitle, elementCount, pageUrl,
                         enrichedContext(context)};
    if (arguments.is_object() && !arguments.empty())
      step.argsJson = base::writeJson(redactedArguments(arguments, secureInput));
    store_.insertStep(*currentFlowId_, step);
  });
}

json FlowRecorder::endRecording(const std::optional<std::string>& name) {
  return store_.withLock([&](sqlite3*) -> json {
    if (!currentFlowId_) return {{"error", "not recording"}};
    const int64_t flowId = *currentFlowId_;
    // Read before the flow is saved or dropped, since dropping it deletes its steps as well.
    json recorded = store_.steps(flowId);
    const size_t n = recorded.size();
    const bool naming = name && !name->empty();
    const bool saved = naming && store_.saveRecordedFlow(flowId, *name, n);
    if (!saved) store_.dropRecordedFlow(flowId);
    currentFlowId_.reset();
    stepCounter_ = 0;
    browserTools_ = nullptr;
    // A missing name or a failed save gives "(not saved)"; an empty name comes back unchanged.
    std::string savedAs = name && (saved || !naming) ? *name : "(not saved)";
    return {{"step_count", n}, {"steps", std::move(recorded)}, {"saved_as", savedAs}};
  });
}

bool FlowRecorder::isRecording() {
  return store_.withLock([&](sqlite3*) { return currentFlowId_.has_value(); });
}

}  // namespace vexa
