/*
 * Builds the permissions page as a stack of cards and keeps them in step with the system. build()
 * makes the cards from specs(), then adds calendar, reminders and launch at login; refreshStatus()
 * later asks for each state again and pushes it into them. The static checks go to the installed
 * permissions backend on every call and cache nothing. A tap either asks for access or opens a
 * settings link, and the answer to a calendar or reminders request comes back through
 * refreshStatus(). The page remembers only whether it has already asked for each of those two.
 */
#include "onboarding/permissions_step.h"

#include <QCoreApplication>
#include <QTimer>

#include "calendar/calendar_kit.h"
#include "platform/permissions.h"
#include "platform/login_items.h"
#include "platform/platform.h"
#include "ui/launch_at_login.h"

namespace vexa {
namespace {

constexpr int kRowSpacing = 8;

// Gives null when no backend is installed, so callers have to test the pointer. The checks below
// read null as not granted.
std::shared_ptr<platform::Permissions> permissions() {
  return platform::isInstalled<platform::Permissions>() ? platform::get<platform::Permissions>() : nullptr;
}

// The pane opens a moment later on the main thread, page or no page.
void openSettingsLater(const std::string& link) {
  // The link is captured by value because the caller's string may be gone when the timer fires.
  // With the application object as context, the timer doesn't depend on a page.
  QTimer::singleShot(PermissionsStep::kPaneDelayMs, QCoreApplication::instance(),
                     [link] { PermissionsStep::openSettings(link); });
}

// An unknown key yields a static string, so the returned reference stays valid in either case.
const std::string& settingsURL(const std::string& key) {
  for (const auto& spec : PermissionsStep::specs())
    if (spec.key == key) return spec.settingsURL;
  static const std::string none;
  return none;
}

}  // namespace

// The order here is the order of the cards. A null granter means a row without a button, and a
// non-empty hint replaces the description while the permission is missing. The keys must match
// those in refreshStatus(), which finds the rows by them.
const std::vector<PermissionsStep::Spec>& PermissionsStep::specs() {
  // Only accessibility has a switch on this desktop; the rest come with the
  // session, and their rows say what it needs instead of offering a button.
  static const std::vector<Spec> table{
      {"accessibility", "Accessibility", "Click, type, and move windows on your behalf.",
       platform::kAccessibilitySettings, &grantAccessibility, ""},
      {"apple_events", "Automation", "Send keys and clicks to any window through XTest.", "", nullptr,
       "Needs an X server with the XTEST extension."},
      {"system_events", "System Events", "Read menu bars \u2014 File, Edit, View, everything.", "", nullptr,
       "Start the accessibility bus (at-spi2-core)."},
      {"screen_recording", "Screen Recording", "Capture MP4 demos with narration mixed in.", "", nullptr,
       "Run Vexa on the X display that shows your windows."},
  };
  return table;
}

// Hands over functions, not results, so each refresh reads the current status. They are matched to
// the fields by position, and the events and reminders entries have the same types, so a swapped
// pair would still compile.
PermissionsStep::EventKitAccess PermissionsStep::calendarKitAccess() {
  return {&calendar::CalendarKit::eventsAuthorizationStatus,
          &calendar::CalendarKit::remindersAuthorizationStatus,
          &calendar::CalendarKit::requestEventsAccess,
          &calendar::CalendarKit::requestRemindersAccess,
          &calendar::CalendarKit::calendarsSettingsURL,
          &calendar::CalendarKit::remindersSettingsURL};
}

// build() is called here and not from the base constructor, where this override couldn't be
// reached and the members it fills wouldn't exist yet.
PermissionsStep::PermissionsStep(EventKitAccess eventKit)
    : OnboardingStep("Next \u2014 Code Search", true), eventKit_(std::move(eventKit)) {
  build();
}

std::optional<StyledText> PermissionsStep::headline() const { return VexaType::headline("Grant permissions.", 34); }

std::optional<StyledText> PermissionsStep::dek() const {
  return VexaType::body("Vexa drives real apps through the accessibility bus and the X display. Accessibility + Automation are required.",
                        13, QFont::Normal, VexaUI::textSecondary());
}

void PermissionsStep::openSettings(const std::string& link) {
  if (auto p = permissions()) p->openSettings(link);
}

bool PermissionsStep::accessibilityGranted() {
  auto p = permissions();
  return p && p->accessibilityGranted();
}

bool PermissionsStep::automationGranted() {
  auto p = permissions();
  return p && p->automationGranted();
}

bool PermissionsStep::systemEventsGranted() {
  auto p = permissions();
  return p && p->systemEventsGranted();
}

bool PermissionsStep::screenRecordingGranted() {
  auto p = permissions();
  return p && p->screenRecordingGranted();
}

// System Events has a card but doesn't count here. Without a backend the result is false.
bool PermissionsStep::requiredPermissionsGranted() {
  return accessibilityGranted() && automationGranted() && screenRecordingGranted();
}

// The order of the push_back calls is the order on the page, since arrange() walks stack_ from top
// to bottom.
void PermissionsStep::build() {
  PageView* page = view();
  for (const auto& spec : specs()) {
    auto* row = new PermissionRow(spec.name, spec.desc, page);
    if (spec.granter) {
      row->setAction("Grant");
      // The QPointer turns a press into nothing once the page is gone.
      row->onAction = [step = QPointer<PermissionsStep>(this), granter = spec.granter] {
        if (step) granter(*step);
      };
    }
    permRows_[spec.key] = row;
    stack_.push_back(row);
  }
  calendarRow_ = new PermissionRow("Calendar \u2014 Full Access",
                                   "Read events and find free slots.", page);
  calendarRow_->setAction("Grant");
  calendarRow_->onAction = weakly(&PermissionsStep::calendarTapped);
  stack_.push_back(calendarRow_);
  remindersRow_ = new PermissionRow("Reminders \u2014 Full Access",
                                    "List and query reminders.", page);
  remindersRow_->setAction("Grant");
  remindersRow_->onAction = weakly(&PermissionsStep::remindersTapped);
  stack_.push_back(remindersRow_);
  launchRow_ = new LaunchAtLoginRow("Launch Vexa at login", "Keep the tray agent available on every restart.",
                                    page);
  // The state is set before onToggle is connected, so filling in the initial value can't be taken
  // for a user's change.
  launchRow_->setOn(LaunchAtLogin::isEnabled());
  launchRow_->onToggle = [step = QPointer<PermissionsStep>(this)](bool on) {
    if (step) step->launchToggled(on);
  };
  stack_.push_back(launchRow_);
  page->arrange = [this](int width) { return arrange(width); };
}

// Ignores the given width and uses kPageWidth. The gap goes before each card except the first,
// where y is still 0. Seven cards of 66 with six gaps of 8 return 7 * 66 + 6 * 8 = 510 as the
// height.
int PermissionsStep::arrange(int) {
  int y = 0;
  for (QWidget* row : stack_) {
    if (y > 0) y += kRowSpacing;
    row->setGeometry(0, y, kPageWidth, RowCard::kHeight);
    y += RowCard::kHeight;
  }
  return y;
}

PermissionRow* PermissionsStep::row(const std::string& key) const {
  auto found = permRows_.find(key);
  return found == permRows_.end() ? nullptr : found->second;
}

void PermissionsStep::didAppear() { refreshStatus(); }

// The grants must be applied before the descriptions, because the choice between description and
// hint reads the row's new granted state.
void PermissionsStep::refreshStatus() {
  const std::pair<const char*, bool> checks[] = {{"accessibility", accessibilityGranted()},
                                                 {"apple_events", automationGranted()},
                                                 {"system_events", systemEventsGranted()},
                                                 {"screen_recording", screenRecordingGranted()}};
  for (const auto& [key, granted] : checks)
    if (auto* r = row(key)) r->setGranted(granted);
  for (const auto& spec : specs())
    if (auto* r = row(spec.key); r && !spec.hint.isEmpty()) r->setDescription(r->granted() ? spec.desc : spec.hint);
  refreshEventKitRows();
  if (launchRow_) launchRow_->setOn(LaunchAtLogin::isEnabled());
}

void PermissionsStep::refreshEventKitRows() {
  if (calendarRow_) applyEventKitStatus(calendarRow_, eventKit_.eventsStatus());
  if (remindersRow_) applyEventKitStatus(remindersRow_, eventKit_.remindersStatus());
}

// Only 3 counts as granted. Write-only access (4) stays ungranted because these cards are about
// reading, and a code outside the table shows as unknown and ungranted.
void PermissionsStep::applyEventKitStatus(PermissionRow* row, int status) {
  switch (status) {
    case 0: return row->setStatus(false, "Not requested", VexaUI::textTertiary());
    case 1:
    case 2: return row->setStatus(false, "Denied", VexaUI::textTertiary());
    case 3: return row->setStatus(true, "Granted", VexaUI::success());
    case 4: return row->setStatus(false, "Write-only", VexaUI::textTertiary());
    default: return row->setStatus(false, "Unknown", VexaUI::textTertiary());
  }
}

// Does nothing when access is already there. Otherwise the request goes out at once and the
// settings follow after kPaneDelayMs, whatever the request led to.
void PermissionsStep::grantAccessibility(PermissionsStep&) {
  if (accessibilityGranted()) return;
  if (auto p = permissions()) p->requestAccessibility();
  openSettingsLater(settingsURL("accessibility"));
}

void PermissionsStep::calendarTapped() {
  requestEventKitAccess(eventKit_.eventsStatus(), eventKit_.calendarsSettingsURL(), attemptedCalendarPrompt_,
                        eventKit_.requestEvents);
}

void PermissionsStep::remindersTapped() {
  requestEventKitAccess(eventKit_.remindersStatus(), eventKit_.remindersSettingsURL(), attemptedRemindersPrompt_,
                        eventKit_.requestReminders);
}

// Asks at most once per page and kind of access; `attempted` refers to the page's own flag for
// that kind. With status 0 the first tap sends the request and the second opens the settings, even
// if the status still reads 0. Statuses 1, 2 and 4 are already decided and go straight to the
// settings.
void PermissionsStep::requestEventKitAccess(int status, const std::string& settingsURL, bool& attempted,
                                            const std::function<void(std::function<void(bool)>)>& request) {
  bool decided = status == 4 || status == 2 || status == 1;
  if (attempted || decided) return openSettings(settingsURL);
  // Set before the request, so a second tap made while the answer is pending doesn't ask again.
  attempted = true;
  // settingsURL is copied because the parameter refers to a temporary of the caller. If the page
  // is gone, the refresh is skipped, but a refusal still opens the settings, as openSettings() is
  // static.
  request([step = QPointer<PermissionsStep>(this), settingsURL](bool granted) {
    if (step) step->refreshStatus();
    if (!granted) openSettings(settingsURL);
  });
}

// The prompt is marked as asked whether or not the change worked. When setEnabled() returns false,
// the switch goes back to the state that is really in force.
void PermissionsStep::launchToggled(bool on) {
  bool changed = LaunchAtLogin::setEnabled(on);
  LaunchAtLogin::markPrompted();
  if (!changed && launchRow_) launchRow_->setOn(LaunchAtLogin::isEnabled());
  // Where the desktop wants the user's approval first, LaunchAtLogin::toggle
  // opens the system's list; here the switch shows the real state meanwhile.
  if (on && LaunchAtLogin::requiresApproval() && platform::isInstalled<platform::LoginItems>())
    (void)platform::get<platform::LoginItems>()->openSystemSettings();
}

}  // namespace vexa
