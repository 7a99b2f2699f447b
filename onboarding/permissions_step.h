#pragma once
// The third onboarding page: one card per permission Vexa needs, each with
// its way to grant it or what the session needs for it, refreshed every
// second while shown; the calendar and
// reminders access; and the launch-at-login switch. Its static checks decide
// elsewhere whether the onboarding is needed and whether it may finish.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "onboarding/onboarding_step.h"
#include "onboarding/permission_row.h"

namespace vexa {

class PermissionsStep final : public OnboardingStep {
 public:
  struct Spec {
    std::string key;
    QString name;
    QString desc;
    std::string settingsURL;
    // Starts the grant; none where nothing here can grant it.
    void (*granter)(PermissionsStep& page);
    // What the user does instead, shown while not granted; empty keeps `desc`.
    QString hint;
  };
  static const std::vector<Spec>& specs();

  // The calendar layer's access, handed to the page so that its flow can be
  // driven in tests.
  struct EventKitAccess {
    std::function<int()> eventsStatus;
    std::function<int()> remindersStatus;
    std::function<void(std::function<void(bool granted)>)> requestEvents;
    std::function<void(std::function<void(bool granted)>)> requestReminders;
    std::function<std::string()> calendarsSettingsURL;
    std::function<std::string()> remindersSettingsURL;
  };
  // The user's calendars and reminders, through the calendar kit.
  static EventKitAccess calendarKitAccess();

  explicit PermissionsStep(EventKitAccess eventKit);

  std::optional<int> stepNumber() const override { return 2; }
  std::optional<StyledText> headline() const override;
  std::optional<StyledText> dek() const override;
  void didAppear() override;
  void refreshStatus() override;

  static bool accessibilityGranted();
  static bool automationGranted();
  static bool systemEventsGranted();
  static bool screenRecordingGranted();
  static bool requiredPermissionsGranted();
  // Where the user grants Screen Recording, which the later pages ask for too.
  static constexpr const char* kScreenRecordingPane =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
  // Opens a settings link through the permissions layer, when there is one.
  static void openSettings(const std::string& link);

  static void grantAccessibility(PermissionsStep& page);
  void calendarTapped();
  void remindersTapped();
  void launchToggled(bool on);

  PermissionRow* row(const std::string& key) const;
  PermissionRow* calendarRow() const { return calendarRow_; }
  PermissionRow* remindersRow() const { return remindersRow_; }
  LaunchAtLoginRow* launchRow() const { return launchRow_; }

  // How long a granter waits before opening the settings, so that the
  // system's own question comes first.
  static constexpr int kPaneDelayMs = 600;

 protected:
  void build() override;

 private:
  int arrange(int width);
  void refreshEventKitRows();
  static void applyEventKitStatus(PermissionRow* row, int status);
  void requestEventKitAccess(int status, const std::string& settingsURL, bool& attempted,
                             const std::function<void(std::function<void(bool)>)>& request);

  const EventKitAccess eventKit_;
  std::map<std::string, PermissionRow*> permRows_;
  std::vector<QWidget*> stack_;
  LaunchAtLoginRow* launchRow_ = nullptr;
  PermissionRow* calendarRow_ = nullptr;
  PermissionRow* remindersRow_ = nullptr;
  bool attemptedCalendarPrompt_ = false;
  bool attemptedRemindersPrompt_ = false;
};

}  // namespace vexa
