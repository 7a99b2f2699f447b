#pragma once
// The objects the tool handlers work with. app/ makes them and hands one
// ToolServices to builtInHandlers(); each family keeps the references it is
// given, so a handler uses what it was handed and reaches for no singleton.
// Tests fill it with objects of their own.
namespace vexa {
class CodeIndex;
class DemoBag;
class EmbeddingEngine;
class ExtensionManager;
class FindEngine;
class FlowRecorder;
class HumanGate;
class IntentCatalogue;
class JobRegistry;
class NoteEmbeddingEngine;
class NoteStore;
class RecordingOutputDir;
class RecordingOutputName;
class ScreenshotCapture;
class SessionManager;
class SuggestNext;
class ToolExecutor;
class ToolGroupRouter;
class ToolSearchEngine;
class TTSManager;
class VideoBackgroundRenderer;
class WebRouter;
class WindowRecorder;
namespace calendar {
class CalendarKit;
}
namespace ResponseFilter {
class Filter;
}
}  // namespace vexa

namespace vexa::tools {

class TabRecorder;

struct ToolServices {
  // The accessibility session of the attached application.
  SessionManager& sessions;
  calendar::CalendarKit& calendars;
  CodeIndex& codeIndex;
  // The quick commands, and the engine that ranks them by meaning.
  IntentCatalogue& intents;
  EmbeddingEngine& embeddings;
  TTSManager& speech;
  FlowRecorder& flows;
  // The session's notes: stored at its end, offered as tips at its start.
  NoteStore& notes;
  NoteEmbeddingEngine& tips;
  // Ranks a scan against the agent's intent.
  const ResponseFilter::Filter& filter;
  // The tool filter a session's intent picks.
  ToolGroupRouter& toolGroups;
  // recording/ and video/: the screen recorder and the automation browser's
  // tab recorder, where and under what name the next recording goes, the open
  // demo, the background jobs, the renderer.
  WindowRecorder& screenRecorder;
  TabRecorder& tabRecorder;
  RecordingOutputDir& outputDir;
  RecordingOutputName& outputName;
  DemoBag& demos;
  JobRegistry& jobs;
  VideoBackgroundRenderer& backgrounds;
  // The step handed to the person at the desk (approvals of paid speech).
  HumanGate& humanGate;
  // assist/: what helps the agent past the current scan.
  ToolSearchEngine& toolSearch;
  ToolExecutor& foundTools;
  SuggestNext& suggestions;
  // The external MCP servers, whose tools are offered every call first.
  ExtensionManager& extensions;
  // web/: the "web" tool, the text found on screen and the window's screenshot.
  WebRouter& web;
  FindEngine& find;
  ScreenshotCapture& screenshots;
};

}  // namespace vexa::tools
