#pragma once
// The first numbered onboarding page: install messages for five coding
// agents, copied, pasted into the agent by the user and confirmed, and the
// install of Vexa's skills; "Next" leads on only when one agent is confirmed
// and the skills are in, otherwise a note says what is missing.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "onboarding/agent_copy_row.h"
#include "onboarding/onboarding_step.h"
#include "ui/skills_installer.h"

namespace vexa {

class ConnectStep final : public OnboardingStep {
 public:
  enum class AgentKind { claudeCode = 0, claudeDesktop = 1, codex = 2, antigravity = 3, openClaw = 4 };
  static constexpr std::array<AgentKind, 5> kAgentKinds = {AgentKind::claudeCode, AgentKind::claudeDesktop,
                                                           AgentKind::codex, AgentKind::antigravity,
                                                           AgentKind::openClaw};
  static std::optional<AgentKind> agentKind(int rawValue);
  static QString displayName(AgentKind kind);
  static QString iconName(AgentKind kind);

  static constexpr const char* kMcpUrl = "http://127.0.0.1:19820/mcp";
  static constexpr const char* kTokenUnavailable = "<token-unavailable>";

  // The skills button installs through `skills`.
  explicit ConnectStep(SkillsInstaller& skills);

  std::optional<int> stepNumber() const override { return 1; }
  std::optional<StyledText> headline() const override;
  std::optional<StyledText> dek() const override;
  void didAppear() override;
  void onPrimary() override;

  // The bearer token in ~/.vexa/config.json, read afresh at every call.
  static std::string readToken();
  // The vexa-bridge beside the running program, else the one on PATH, else
  // where it would stand beside the program.
  static std::filesystem::path bridgePath();
  static std::filesystem::path bridgePath(const std::filesystem::path& programFolder);
  // The agent's message with the token of the moment.
  static std::string installMessage(AgentKind kind);
  static std::string installMessage(AgentKind kind, const std::string& token, const std::filesystem::path& bridge);

  void copyInstallMessage(AgentKind kind);
  void agentMarkedDone(AgentKind kind);
  bool canContinue() const { return configCopied_ && skillsInstalled_; }
  void updateGate();
  void skillsInstallTapped();
  void showSkillsOutcome(const SkillsInstallOutcome& outcome);
  // Written whether or not the page still exists.
  static void logSkillsOutcome(const SkillsInstallOutcome& outcome);
  void setSkillsStatus(const QString& text, bool muted);

  bool configCopied() const { return configCopied_; }
  bool skillsInstalled() const { return skillsInstalled_; }
  AgentCopyRow* agentRow(AgentKind kind) const { return agentRows_.at(kind); }
  ChecklistRow* skillsInstalledRow() const { return skillsInstalledRow_; }
  VexaButton* skillsButton() const { return skillsButton_; }
  VexaType::WrappingLabel* skillsStatusLabel() const { return skillsStatusLabel_; }
  VexaType::WrappingLabel* hintLine() const { return hintLine_; }
  VexaType::WrappingLabel* gateNote() const { return gateNote_; }

 protected:
  void build() override;

 private:
  int arrange(int width);
  void setConfigCopied();
  void setSkillsInstalled();
  // Runs after either half of the gate turns true.
  void gateChanged();

  // Outlives the page: an install under way reports to the log after it.
  SkillsInstaller& skills_;
  VexaButton* skillsButton_ = nullptr;
  ChecklistRow* skillsInstalledRow_ = nullptr;
  VexaType::WrappingLabel* skillsStatusLabel_ = nullptr;
  std::map<AgentKind, AgentCopyRow*> agentRows_;
  VexaType::WrappingLabel* hintLine_ = nullptr;
  VexaType::WrappingLabel* gateNote_ = nullptr;
  bool configCopied_ = false;
  bool skillsInstalled_ = false;
};

}  // namespace vexa
