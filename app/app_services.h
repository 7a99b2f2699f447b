#pragma once
// What the shell's start-up, menu and quit need of the subsystems below it;
// main.cpp hands the live set to the AppDelegate it makes, tests a fake.
// Windows are no part of it: ui sits above the shell, so main.cpp hands them
// over as the DesktopShell (app_delegate.h). Each step does nothing (or answers
// "nothing there") where no subclass says otherwise.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

class AppServices {
 public:
  virtual ~AppServices() = default;

  // Background warm-ups of the start-up, in the order they run.
  virtual void loadEmbeddingEngine() {}
  virtual void loadSemanticCatalogue() {}
  virtual void warmUpToolGroups() {}
  virtual void warmUpIntentClassifier() {}
  virtual void backfillIntentEmbeddings() {}
  virtual void refreshInstalledSkills() {}
  virtual void warmUpDomClassifier() {}

  // Services started once the MCP server listens.
  virtual void startExtensions() {}
  virtual void loadSpeechConfig() {}
  // Registers the global recording hot key with the given callback.
  virtual void registerHotKey(std::function<void()> /*action*/) {}

  // The recorder behind the menu item, the hot key and the status title.
  virtual bool isRecording() { return false; }
  virtual bool menuPickerActive() { return false; }
  virtual void stopRecording() {}
  virtual void cancelMenuPicker() {}
  // Opens the window picker; a text when it cannot.
  virtual std::optional<std::string> startRecordingFromMenuPicker() { return std::nullopt; }

  // The human gate: whether it waits for the user, and a request put to it.
  virtual bool humanGateAwaiting() { return false; }
  virtual void requestHumanGate(const std::string& /*reason*/, const std::string& /*prompt*/,
                                const std::string& /*hint*/) {}

  // Termination.
  virtual bool automationBrowserRunning() { return false; }
  virtual void shutdownAutomationBrowser() {}
  virtual void shutdownEmbeddingEngine() {}
};

// The subsystems below the shell, as the running program has them
// (app_services_live.cpp); main.cpp adds the steps of the windows' layer.
class LiveAppServices : public AppServices {
 public:
  void loadEmbeddingEngine() override;
  void loadSemanticCatalogue() override;
  void warmUpToolGroups() override;
  void warmUpIntentClassifier() override;
  void backfillIntentEmbeddings() override;
  void warmUpDomClassifier() override;
  void startExtensions() override;
  void loadSpeechConfig() override;
  bool isRecording() override;
  bool menuPickerActive() override;
  void stopRecording() override;
  void cancelMenuPicker() override;
  std::optional<std::string> startRecordingFromMenuPicker() override;
  bool humanGateAwaiting() override;
  void requestHumanGate(const std::string& reason, const std::string& prompt, const std::string& hint) override;
  bool automationBrowserRunning() override;
  void shutdownAutomationBrowser() override;
  void shutdownEmbeddingEngine() override;
};

// Hands the shared session its flow recorder and the browser sessions beside
// it, the browser launch the human gate, and the browser sessions the element
// classifier and the page snapshot above them.
void connectLiveSessions();

}  // namespace vexa
