/*
 * Runs the onboarding as a fixed-size window whose pages are made once and then moved in and out
 * of it. `create` makes the controller and hands it to the pages as their host; `show` builds a
 * window and enters `showStep`, and the pages' calls to `next`, `back` and `finish` return here to
 * change the index or close. Closing keeps the hidden window until the next `show`, because the
 * current page still sits in it. Qt deletes children with their parent, so views, buttons and
 * footer must leave a window before it is deleted.
 */
#include "onboarding/onboarding_window.h"

#include <cxxabi.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "base/main_queue.h"
#include "base/user_defaults.h"
#include "onboarding/background_step.h"
#include "onboarding/code_search_step.h"
#include "onboarding/connect_step.h"
#include "onboarding/permissions_step.h"
#include "onboarding/welcome_step.h"
#include "ui/vexa_hairline.h"

namespace vexa {
namespace {

constexpr int kFooterHeight = 36;
constexpr int kPipSpacing = 12;
// Used both for the bar's style and for the extra width of the scroll area; the two must agree, or
// the bar would cover part of the page.
constexpr int kScrollBarWidth = 8;

// The window tells its controller when the user closes it.
class OnboardingWindowWidget : public QWidget {
 public:
  explicit OnboardingWindowWidget(std::weak_ptr<OnboardingWindow> controller)
      : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
        controller_(std::move(controller)) {}

 protected:
  // The controller is told first, while the window still exists. If the controller is already
  // gone, the window simply closes.
  void closeEvent(QCloseEvent* event) override {
    if (auto controller = controller_.lock()) controller->windowWillClose();
    event->accept();
  }

