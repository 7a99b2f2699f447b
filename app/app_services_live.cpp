#include "app/app_services.h"
#include "app/cdp_browser_surfaces.h"
#include "app/live_objects.h"
#include "ax/session_manager.h"
#include "base/log.h"
#include "browser/cdp_bridge.h"
#include "browser/cdp_registry.h"
#include "embedding/embedding_engine.h"
#include "embedding/vexa_catalog.h"
#include "extensions/extension_manager.h"
#include "filter/dom_classifier_host.h"
#include "filter/snapshot_page_reader.h"
#include "platform/human_gate.h"
#include "platform/platform.h"
#include "recording/window_recorder.h"
#include "speech/speech_providers.h"
#include "stores/flow_recorder.h"
#include "tools/intent_classifier.h"
#include "tools/intent_catalogue.h"
#include "tools/tool_groups.h"

namespace vexa {

void LiveAppServices::loadEmbeddingEngine() { liveEmbeddingEngine().load(); }
void LiveAppServices::loadSemanticCatalogue() { VexaCatalog::shared().load(liveEmbeddingEngine()); }
void LiveAppServices::warmUpToolGroups() { liveToolGroups().warmUp(); }
void LiveAppServices::warmUpIntentClassifier() { IntentClassifier::warmUp(liveEmbeddingEngine()); }
void LiveAppServices::backfillIntentEmbeddings() { liveIntentCatalogue().backfillEmbeddings(liveEmbeddingEngine()); }
void LiveAppServices::warmUpDomClassifier() { DOMClassifierHost::shared().warmUp(); }

void LiveAppServices::startExtensions() { ExtensionManager::shared().startAll(); }
void LiveAppServices::loadSpeechConfig() { liveSpeech().manager.loadConfig(); }

bool LiveAppServices::isRecording() { return liveWindowRecorder().isRecording(); }
bool LiveAppServices::menuPickerActive() { return liveWindowRecorder().menuPickerActive(); }
void LiveAppServices::stopRecording() { liveWindowRecorder().stopRecording(); }
void LiveAppServices::cancelMenuPicker() { liveWindowRecorder().cancelMenuPicker(); }
std::optional<std::string> LiveAppServices::startRecordingFromMenuPicker() {
  return liveWindowRecorder().startRecordingFromMenuPicker();
}

bool LiveAppServices::humanGateAwaiting() { return HumanGate::shared().isAwaiting(); }
void LiveAppServices::requestHumanGate(const std::string& reason, const std::string& prompt, const std::string& hint) {
  HumanGate::shared().request(reason, prompt, hint);
}

bool LiveAppServices::automationBrowserRunning() { return CDPBridge::shared()->isRunning(); }
void LiveAppServices::shutdownAutomationBrowser() { CDPBridge::shared()->shutdown(); }
void LiveAppServices::shutdownEmbeddingEngine() { liveEmbeddingEngine().shutdown(); }

void connectLiveSessions() {
  SessionManager::shared().recordFlowsIn(liveFlowRecorder());
  // The one human gate of the process, for the automation Chrome's launch; the recorder's window picker is
  // handed it as the recorder is made.
  CDPBridge::shared()->tabs().setHumanGate(HumanGate::shared());
  // The element classifier learns from every page the browser sessions scan; the page snapshot ranks its lines
  // with the process's engine.
  static SnapshotPageReader snapshots(liveEmbeddingEngine(), DOMClassifierHost::shared());
  PageAnalysis analysis{.classifier = &DOMClassifierHost::shared(), .snapshots = &snapshots};
  CDPBridge::shared()->analysePagesWith(analysis);
  CDPRegistry::shared().analysePagesWith(analysis);
  // The accessibility session lets go of the browser sessions as it ends, and hands Electron targets to them.
  static CDPBrowserSurfaces browsers(CDPBridge::shared(), CDPRegistry::shared());
  SessionManager::shared().reachBrowsersThrough(browsers);
}

}  // namespace vexa
