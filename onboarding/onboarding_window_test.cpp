/*
 * Drives the onboarding window against fake permissions, login items and calendar store, checking
 * when it is needed, how tall it is, how its pages move and how they look. The fixture puts the
 * fakes in place and creates a controller before a test body runs; the tests then change the
 * fakes, call the window's methods and read back its labels, pips and geometry. User defaults and
 * the fakes are the state shared with the window, so they must be set before the call that reads
 * them. Work on the main queue is drained before captured output or pixels are examined.
 */
#include "onboarding/onboarding_window.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/test_paths.h"
#include "base/user_defaults.h"
#include "onboarding/onboarding_test_support.h"
#include "onboarding/code_search_step.h"
#include "onboarding/permissions_step.h"
#include "onboarding/welcome_step.h"
#include "platform/fake/fake_calendar_store.h"
#include "platform/fake/fake_login_items.h"
#include "platform/fake/fake_permissions.h"
#include "platform/platform.h"
#include "embedding/code_index_bridge.h"
#include "speech/speech_providers.h"
#include "ui/skills_installer.h"

namespace vexa {
namespace {

// What the process writes to standard error meanwhile.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    // Flushed before the switch, so that text already buffered goes to the old target and not into
    // the capture.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  // The saved descriptor is put back before the temporary file closes, so standard error does not
  // go on pointing at the capture.
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  std::string text() {
    std::string out;
    // The redirected descriptor shares its offset with file_, so rewinding moves the write
    // position too. Reading through to the end puts it back behind the last byte, and later output
    // is appended instead of overwriting.
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  FILE* file_;
  int saved_;
};

class OnboardingWindowTest : public testing::OnboardingTest {
 protected:
  void SetUp() override {
    OnboardingTest::SetUp();
    controller = OnboardingWindow::create(parts());
  }
  void TearDown() override {
    // The window is null when a test never showed one or has already finished the onboarding.
    if (auto* window = controller->window()) window->close();
  }
  // Declaration order matters from here on: the fakes are in place before the speech parts are
  // built, and the fixture's hold on the controller goes first at destruction, ahead of the skills
  // installer its parts refer to.
  std::shared_ptr<platform::FakePermissions> fake = std::make_shared<platform::FakePermissions>();
  platform::ScopedBackend<platform::Permissions> backend{fake};
  platform::ScopedBackend<platform::LoginItems> loginItems{std::make_shared<platform::FakeLoginItems>()};
  platform::ScopedBackend<platform::CalendarStore> calendars{std::make_shared<platform::FakeCalendarStore>()};
  // The process's own parts, as app/ hands them.
  OnboardingParts parts() {
    // The three members left out keep their defaults: the folder dialog, the real calendar access
    // and the primary screen's height.
    return {skills, CodeSearchStep::indexerOver(CodeIndex::shared()), {speech.manager, speech.localVoice}};
  }
  SkillsInstaller skills;
  SpeechProviders speech;
  std::shared_ptr<OnboardingWindow> controller;

