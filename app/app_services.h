#pragma once
// What the shell's start-up, menu and quit need of the subsystems below it,
// in one place; main.cpp hands it to the AppDelegate it makes. Windows are
// no entries here: ui sits above the shell, so main.cpp hands them over in
// AppDelegate::Environment. liveAppServices() fills every entry whose
// subsystem exists; an entry left empty does nothing (or answers "nothing
// there"). Tests hand in fakes.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

struct AppServices {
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

// The production set.
AppServices liveAppServices();

// Hands the shared session its flow recorder and the browser sessions beside
// it, the browser launch the human gate, and the browser sessions the element
// classifier and the page snapshot above them.
void connectLiveSessions();

}  // namespace vexa