 private:
  std::weak_ptr<OnboardingWindow> controller_;
};

// A type's own name, without its namespaces.
std::string className(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

StyledText counterText(int step) {
  return VexaType::eyebrow(QString::asprintf("Step %02d / 05", step), VexaUI::textFaint());
}

// `QRect::bottom()` is the last row inside the rectangle, so one is added to get the first free
// row: y 28 with height 16 has bottom 43 and gives 44.
int bottomOf(const QWidget* widget) { return widget->geometry().bottom() + 1; }

}  // namespace

// The hosts are set here and not in the constructor, because a shared pointer to the object exists
// only once it has been constructed. Pages hold their host weakly, so this makes no ownership
// cycle.
std::shared_ptr<OnboardingWindow> OnboardingWindow::create(OnboardingParts parts) {
  std::shared_ptr<OnboardingWindow> made(new OnboardingWindow(std::move(parts)));
  for (auto& step : made->steps_) step->setHost(made);
  return made;
}

OnboardingWindow::OnboardingWindow(OnboardingParts parts)
    : visibleHeight_(parts.visibleHeight), footerStage_(new QWidget) {
  // The order is the order of the pages. The welcome page comes first and belongs to index -1, so
  // the numbered pages start at index 0.
  steps_.push_back(std::make_unique<WelcomeStep>());
  steps_.push_back(std::make_unique<ConnectStep>(parts.skills));
  steps_.push_back(std::make_unique<PermissionsStep>(std::move(parts.eventKit)));
  steps_.push_back(std::make_unique<CodeSearchStep>(std::move(parts.codeIndex), std::move(parts.chooseFolders)));
  steps_.push_back(std::make_unique<VoiceStep>(parts.speech));
  steps_.push_back(std::make_unique<BackgroundStep>());
}

// `steps_` is destroyed only after this body has run, so the pages are still alive here; deleting
// the window with their views inside would take the widgets away from under them.
OnboardingWindow::~OnboardingWindow() {
  // The pages' views and buttons go with their pages, not with the window.
  for (auto& step : steps_) {
    step->view()->setParent(nullptr);
    step->primary()->setParent(nullptr);
    if (step->back()) step->back()->setParent(nullptr);
  }
  delete window_.data();
  delete closedWindow_.data();
  // After a `show` the footer is normally a child of a window and has gone with it, leaving this
  // pointer null. Before the first `show` it has no parent and must be deleted here.
  delete footerStage_.data();
}

// Leaves 40 free on the screen but never goes below 540: a visible height of 560 would give 520
// and is raised to 540. With no height known, the 40 is taken off `kWindowHeight` itself.
int OnboardingWindow::contentHeight(std::optional<int> visibleHeight) {
  int visible = visibleHeight.value_or(int(kWindowHeight));
  return std::max(540, std::min(int(kWindowHeight), visible - 40));
}

// All three conditions must hold to skip the onboarding, so a permission withdrawn later brings it
// back even after it was completed.
bool OnboardingWindow::needsShowing() {
  auto& defaults = base::UserDefaults::standard();
  bool complete = defaults.boolean(kCompleteKey);
  bool agreed = defaults.boolean(WelcomeStep::termsKey);
  return !(complete && agreed && PermissionsStep::requiredPermissionsGranted());
}

void OnboardingWindow::showIfNeeded() {
  if (!needsShowing()) return;
  // Without a display nobody would see the window: the pages are built all the same.
  if (QGuiApplication::platformName() == "offscreen") return;
  show();
}

void OnboardingWindow::show() {
  // A window already on screen is only brought forward, which keeps the page the user had reached.
  if (window_ && window_->isVisible()) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  // A height given in the parts wins over the screen's, and without either `contentHeight` uses
  // its default.
  std::optional<int> visible = visibleHeight_;
  if (!visible && screen) visible = screen->availableGeometry().height();
  int height = contentHeight(visible);
  // The window to dispose of is the closed one, or else a current one that is no longer visible.
  // It is remembered now because `window_` is overwritten below.
  QPointer<QWidget> closed = closedWindow_ ? closedWindow_ : window_;
  auto* window = new OnboardingWindowWidget(weak_from_this());
  window->setWindowTitle("Welcome");
  window->setFixedSize(int(kWindowWidth), height);
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, VexaUI::background());
  window->setPalette(palette);
  // The order from here matters: `buildChrome` moves the footer into the new window, `window_`
  // must be set for `showStep` to do more than change the index, and `showStep` takes the pages
  // out of the old window. Only then can that one be deleted.
  buildChrome(window);
  window_ = window;
  showStep(-1, false);
  // The old window's chrome goes; the pages and the footer have left it.
  delete closed.data();
  if (screen) window->move(screen->availableGeometry().center() - window->rect().center());
  window->show();
  window->raise();
  window->activateWindow();
  delete timer_.data();
  // The timer is a child of the window and goes with it at the latest. Its callback holds the
  // controller weakly, so a running timer does not keep the controller alive.
  timer_ = new QTimer(window);
  timer_->setInterval(1000);
  QObject::connect(timer_, &QTimer::timeout, [controller = weak_from_this()] {
    if (auto c = controller.lock()) c->timerTick();
  });
  timer_->start();
}

void OnboardingWindow::buildChrome(QWidget* root) {
  const int width = int(kWindowWidth) - 2 * kPad;
  stepCounterLabel_ = new VexaType::WrappingLabel(counterText(1), Qt::AlignRight, width, root);
  pipsRow_ = new QWidget(root);
  // Only the pointers are dropped here; the pips themselves belong to the old window and are
  // deleted with it.
  stepPips_.clear();
  const char* titles[] = {"Connect", "Permissions", "Code Search", "Voice", "Background"};
  for (int i = 0; i < 5; ++i) stepPips_.push_back(new StepPip(i + 1, titles[i], pipsRow_));
  headlineLabel_ = new VexaType::WrappingLabel(VexaType::headline("", 34), Qt::AlignLeft, width, root);
  dekLabel_ = new VexaType::WrappingLabel(VexaType::body("", 13, QFont::Normal, VexaUI::textSecondary()),
                                          Qt::AlignLeft, width, root);
  hairline_ = new VexaHairline(root);
  footerStage_->setParent(root);
  // `setParent` hides a widget, so the footer has to be shown again after each move.
  footerStage_->show();
}

// Places the chrome from top to bottom, each part reading the geometry just given to the one above
// it, so the order of these calls cannot be changed freely. The footer is measured from the bottom
// edge instead, and the scroll area takes what is left between.
void OnboardingWindow::layOut() {
  if (!window_) return;
  const int width = int(kWindowWidth) - 2 * kPad;
  const int height = window_->height();
  stepCounterLabel_->setGeometry(kPad, 28, width, stepCounterLabel_->heightForWidth(width));
  pipsRow_->setGeometry(kPad, bottomOf(stepCounterLabel_) + 24, width, StepPip::kHeight);
  const qreal pipWidth = (width - 4.0 * kPipSpacing) / 5;
  for (int i = 0; i < 5; ++i) {
    // Both edges are rounded from the exact position, so errors do not add up. For a width of 552
    // a pip is 100.8 wide: the second runs from 112.8 to 213.6, placed at 113 to 214, and the last
    // ends exactly at 552.
    int x = int(std::lround(i * (pipWidth + kPipSpacing)));
    int right = int(std::lround(i * (pipWidth + kPipSpacing) + pipWidth));
    stepPips_[size_t(i)]->setGeometry(x, 0, right - x, StepPip::kHeight);
  }
  headlineLabel_->setGeometry(kPad, bottomOf(pipsRow_) + 26, width, headlineLabel_->heightForWidth(width));
  dekLabel_->setGeometry(kPad, bottomOf(headlineLabel_) + 10, width, dekLabel_->heightForWidth(width));
  hairline_->setGeometry(kPad, bottomOf(dekLabel_) + 22, width, std::max(1, hairline_->sizeHint().height()));
  footerStage_->setGeometry(kPad, height - 28 - kFooterHeight, width, kFooterHeight);
  OnboardingStep* step = currentStep();
  for (VexaButton* button : {step->primary(), step->back()}) {
    if (!button) continue;
    QSize size = button->sizeHint();
    // Positions are relative to the footer: the primary button ends at its right edge and Back
    // starts at its left.
    int x = button == step->primary() ? width - size.width() : 0;
    button->setGeometry(x, (kFooterHeight - size.height()) / 2, size.width(), size.height());
  }
  if (contentScroll_) {
    // Without a header the hidden labels are no guide, so the page itself says where its content
    // starts.
    int top = step->showsHeader() ? bottomOf(hairline_) + int(step->headerGap()) : int(step->contentTopInset());
    contentScroll_->setGeometry(kPad, top, width + kScrollBarWidth, std::max(0, footerStage_->y() - 20 - top));
  }
}

// Detaches every page, then puts the one for `index` into the current window. `willDisappear` goes
// only to a page whose view has a parent, so a page that was not on display is not told that it
// leaves.
void OnboardingWindow::showStep(int index, bool animated) {
  for (auto& step : steps_) {
    if (step->view()->parentWidget()) {
      step->willDisappear();
      step->view()->hide();
      step->view()->setParent(nullptr);
    }
    for (VexaButton* button : {step->primary(), step->back()})
      if (button && button->parentWidget()) {
        button->hide();
        button->setParent(nullptr);
      }
  }
  currentIndex_ = index;
  OnboardingStep* step = currentStep();
  // With no window only the index changes, and nothing is displayed.
  if (!window_) return;

  bool header = step->showsHeader();
  for (QWidget* chrome : std::initializer_list<QWidget*>{pipsRow_, hairline_, stepCounterLabel_, headlineLabel_,
                                                         dekLabel_})
    chrome->setVisible(header);
  auto number = step->stepNumber();
  for (size_t i = 0; i < stepPips_.size(); ++i) {
    int n = int(i) + 1;
    // On step 3, pips 1 and 2 are done, 3 is current, and 4 and 5 are pending. A page without a
    // number leaves all of them pending.
    StepPip::State state = !number || n > *number ? StepPip::State::pending
                           : n < *number          ? StepPip::State::done
                                                  : StepPip::State::current;
    stepPips_[i]->setState(state, animated);
  }
  if (number) stepCounterLabel_->setText(counterText(*number));
  if (auto text = step->headline()) headlineLabel_->setText(*text);
  if (auto text = step->dek()) dekLabel_->setText(*text);

  // The old scroll area can go now because the loop above has taken the page's view out of it;
  // otherwise the view would be deleted too.
  delete contentScroll_;
  contentScroll_ = new QScrollArea(window_);
  contentScroll_->setFrameShape(QFrame::NoFrame);
  contentScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  contentScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  contentScroll_->setWidgetResizable(false);
  contentScroll_->viewport()->setAutoFillBackground(false);
  // A thin bar on the dark page, as the platform's overlay scroller looks.
  contentScroll_->verticalScrollBar()->setStyleSheet(
      QString("QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }").arg(kScrollBarWidth) +
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.22); border-radius: 4px; min-height: 24px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
  // Every page is 552 wide; the scroll bar, when one is needed, stands in
  // the margin beside it rather than narrowing it.
  auto* document = new QWidget;
  document->setAutoFillBackground(false);
  // The view sits in a plain holder, so the scroll area owns the holder and the view can later be
  // detached by itself. The scroll area does not resize its widget, which is why `fitDocument`
  // must set the size.
  step->view()->setParent(document);
  step->view()->show();
  contentScroll_->setWidget(document);
  fitDocument();
  // A new child is stacked on top of its siblings, so the scroll area is moved beneath the footer
  // to keep the buttons reachable.
  contentScroll_->stackUnder(footerStage_);
  contentScroll_->show();

  for (VexaButton* button : {step->primary(), step->back()}) {
    if (!button) continue;
    button->setParent(footerStage_);
    button->show();
  }
  layOut();
  // Comes after `layOut`, so the page is in place and has its size when it hears that it appeared.
  step->didAppear();
  // Queued so that the report is made after the current work. The page pointer is plain, but the
  // controller owns its pages, so it is used only once the lock has succeeded.
  base::MainQueue::post([controller = weak_from_this(), page = step] {
    if (auto c = controller.lock()) c->dumpLayout(*page);
  });
}

// The refresh comes first because it may change what the page shows, and the refit then measures
// the new content.
void OnboardingWindow::timerTick() {
  if (!window_) return;
  currentStep()->refreshStatus();
  fitDocument();
}

void OnboardingWindow::fitDocument() {
  if (!contentScroll_ || !contentScroll_->widget()) return;
  // A page's height follows its content (a note shown, a folder added).
  PageView* page = currentStep()->view();
  // Asking for the height also runs the page's `arrange`, so the children are placed even when the
  // size stays the same and no resize event follows.
  int height = page->heightForWidth(OnboardingStep::kPageWidth);
  page->setGeometry(0, 0, OnboardingStep::kPageWidth, height);
  contentScroll_->widget()->resize(OnboardingStep::kPageWidth, height);
}

void OnboardingWindow::next() {
  int n = currentIndex_ + 1;
  // Six pages give indexes -1 to 4, so the limit is 5: from index 3 the last page is shown, and
  // from index 4 the onboarding finishes.
  if (n < int(steps_.size()) - 1)
    showStep(n, true);
  else
    finish();
}

void OnboardingWindow::back() {
  if (currentIndex_ < 0) return;
  showStep(currentIndex_ - 1, true);
}

// Without the screen recording permission this opens the settings pane and leaves the window open
// with completion unrecorded, so the user can grant it and press again. Otherwise closing the
// window leads through `closeEvent` to `windowWillClose`.
void OnboardingWindow::finish() {
  if (!PermissionsStep::screenRecordingGranted()) {
    PermissionsStep::openSettings(PermissionsStep::kScreenRecordingPane);
    return;
  }
  base::UserDefaults::standard().set(kCompleteKey, true);
  delete timer_.data();
  if (window_) window_->close();
}

void OnboardingWindow::windowWillClose() {
  // `finish` may have deleted the timer already; the pointer is then null and deleting it again
  // does nothing.
  delete timer_.data();
  // The closed window stays (hidden) until the next show has taken the
  // pages out of it.
  if (window_) window_->hide();
  closedWindow_ = window_;
  // An empty `window_` makes `layOut`, `timerTick` and the display part of `showStep` return
  // early, and lets the next `show` build a new window.
  window_ = nullptr;
}

// Writes x, y, width and height with one decimal: a 552 by 36 frame at the origin reads `(0.0,
// 0.0, 552.0, 36.0)`. Four int values at their longest stay well within the buffer.
std::string OnboardingWindow::frameText(const QRect& frame) {
  char text[128];
  std::snprintf(text, sizeof text, "(%.1f, %.1f, %.1f, %.1f)", double(frame.x()), double(frame.y()),
                double(frame.width()), double(frame.height()));
  return text;
}

// Lists the page's frame, the chrome's frames and two levels of the page's child widgets, each
// numbered from 0 under its parent. A part that is absent is reported with an all-zero frame.
std::string OnboardingWindow::layoutReport(OnboardingStep& step) const {
  if (window_) window_->ensurePolished();
  std::string text = "[VEXA-ONBOARD] step=" + className(typeid(step)) +
                     " step.view.frame=" + frameText(step.view()->geometry()) +
                     " hairline.frame=" + frameText(hairline_ && window_ ? hairline_->geometry() : QRect()) +
                     " root.bounds=" + frameText(window_ ? window_->rect() : QRect()) +
                     " footerStage.frame=" + frameText(footerStage_ ? footerStage_->geometry() : QRect()) + "\n";
  int index = 0;
  for (QWidget* child : step.view()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    text += "  subview[" + std::to_string(index++) + "] " + className(typeid(*child)) +
            " frame=" + frameText(child->geometry()) + "\n";
    int inner = 0;
    for (QWidget* grandchild : child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      text += "    child[" + std::to_string(inner++) + "] " + className(typeid(*grandchild)) +
              " frame=" + frameText(grandchild->geometry()) + "\n";
  }
  return text;
}

void OnboardingWindow::dumpLayout(OnboardingStep& step) {
  // The report shows the page as laid out, so pending layouts run first.
  if (window_) {
    // Delivers only the layout requests, so other pending events keep their turn; the refit then
    // uses the sizes those layouts produced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    fitDocument();
  }
  std::string text = layoutReport(step);
  // One write, so the block never interleaves with other output.
  ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
  (void)written;
}

}  // namespace vexa
