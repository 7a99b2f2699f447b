/*
 * Builds the page that connects coding agents and installs the skills, and holds "Next" back until
 * both are done. Two flags form the gate: configCopied_ turns true when an agent's row is marked
 * done, skillsInstalled_ when an install succeeds, and both setters go through gateChanged.
 * Install messages are put together at each copy, with the token and the bridge path found at that
 * moment. The skills install runs on a worker and reports back through the main queue, where the
 * page's widgets are updated if the page still exists.
 */
#include "onboarding/connect_step.h"

#include <unistd.h>

#include <QPointer>

#include "base/concurrent_pool.h"
#include "base/log.h"
#include "base/main_queue.h"
#include "base/process.h"
#include "base/shared_config.h"
#include "platform/clipboard.h"
#include "platform/platform.h"

namespace vexa {

namespace {

constexpr int kRowSpacing = 14;

QString qs(const std::string& text) { return QString::fromStdString(text); }

void place(QWidget* widget, int y, int width) { widget->setGeometry(0, y, width, widget->heightForWidth(width)); }

// QRect::bottom() is y + height - 1: a widget at y 10 with height 20 reports 29, and the next free
// line is 30.
int bottomOf(const QWidget* widget) { return widget->geometry().bottom() + 1; }

}  // namespace

// The raw value is used as an index into kAgentKinds, so 0 to 4 are accepted, while -1 or 5 gives
// nullopt.
std::optional<ConnectStep::AgentKind> ConnectStep::agentKind(int rawValue) {
  if (rawValue < 0 || rawValue >= int(kAgentKinds.size())) return std::nullopt;
  return kAgentKinds[std::size_t(rawValue)];
}

QString ConnectStep::displayName(AgentKind kind) {
  switch (kind) {
    case AgentKind::claudeCode:
      return "Claude Code";
    case AgentKind::claudeDesktop:
      return "Claude Desktop";
    case AgentKind::codex:
      return "Codex";
    case AgentKind::antigravity:
      return "Antigravity";
    case AgentKind::openClaw:
      return "OpenClaw";
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a name; this line
  // serves a value outside the enum.
  return {};
}

QString ConnectStep::iconName(AgentKind kind) {
  switch (kind) {
    case AgentKind::claudeCode:
    case AgentKind::claudeDesktop:
      return "claude";
    case AgentKind::codex:
      return "codex";
    case AgentKind::antigravity:
      return "antigravity";
    case AgentKind::openClaw:
      return "openclaw";
  }
  return {};
}

ConnectStep::ConnectStep(SkillsInstaller& skills) : OnboardingStep("Next \u2014 Permissions", true), skills_(skills) {
  // Runs once skills_ is bound and outside the base constructor, where a virtual call would not
  // reach this class's build().
  build();
}

std::optional<StyledText> ConnectStep::headline() const { return VexaType::headline("Connect your agent.", 34); }

std::optional<StyledText> ConnectStep::dek() const {
  return VexaType::body(
      "Copy the install message for each agent you use, then paste it into a chat with that agent. It will wire up "
      "Vexa for you.",
      13, QFont::Normal, VexaUI::textSecondary());
}

void ConnectStep::build() {
  PageView* page = view();
  agentRows_.clear();
  for (AgentKind kind : kAgentKinds) {
    auto* row = new AgentCopyRow(displayName(kind), iconName(kind), page);
    // The row's callbacks hold a guarded pointer, so one that fires after the page is gone does
    // nothing.
    row->onCopy = [step = QPointer<ConnectStep>(this), kind] {
      if (step) step->copyInstallMessage(kind);
    };
    row->onMarkedDone = [step = QPointer<ConnectStep>(this), kind] {
      if (step) step->agentMarkedDone(kind);
    };
    agentRows_[kind] = row;
  }
  hintLine_ = new VexaType::WrappingLabel(
      VexaType::body("Copy the install message, paste it into the agent's chat, then come back and click \"I pasted "
                     "it\" so Vexa knows you're connected.",
                     12, QFont::Normal, VexaUI::textSecondary()),
      Qt::AlignLeft, kPageWidth, page);
  skillsInstalledRow_ = new ChecklistRow("Install Vexa skills for your agent",
                                         "So your agent knows how to drive Vexa reliably.", QString("Install"),
                                         weakly(&ConnectStep::skillsInstallTapped), page);
  // The button and the status label belong to the checklist row; the page keeps pointers to change
  // them during an install.
  skillsButton_ = skillsInstalledRow_->actionButton();
  skillsStatusLabel_ = skillsInstalledRow_->hintLabel();
  gateNote_ = new VexaType::WrappingLabel(VexaType::body("", 12.5, QFont::Normal, VexaUI::warning()), Qt::AlignLeft,
                                          kPageWidth, page);
  // Hidden until "Next" is pressed too early; gateChanged takes a shown note as the sign that this
  // has happened.
  gateNote_->hide();
  page->arrange = [this](int width) { return arrange(width); };
}

// Stacks the widgets from the top and returns the total height. The five agent rows have four gaps
// of 14 between them, 56 in all. The gate note is placed and counted even while hidden.
int ConnectStep::arrange(int width) {
  int y = 0;
  for (AgentKind kind : kAgentKinds) {
    AgentCopyRow* row = agentRows_[kind];
    if (y > 0) y += kRowSpacing;
    row->setGeometry(0, y, width, AgentCopyRow::kHeight);
    y += AgentCopyRow::kHeight;
  }
  place(hintLine_, y + 12, width);
  skillsInstalledRow_->setGeometry(0, bottomOf(hintLine_) + 44, width, ChecklistRow::kHeight);
  place(gateNote_, bottomOf(skillsInstalledRow_) + 12, width);
  return bottomOf(gateNote_);
}

// The button stays enabled even with the gate closed, because pressing it is what brings up the
// note saying what is missing.
void ConnectStep::didAppear() { primary()->setButtonEnabled(true); }

// A missing token, or one that is not a string, gives the placeholder, so the message can still be
// built; an empty string is returned as it is.
std::string ConnectStep::readToken() {
  json config = base::readSharedConfig();
  auto token = config.find("token");
  if (token == config.end() || !token->is_string()) return kTokenUnavailable;
  return token->get<std::string>();
}

std::filesystem::path ConnectStep::bridgePath(const std::filesystem::path& programFolder) {
  auto beside = programFolder / "vexa-bridge";
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  // PATH may hold relative entries, but the agent starts the bridge from a folder of its own, so
  // the path is made absolute.
  if (auto onPath = base::findExecutable("vexa-bridge")) return std::filesystem::absolute(*onPath);
  return beside;
}

std::filesystem::path ConnectStep::bridgePath() {
  std::error_code ec;
  // On Linux this link names the running program; if it cannot be read, /usr/bin stands in for the
  // program's folder.
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return bridgePath(ec ? std::filesystem::path("/usr/bin") : program.parent_path());
}

std::string ConnectStep::installMessage(AgentKind kind) {
  // The config is read for these two kinds alone; the others get an empty token.
  bool needsToken = kind == AgentKind::claudeCode || kind == AgentKind::antigravity;
  return installMessage(kind, needsToken ? readToken() : std::string(), bridgePath());
}

// Copying does not open the gate: the row still has to be marked done, which arrives through
// agentMarkedDone.
void ConnectStep::copyInstallMessage(AgentKind kind) {
  if (platform::isInstalled<platform::Clipboard>()) {
    auto clipboard = platform::get<platform::Clipboard>();
    clipboard->clear();
    clipboard->setText(installMessage(kind));
  }
  agentRows_.at(kind)->markCopied();
}

// One confirmed agent is enough, whichever it is; later confirmations change nothing.
void ConnectStep::agentMarkedDone(AgentKind) {
  if (!configCopied_) setConfigCopied();
}

void ConnectStep::setConfigCopied() {
  configCopied_ = true;
  gateChanged();
}

void ConnectStep::setSkillsInstalled() {
  skillsInstalled_ = true;
  gateChanged();
}

// Hides the note once both halves are done. With one half still open it rewrites a note that is
// already shown, but never brings up a new one. Visibility is asked relative to the view, so the
// answer holds even when the page itself is not on screen.
void ConnectStep::gateChanged() {
  if (!gateNote_) return;
  if (canContinue())
    gateNote_->hide();
  else if (gateNote_->isVisibleTo(view()))
    updateGate();
}

void ConnectStep::updateGate() {
  if (!gateNote_) return;
  std::vector<QString> missing;
  if (!configCopied_) missing.push_back("copy the install message into at least one agent and confirm it was pasted");
  if (!skillsInstalled_) missing.push_back("install Vexa skills");
  QString text;
  // With both halves open the two phrases are joined by "and"; with one done, the other stands
  // alone.
  if (missing.size() == 1) text = "Before continuing, " + missing[0] + ".";
  if (missing.size() == 2) text = "Before continuing, " + missing[0] + " and " + missing[1] + ".";
  gateNote_->setText(VexaType::body(text, 12.5, QFont::Normal, VexaUI::warning()));
  gateNote_->show();
  view()->updateGeometry();
  // The new text may need another height, so the page is laid out at once; before its first layout
  // the view may have no width, and kPageWidth is used.
  arrange(view()->width() > 0 ? view()->width() : kPageWidth);
}

void ConnectStep::onPrimary() {
  if (!canContinue()) {
    updateGate();
    return;
  }
  if (gateNote_) gateNote_->hide();
  if (auto host = this->host()) host->next();
}

void ConnectStep::skillsInstallTapped() {
  skillsButton_->setTitle("Installing\u2026");
  // Disabled before the work is posted, so a second tap cannot start another install beside the
  // first.
  skillsButton_->setButtonEnabled(false);
  skillsInstalledRow_->layOut();
  setSkillsStatus("Installing Vexa skills for your coding agent\u2026", true);
  // The worker touches only the installer; the page hears back on the main
  // queue, and only while it exists.
  base::postConcurrent(base::Priority::utility, [&installer = skills_, step = QPointer<ConnectStep>(this)] {
    SkillsInstallOutcome outcome = installer.install();
    // A hash recorded after a failure would tell every later launch that the
    // skills are in place, and the launch refresh would never try again.
    if (outcome.kind != SkillsInstallOutcome::Kind::failed) installer.recordSkillsHash();
    // The outcome is copied into the posted task, as the worker's own variable is gone by the time
    // the main queue runs it.
    base::MainQueue::post([step, outcome] {
      if (step)
        step->showSkillsOutcome(outcome);
      else
        logSkillsOutcome(outcome);
    });
  });
}

// Each finished install is logged once: through showSkillsOutcome when the page exists, directly
// from the main queue task when it does not.
void ConnectStep::logSkillsOutcome(const SkillsInstallOutcome& outcome) {
  switch (outcome.kind) {
    case SkillsInstallOutcome::Kind::npxSucceeded:
      return Log::info("skills", "installed via npx skills add");
    case SkillsInstallOutcome::Kind::fallbackSucceeded:
      return Log::info("skills", "installed via direct copy to ~/.claude, ~/.codex, ~/.cursor, ~/.agents");
    case SkillsInstallOutcome::Kind::failed:
      return Log::error("skills", "install failed: " + outcome.message);
  }
}

void ConnectStep::showSkillsOutcome(const SkillsInstallOutcome& outcome) {
  using Kind = SkillsInstallOutcome::Kind;
  logSkillsOutcome(outcome);
  switch (outcome.kind) {
    case Kind::npxSucceeded:
    case Kind::fallbackSucceeded:
      break;
    case Kind::failed:
      // A failure enables the button again for another try and returns before the gate is touched,
      // so skillsInstalled_ stays false.
      skillsButton_->setTitle("Retry install");
      skillsButton_->setButtonEnabled(true);
      setSkillsStatus("Install failed: " + qs(outcome.message), true);
      skillsInstalledRow_->layOut();
      return;
  }
  skillsButton_->setTitle("Installed");
  skillsButton_->setButtonEnabled(false);
  setSkillsStatus(outcome.kind == Kind::npxSucceeded ? "Installed for your coding agents."
                                                     : "Installed for Claude Code, Codex, Cursor.",
                  false);
  skillsInstalledRow_->layOut();
  // Passes through gateChanged, so a note on screen disappears or shrinks to the agent half that
  // is still open.
  setSkillsInstalled();
  skillsInstalledRow_->setDone(true);
}

// Progress and failure texts come in the tertiary colour, the success text in the secondary one.
// The row is laid out again after each change of text.
void ConnectStep::setSkillsStatus(const QString& text, bool muted) {
  if (!skillsStatusLabel_) return;
  skillsStatusLabel_->setText(
      VexaType::body(text, 12, QFont::Normal, muted ? VexaUI::textTertiary() : VexaUI::textSecondary()));
  skillsInstalledRow_->layOut();
}

}  // namespace vexa
