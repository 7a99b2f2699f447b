#include "app/tool_router.h"
#include "assist/suggest_next.h"
#include "assist/tool_executor.h"
#include "assist/tool_search_engine.h"
#include "calendar/calendar_kit.h"
#include "embedding/code_index_bridge.h"
#include "speech/tts_manager.h"
#include "stores/flow_recorder.h"
#include "web/find_engine.h"
#include "web/web_router.h"

namespace vexa {

tools::ToolServices liveToolServices() {
  return {
      .calendars = calendar::CalendarKit::shared(),
      .codeIndex = CodeIndex::shared(),
      .speech = TTSManager::shared(),
      .flows = FlowRecorder::shared(),
      .toolSearch = ToolSearchEngine::shared(),
      .foundTools = ToolExecutor::shared(),
      .suggestions = SuggestNext::shared(),
      .web = WebRouter::shared(),
      .find = FindEngine::shared(),
  };
}

}  // namespace vexa
