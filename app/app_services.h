#pragma once
// What the shell and the MCP core need of other subsystems below the shell,
// in one place. Windows are no entries here: ui sits above the shell, so
// main.cpp hands them over in AppDelegate::Environment.
// liveAppServices() fills every entry whose subsystem exists; an entry left
// empty does nothing (or answers "nothing there"), which is how the core
// behaves before that subsystem lands. A subsystem that lands fills its
// entries in app_services_live.cpp. Tests install fakes.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

struct AppServices {
  // Accessibility sessions: the attached application's id, and ending the
  // session without saving its flow.
  std::function<std::optional<std::string>()> targetAppBundleId;
  std::function<void()> endSession;

  // Background warm-ups of the start-up, in the order they run.
  std::function<void()> loadEmbeddingEngine;
  std::function<void()> loadSemanticCatalogue;
  std::function<void()> warmUpToolGroups;
  std::function<void()> warmUpIntentClassifier;
  std::function<void()> backfillIntentEmbeddings;
  std::function<void()> refreshInstalledSkills;
  std::function<void()> warmUpDomClassifier;

  // Services started once the MCP server listens.
  std::function<void()> startExtensions;
  std::function<void()> loadSpeechConfig;
  // Registers the global recording hot key with the given callback.
  std::function<void(std::function<void()>)> registerHotKey;

  // The recorder behind the menu item, the hot key and the status title.
  std::function<bool()> isRecording;
  std::function<bool()> menuPickerActive;
  std::function<void()> stopRecording;
  std::function<void()> cancelMenuPicker;
  // Opens the window picker; a text when it cannot.
  std::function<std::optional<std::string>()> startRecordingFromMenuPicker;

  // The human gate: whether it waits for the user, and a request put to it.
  std::function<bool()> humanGateAwaiting;
  std::function<void(const std::string& reason, const std::string& prompt, const std::string& hint)>
      requestHumanGate;

  // Termination.
  std::function<bool()> automationBrowserRunning;
  std::function<void()> shutdownAutomationBrowser;
  std::function<void()> shutdownEmbeddingEngine;
};

void installAppServices(AppServices services);
// A copy, so a caller never races an installation.
AppServices appServices();

// The production set.
AppServices liveAppServices();

// Hands the shared session its flow recorder and the browser sessions beside
// it, the browser launch the human gate, and the browser sessions the element
// classifier and the page snapshot above them.
void connectLiveSessions();

}  // namespace vexa
