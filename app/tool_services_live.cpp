/*
 * Makes the long-lived objects of the running server and gathers them into the set of services
 * that tool handlers work with. Each function builds its object on the first call and returns the
 * same one afterwards, and by calling one another they build dependencies first. The objects made
 * here are never deleted, so references handed out stay valid until the process ends. No
 * constructor may call back into the function that is still making it, as a static can't be
 * entered again during its own initialization.
 */
#include "app/live_objects.h"

#include "app/tool_router.h"
#include "assist/assistants.h"
#include "ax/session_manager.h"
#include "base/paths.h"
#include "browser/cdp_bridge.h"
#include "calendar/calendar_kit.h"
#include "embedding/code_index_bridge.h"
#include "embedding/embedding_engine.h"
#include "embedding/vexa_catalog.h"
#include "extensions/extension_manager.h"
#include "filter/response_filter.h"
#include "platform/human_gate.h"
#include "recording/demo_bag.h"
#include "recording/job_registry.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"
#include "recording/window_recorder.h"
#include "speech/speech_providers.h"
#include "stores/flow_recorder.h"
#include "stores/flow_store.h"
#include "stores/note_store.h"
#include "tools/intent_catalogue.h"
#include "tools/tab_recorder.h"
#include "tools/tool_groups.h"
#include "video/video_background_renderer.h"
#include "web/find_engine.h"
#include "web/screenshot_capture.h"
#include "web/web_router.h"

namespace vexa {

// Tool groups, the response filter, the assistants and the handlers all get this one engine.
EmbeddingEngine& liveEmbeddingEngine() {
  static auto* engine = new EmbeddingEngine;
  return *engine;
}

ToolGroupRouter& liveToolGroups() {
  static auto* router = new ToolGroupRouter(liveEmbeddingEngine());
  return *router;
}

ResponseFilter::Filter& liveResponseFilter() {
  static auto* filter = new ResponseFilter::Filter(
      ResponseFilter::servicesWith(liveEmbeddingEngine(), DOMClassifierHost::shared(), VexaCatalog::shared()));
  return *filter;
}

// The assistants and the tool handlers must share this recorder: with one each, steps noted
// through one would be absent from the other.
FlowRecorder& liveFlowRecorder() {
  static auto* recorder = new FlowRecorder(FlowStore::shared());
  return *recorder;
}

calendar::CalendarKit& liveCalendars() {
  static auto* kit = new calendar::CalendarKit;
  return *kit;
}

// The support folder is asked for once, at the first call, and that value is what the catalogue is
// given.
IntentCatalogue& liveIntentCatalogue() {
  static auto* catalogue = new IntentCatalogue({.folder = base::supportDir()});
  return *catalogue;
}

// The bridge is passed as a plain reference, which does not keep it alive; it relies on the shared
// pointer held elsewhere for the life of the process.
Assistants& liveAssistants() {
  static auto* assistants = new Assistants(liveEmbeddingEngine(), SessionManager::shared(), liveFlowRecorder(),
                                           NoteStore::shared(), ExtensionManager::shared(), *CDPBridge::shared());
  return *assistants;
}

// Calling this again is cheap and gives a new struct over the same objects, so the shared router
// and a test's router work on common state.
tools::ToolServices liveToolServices() {
  Assistants& assistants = liveAssistants();
  // Static because the returned struct refers to it and is itself only a temporary for the caller.
  static auto* tabRecorder = new tools::SessionTabRecorder(*CDPBridge::shared());
  // The entries must keep the order in which ToolServices declares them, as C++ requires of
  // designated initializers. This may run while ToolRouter::shared() is still being made, so
  // nothing built here may ask for that router yet; the web router does so only once a call
  // arrives.
  return {
      .sessions = SessionManager::shared(),
      .calendars = liveCalendars(),
      .codeIndex = CodeIndex::shared(),
      .intents = liveIntentCatalogue(),
      .embeddings = liveEmbeddingEngine(),
      .speech = liveSpeech().manager,
      .flows = liveFlowRecorder(),
      .notes = NoteStore::shared(),
      .tips = assistants.tips,
      .filter = liveResponseFilter(),
      .toolGroups = liveToolGroups(),
      .screenRecorder = liveWindowRecorder(),
      .tabRecorder = *tabRecorder,
      .outputDir = RecordingOutputDir::shared(),
      .outputName = RecordingOutputName::shared(),
      .demos = liveDemoBag(),
      .jobs = JobRegistry::shared(),
      .backgrounds = VideoBackgroundRenderer::shared(),
      .humanGate = HumanGate::shared(),
      .toolSearch = assistants.toolSearch,
      .foundTools = assistants.foundTools,
      .suggestions = assistants.suggestions,
      .extensions = ExtensionManager::shared(),
      .web = liveWebRouter(),
      .find = liveFindEngine(),
      .screenshots = liveScreenshotCapture(),
  };
}

}  // namespace vexa
