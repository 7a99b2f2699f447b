#pragma once
// The tool services of the process's shared objects, for tests that drive
// the handlers over the singletons they already set up.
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
#include "recording/action_log.h"
#include "recording/job_registry.h"
#include "recording/recording_clock.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"
#include "recording/window_recorder.h"
#include "speech/speech_providers.h"
#include "stores/flow_recorder.h"
#include "stores/flow_store.h"
#include "stores/note_store.h"
#include "tools/handler_registry.h"
#include "tools/intent_catalogue.h"
#include "tools/tab_recorder.h"
#include "tools/tool_groups.h"
#include "tools/tool_services.h"
#include "video/video_background_renderer.h"
#include "web/find_engine.h"
#include "web/screenshot_capture.h"
#include "web/web_router.h"

namespace vexa::tools {

inline FlowRecorder& sharedFlowRecorder() {
  static auto* recorder = new FlowRecorder(FlowStore::shared());
  return *recorder;
}

inline calendar::CalendarKit& sharedCalendars() {
  static auto* kit = new calendar::CalendarKit;
  return *kit;
}

// An engine without the model, as the server's is until one is placed.
inline EmbeddingEngine& sharedEmbeddingEngine() {
  static auto* engine = new EmbeddingEngine;
  return *engine;
}

// The quick commands' catalogue in the support folder of the HOME the first
// call sees, made once; it starts no rebuild, which would outlive that HOME.
inline IntentCatalogue& sharedIntentCatalogue() {
  static auto* catalogue = new IntentCatalogue({.folder = base::supportDir(), .rebuildsWhenEmpty = false});
  return *catalogue;
}

// The objects a test puts in place of the server's own; the rest stay.
struct Overrides {
  SessionManager* sessions = nullptr;
  EmbeddingEngine* embeddings = nullptr;
  NoteEmbeddingEngine* tips = nullptr;
  const ResponseFilter::Filter* filter = nullptr;
  ToolGroupRouter* toolGroups = nullptr;
  TabRecorder* tabRecorder = nullptr;
};

inline ToolServices overriding(const ToolServices& s, const Overrides& r) {
  return {
      .sessions = r.sessions ? *r.sessions : s.sessions,
      .calendars = s.calendars,
      .codeIndex = s.codeIndex,
      .intents = s.intents,
      .embeddings = r.embeddings ? *r.embeddings : s.embeddings,
      .speech = s.speech,
      .flows = s.flows,
      .notes = s.notes,
      .tips = r.tips ? *r.tips : s.tips,
      .filter = r.filter ? *r.filter : s.filter,
      .toolGroups = r.toolGroups ? *r.toolGroups : s.toolGroups,
      .screenRecorder = s.screenRecorder,
      .tabRecorder = r.tabRecorder ? *r.tabRecorder : s.tabRecorder,
      .outputDir = s.outputDir,
      .outputName = s.outputName,
      .demos = s.demos,
      .jobs = s.jobs,
      .backgrounds = s.backgrounds,
      .humanGate = s.humanGate,
      .toolSearch = s.toolSearch,
      .foundTools = s.foundTools,
      .suggestions = s.suggestions,
      .extensions = s.extensions,
      .web = s.web,
      .find = s.find,
      .screenshots = s.screenshots,
  };
}

// The assist/ objects over the shared session, engine, flows, notes,
// extensions and automation Chrome, made once like the server's.
inline Assistants& sharedAssistants() {
  static auto* assistants = new Assistants(sharedEmbeddingEngine(), SessionManager::shared(), sharedFlowRecorder(),
                                           NoteStore::shared(), ExtensionManager::shared(), *CDPBridge::shared());
  return *assistants;
}

inline ResponseFilter::Filter& sharedResponseFilter() {
  static auto* filter = new ResponseFilter::Filter(
      ResponseFilter::servicesWith(sharedEmbeddingEngine(), DOMClassifierHost::shared(), VexaCatalog::shared()));
  return *filter;
}

inline ToolGroupRouter& sharedToolGroups() {
  static auto* router = new ToolGroupRouter(sharedEmbeddingEngine());
  return *router;
}

// The screen recorder over the shared recording clock, action log and
// pending folder and name, and the objects that use it, each made once.
inline WindowRecorder& sharedWindowRecorder() {
  static auto* recorder =
      new WindowRecorder(WindowRecorder::liveEnvironment(), {RecordingClock::shared(), ActionLog::shared(),
                                                            RecordingOutputDir::shared(), RecordingOutputName::shared()});
  return *recorder;
}

// The five speech providers and the manager over them, made once like the
// server's.
inline SpeechProviders& sharedSpeech() {
  static auto* speech = new SpeechProviders;
  return *speech;
}

inline DemoBag& sharedDemoBag() {
  static auto* bag = new DemoBag(DemoBag::liveEnvironment(sharedWindowRecorder()));
  return *bag;
}

inline FindEngine& sharedFindEngine() {
  static auto* engine = new FindEngine(
      FindEngine::liveEnvironment(sharedWindowRecorder(), sharedEmbeddingEngine(), SessionManager::shared()));
  return *engine;
}

inline ScreenshotCapture& sharedScreenshotCapture() {
  static auto* capture =
      new ScreenshotCapture(ScreenshotCapture::liveEnvironment(sharedWindowRecorder(), SessionManager::shared()));
  return *capture;
}

// The automation Chrome's tab recording.
inline TabRecorder& sharedTabRecorder() {
  static auto* recorder = new SessionTabRecorder(*CDPBridge::shared());
  return *recorder;
}

// The "web" tool without services, as a build without browsers has it.
inline WebRouter& sharedWebRouter() {
  static auto* router = new WebRouter({}, HumanGate::shared());
  return *router;
}

// A test that keeps a catalogue of its own hands it here.
inline ToolServices sharedToolServices(IntentCatalogue& intents = sharedIntentCatalogue()) {
  Assistants& assistants = sharedAssistants();
  return {
      .sessions = SessionManager::shared(),
      .calendars = sharedCalendars(),
      .codeIndex = CodeIndex::shared(),
      .intents = intents,
      .embeddings = sharedEmbeddingEngine(),
      .speech = sharedSpeech().manager,
      .flows = sharedFlowRecorder(),
      .notes = NoteStore::shared(),
      .tips = assistants.tips,
      .filter = sharedResponseFilter(),
      .toolGroups = sharedToolGroups(),
      .screenRecorder = sharedWindowRecorder(),
      .tabRecorder = sharedTabRecorder(),
      .outputDir = RecordingOutputDir::shared(),
      .outputName = RecordingOutputName::shared(),
      .demos = sharedDemoBag(),
      .jobs = JobRegistry::shared(),
      .backgrounds = VideoBackgroundRenderer::shared(),
      .humanGate = HumanGate::shared(),
      .toolSearch = assistants.toolSearch,
      .foundTools = assistants.foundTools,
      .suggestions = assistants.suggestions,
      .extensions = ExtensionManager::shared(),
      .web = sharedWebRouter(),
      .find = sharedFindEngine(),
      .screenshots = sharedScreenshotCapture(),
  };
}

// Registered once, like the server's own.
inline const HandlerRegistry& sharedHandlers() {
  static const HandlerRegistry handlers = builtInHandlers(sharedToolServices());
  return handlers;
}

}  // namespace vexa::tools