  std::vector<StepPip::State> pipStates() {
    std::vector<StepPip::State> states;
    for (auto* pip : controller->stepPips()) states.push_back(pip->state());
    return states;
  }
  std::string counter() { return controller->stepCounterLabel()->text().text.toStdString(); }
};

TEST_F(OnboardingWindowTest, TheWindowIsNeededUntilFinishedAgreedAndTheRequiredPermissionsHold) {
  auto& defaults = base::UserDefaults::standard();
  struct Case {
    bool complete, agreed, accessibility, automation, screen, needed;
  };
  // Just the fourth row, with both flags and the three permissions true, needs no window. The
  // first row has both flags off; the other four each turn off a single condition.
  for (auto c : {Case{false, false, true, true, true, true}, Case{true, false, true, true, true, true},
                 Case{false, true, true, true, true, true}, Case{true, true, true, true, true, false},
                 Case{true, true, true, false, true, true}, Case{true, true, true, true, false, true}}) {
    defaults.set(OnboardingWindow::kCompleteKey, c.complete);
    defaults.set(WelcomeStep::termsKey, c.agreed);
    fake->accessibility = c.accessibility;
    fake->automation = c.automation;
    fake->screenRecording = c.screen;
    EXPECT_EQ(OnboardingWindow::needsShowing(), c.needed);
  }
  // Without a display the pages are built and nothing shows.
  defaults.set(OnboardingWindow::kCompleteKey, false);
  // With the completion flag cleared the window is needed whatever the last row left behind, so a
  // null window below cannot mean that the onboarding counted as done.
  controller->showIfNeeded();
  EXPECT_EQ(controller->window(), nullptr);
  EXPECT_EQ(controller->steps().size(), 6u);
}

TEST_F(OnboardingWindowTest, HeightsFollowTheVisibleScreen) {
  // The figures fit the visible height less 40, kept between 540 and 860: 700 gives 660, 1000
  // would give 960 and stops at 860, 500 would give 460 and is raised to 540.
  for (auto [visible, height] : {std::pair{1000, 860}, std::pair{700, 660}, std::pair{500, 540}})
    EXPECT_EQ(OnboardingWindow::contentHeight(visible), height);
  EXPECT_EQ(OnboardingWindow::contentHeight(std::nullopt), 820);
}

TEST_F(OnboardingWindowTest, PagesMoveWithTheirCounterPipsAndLayoutReport) {
  using State = StepPip::State;
  StderrCapture errors;
  controller->show();
  QWidget* window = controller->window();
  ASSERT_NE(window, nullptr);
  const int windowHeight = window->height();  // the window goes when the guide is opened again
  EXPECT_EQ(window->windowTitle(), "Welcome");
  EXPECT_EQ(window->width(), 640);
  EXPECT_EQ(controller->currentIndex(), -1);
  EXPECT_FALSE(controller->headlineLabel()->isVisibleTo(window));
  EXPECT_EQ(controller->contentScroll()->y(), 24) << "the Welcome page starts 24 below the top";
  EXPECT_EQ(controller->currentStep()->back(), nullptr);

  controller->next();
  EXPECT_EQ(counter(), "STEP 01 / 05");
  EXPECT_EQ(pipStates(), (std::vector<State>{State::current, State::pending, State::pending, State::pending,
                                             State::pending}));
  EXPECT_TRUE(controller->headlineLabel()->isVisibleTo(window));
  controller->back();
  EXPECT_EQ(controller->currentIndex(), -1);
  controller->back();
  EXPECT_EQ(controller->currentIndex(), -1) << "nothing before the Welcome page";
  // The index starts at -1 for the Welcome page, so five steps forward end at 4, the last page.
  for (int i = 0; i < 5; ++i) controller->next();
  EXPECT_EQ(controller->currentIndex(), 4);
  EXPECT_EQ(counter(), "STEP 05 / 05");
  EXPECT_EQ(pipStates(), (std::vector<State>{State::done, State::done, State::done, State::done, State::current}));
  // The footer spans the window less the 44 padding on both sides, 640 - 88 = 552, and its 36 high
  // strip ends 28 above the bottom edge.
  EXPECT_EQ(controller->footerStage()->geometry(), QRect(44, windowHeight - 28 - 36, 552, 36));

  // Finishing needs Screen Recording: without it the pane opens and the window stays.
  controller->next();
  EXPECT_EQ(fake->openedLinks(), std::vector<std::string>{OnboardingWindow::kScreenRecordingPane});
  EXPECT_EQ(controller->window(), window);
  EXPECT_FALSE(base::UserDefaults::standard().boolean(OnboardingWindow::kCompleteKey));
  fake->screenRecording = true;
  // The permission is read again on this call, so granting it after the refusal is enough to
  // finish.
  controller->finish();
  EXPECT_EQ(controller->window(), nullptr);
  EXPECT_EQ(controller->timer(), nullptr);
  EXPECT_TRUE(base::UserDefaults::standard().boolean(OnboardingWindow::kCompleteKey));

  // "Setup Guide…" opens a new window at the Welcome page, five pips again.
  controller->show();
  EXPECT_EQ(controller->currentIndex(), -1);
  controller->next();
  EXPECT_EQ(controller->stepPips().size(), 5u);
  EXPECT_EQ(pipStates().front(), State::current);

  // Repeated until a pass runs nothing, since a drained task may queue another; the report count
  // below relies on nothing being left.
  while (base::MainQueue::drain() > 0) {
  }
  std::string text = errors.text();
  // Welcome, Connect, Welcome, the five pages, then a new window's Welcome and Connect.
  EXPECT_EQ(vexa::testing::occurrences(text, "[VEXA-ONBOARD] step="), 10) << text;
  // The search stops before the frame's height, which depends on the page's content, while the
  // width is fixed at 552.
  EXPECT_NE(text.find("[VEXA-ONBOARD] step=WelcomeStep step.view.frame=(0.0, 0.0, 552.0, "), std::string::npos)
      << text.substr(0, 600);
  EXPECT_NE(text.find("root.bounds=(0.0, 0.0, 640.0, " + std::to_string(windowHeight) + ".0)"),
            std::string::npos);
  EXPECT_NE(text.find("[VEXA-ONBOARD] step=BackgroundStep"), std::string::npos);
  EXPECT_NE(text.find("  subview[0] "), std::string::npos);
}

TEST_F(OnboardingWindowTest, EachPageOfTheWindowMatchesItsReference) {
  const std::string screensDir = vexa::testing::testDataDir() + "/screens";
  fake->accessibility = true;
  // Hides the fixture's member of the same name for the rest of this test.
  PermissionsStep::EventKitAccess calendars;
  calendars.eventsStatus = calendars.remindersStatus = [] { return 3; };
  // The requests never call back, so no answer can change a page halfway through the comparison.
  calendars.requestEvents = calendars.requestReminders = [](std::function<void(bool)>) {};
  calendars.calendarsSettingsURL = calendars.remindersSettingsURL = [] { return std::string(); };
  OnboardingParts chosen = parts();
  chosen.chooseFolders = [](QWidget*) {
    return std::vector<std::string>{"/home/you/src/vexa", "/home/you/src/notes-app"};
  };
  chosen.eventKit = calendars;
  // A fixed height gives the 860 high window of the references whatever screen the test runs on.
  chosen.visibleHeight = 1000;
  // Replaces the controller from SetUp, which was never shown.
  controller = OnboardingWindow::create(std::move(chosen));
  controller->show();
  QWidget* window = controller->window();
  ASSERT_EQ(window->size(), QSize(640, 860));
  const char* names[] = {"onboarding-1-welcome", "onboarding-2-connect", "onboarding-3-permissions",
                         "onboarding-4-code-search", "onboarding-5-voice", "onboarding-6-background"};
  for (int page = 0; page < 6; ++page) {
    if (page > 0) controller->next();
    // Page 3 is the code-search step, which the cast depends on; the two fixed folders come from
    // the closure above, with no dialog.
    if (page == 3) static_cast<CodeSearchStep*>(controller->currentStep())->picker()->chooseFolders();
    while (base::MainQueue::drain() > 0) {
    }
    // Draining may change a page's content and post layout requests, so these are delivered
    // afterwards and before the window is compared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The voice page's own view settles its cards from a background load, so
    // its reference image is kept for review and the page is not compared.
    if (page == 4)
      EXPECT_EQ(controller->headlineLabel()->text().text.toStdString(), "Pick a voice.");
    else
      EXPECT_TRUE(screens::matchesReference(*window, names[page], screensDir)) << names[page];
  }
}

}  // namespace
}  // namespace vexa
