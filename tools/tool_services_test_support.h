#pragma once
// The tool services of the process's shared objects, for tests that drive
// the handlers over the singletons they already set up.
#include "assist/note_embedding_engine.h"
#include "assist/suggest_next.h"
#include "assist/tool_executor.h"
#include "assist/tool_search_engine.h"
#include "ax/session_manager.h"
#include "calendar/calendar_kit.h"
#include "embedding/code_index_bridge.h"
#include "embedding/embedding_engine.h"
#include "filter/response_filter.h"
#include "platform/human_gate.h"
#include "recording/demo_bag.h"
#include "recording/job_registry.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"
#include "recording/window_recorder.h"
#include "speech/tts_manager.h"
#include "stores/flow_recorder.h"
#include "stores/note_store.h"
#include "tools/handler_registry.h"
#include "tools/tool_groups.h"
#include "tools/tool_services.h"
#include "video/video_background_renderer.h"
#include "web/find_engine.h"
#include "web/screenshot_capture.h"
#include "web/web_router.h"

namespace vexa::tools {

inline ToolServices sharedToolServices() {
  return {
      .sessions = SessionManager::shared(),
      .calendars = calendar::CalendarKit::shared(),
      .codeIndex = CodeIndex::shared(),
      .embeddings = EmbeddingEngine::shared(),
      .speech = TTSManager::shared(),
      .flows = FlowRecorder::shared(),
      .notes = NoteStore::shared(),
      .tips = NoteEmbeddingEngine::shared(),
      .filter = ResponseFilter::shared(),
      .toolGroups = ToolGroupRouter::shared(),
      .screenRecorder = WindowRecorder::shared(),
      .outputDir = RecordingOutputDir::shared(),
      .outputName = RecordingOutputName::shared(),
      .demos = DemoBag::shared(),
      .jobs = JobRegistry::shared(),
      .backgrounds = VideoBackgroundRenderer::shared(),
      .humanGate = HumanGate::shared(),
      .toolSearch = ToolSearchEngine::shared(),
      .foundTools = ToolExecutor::shared(),
      .suggestions = SuggestNext::shared(),
      .web = WebRouter::shared(),
      .find = FindEngine::shared(),
      .screenshots = ScreenshotCapture::shared(),
  };
}

// Registered once, like the server's own.
inline const HandlerRegistry& sharedHandlers() {
  static const HandlerRegistry handlers = builtInHandlers(sharedToolServices());
  return handlers;
}

}  // namespace vexa::tools
