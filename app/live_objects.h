#pragma once
// The objects app/ makes once for the running server and hands to the layers
// below, each made on first use over the others it needs.
namespace vexa {

struct Assistants;
class DemoBag;
class EmbeddingEngine;
class FlowRecorder;
namespace calendar {
class CalendarKit;
}
class FindEngine;
class IntentCatalogue;
class ScreenshotCapture;
class ToolGroupRouter;
class WebRouter;
class WindowRecorder;
struct SpeechProviders;
namespace ResponseFilter {
class Filter;
}

// The embedding engine, loaded at start-up and shut down at quit. The tool
// groups a session's intent picks from, and the scan filter, which ranks a
// scan's elements, both over it (tool_services_live.cpp).
EmbeddingEngine& liveEmbeddingEngine();
ToolGroupRouter& liveToolGroups();
ResponseFilter::Filter& liveResponseFilter();

// The recorder of the sessions' flows, into the process's flow store, and the
// user's calendars and reminders (tool_services_live.cpp).
FlowRecorder& liveFlowRecorder();
calendar::CalendarKit& liveCalendars();

// The quick commands' catalogue in the support folder, rebuilt from the
// user's application folders when it opens empty; the process's end does not
// wait for that rebuild, whose one transaction leaves the table empty if cut
// short (tool_services_live.cpp).
IntentCatalogue& liveIntentCatalogue();

// The tool search, the found tools, next-step help and the site tips, which
// the tool handlers and the web router share (tool_services_live.cpp).
Assistants& liveAssistants();

// The screen recorder, with the process's recording clock, action log and
// pending output folder and name, and the human gate for its window picker;
// the demo bag, which reads the recorder's lengths (recording_live.cpp).
WindowRecorder& liveWindowRecorder();
DemoBag& liveDemoBag();

// The "web" tool over the automation Chrome, the assistants, the page scans
// and the tool router's session (web_services_live.cpp).
WebRouter& liveWebRouter();

// The text found on screen and the window's screenshot, over that recorder;
// the screenshot tries the automation Chrome's page first (recording_live.cpp).
FindEngine& liveFindEngine();
ScreenshotCapture& liveScreenshotCapture();

// The five speech providers, the one speech manager over them, and the
// on-device voice's downloader and setup (speech_live.cpp).
SpeechProviders& liveSpeech();

}  // namespace vexa
