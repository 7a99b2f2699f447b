#pragma once
// The objects the tool handlers work with. app/ makes them and hands one
// ToolServices to builtInHandlers(); each family keeps the references it is
// given, so a handler uses what it was handed and reaches for no singleton.
// Tests fill it with objects of their own.
namespace vexa {
class CodeIndex;
class FindEngine;
class FlowRecorder;
class NoteEmbeddingEngine;
class NoteStore;
class ScreenshotCapture;
class SessionManager;
class SuggestNext;
class ToolExecutor;
class ToolGroupRouter;
class ToolSearchEngine;
class TTSManager;
class WebRouter;
namespace calendar {
class CalendarKit;
}
namespace ResponseFilter {
class Filter;
}
}  // namespace vexa

namespace vexa::tools {

struct ToolServices {
  // The accessibility session of the attached application.
  SessionManager& sessions;
  calendar::CalendarKit& calendars;
  CodeIndex& codeIndex;
  TTSManager& speech;
  FlowRecorder& flows;
  // The session's notes: stored at its end, offered as tips at its start.
  NoteStore& notes;
  NoteEmbeddingEngine& tips;
  // Ranks a scan against the agent's intent.
  const ResponseFilter::Filter& filter;
  // The tool filter a session's intent picks.
  ToolGroupRouter& toolGroups;
  // assist/: what helps the agent past the current scan.
  ToolSearchEngine& toolSearch;
  ToolExecutor& foundTools;
  SuggestNext& suggestions;
  // web/: the "web" tool, the text found on screen and the window's screenshot.
  WebRouter& web;
  FindEngine& find;
  ScreenshotCapture& screenshots;
};

}  // namespace vexa::tools
