#pragma once
// The objects the tool handlers work with. app/ makes them and hands one
// ToolServices to builtInHandlers(); each family keeps the references it is
// given, so a handler uses what it was handed and reaches for no singleton.
// Tests fill it with objects of their own.
namespace vexa {
class CodeIndex;
class FindEngine;
class FlowRecorder;
class SuggestNext;
class ToolExecutor;
class ToolSearchEngine;
class TTSManager;
class WebRouter;
namespace calendar {
class CalendarKit;
}
}  // namespace vexa

namespace vexa::tools {

struct ToolServices {
  calendar::CalendarKit& calendars;
  CodeIndex& codeIndex;
  TTSManager& speech;
  FlowRecorder& flows;
  // assist/: what helps the agent past the current scan.
  ToolSearchEngine& toolSearch;
  ToolExecutor& foundTools;
  SuggestNext& suggestions;
  // web/: the "web" tool and the text found on screen.
  WebRouter& web;
  FindEngine& find;
};

}  // namespace vexa::tools
