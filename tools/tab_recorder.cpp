/*
 * Forwards each call to the browser session and returns its answer unchanged; the session is held
 * by reference, so it must outlive the recorder.
 */
#include "tools/tab_recorder.h"

#include "browser/cdp_bridge.h"

namespace vexa::tools {

bool SessionTabRecorder::isRunning() { return session_.isRunning(); }

bool SessionTabRecorder::isRecording() { return session_.tabRecording().isRecording(); }

json SessionTabRecorder::startTabRecording(int fps, int quality) { return session_.tabRecording().start(fps, quality); }

json SessionTabRecorder::stopTabRecording() { return session_.tabRecording().stop(); }

}  // namespace vexa::tools
