/*
 * Checks the first onboarding page: its fixed facts, the gate on its primary button, the copied
 * messages, the bridge lookup and the skills install. The fixtures put a temporary HOME, a
 * recording clipboard and a recording host around one real `ConnectStep`, so a test presses a
 * button and then reads the page, the clipboard, the host's calls or files under that HOME.
 * `press` drains the main queue before it returns, which lets the expectations follow directly.
 * The gate tests feed outcomes in through `showSkillsOutcome`, while `ConnectSkillsTest` runs a
 * real installer and waits for its outcome on the queue.
 */
#include "onboarding/connect_step.h"

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/test_paths.h"
#include "onboarding/onboarding_test_support.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/platform.h"

namespace vexa {
namespace {
namespace fs = std::filesystem;

using Kind = ConnectStep::AgentKind;

// The gate has two conditions, an agent confirmed and the skills installed; each of these three
// texts stands for one way of failing them.
const QString kBothMissing =
    "Before continuing, copy the install message into at least one agent and confirm it was pasted and install Vexa "
    "skills.";
const QString kAgentMissing =
    "Before continuing, copy the install message into at least one agent and confirm it was pasted.";
const QString kSkillsMissing = "Before continuing, install Vexa skills.";

// Keeps the order of what was done to it: a copy must clear before it writes.
class RecordingClipboard : public platform::fake::FakeClipboard {
 public:
  // The call is recorded before the fake changes, so `calls` holds the order in which the page
  // asked for things.
  void clear() override {
    calls.push_back("clear");
    FakeClipboard::clear();
  }
  // The fake stores the text although the page is told that the write failed, so a test can read
  // what was copied and also see that the page carries on as after a success.
  bool setText(const std::string& text) override {
    calls.push_back("set");
    FakeClipboard::setText(text);
    return false;  // a failed write changes nothing on the page
  }
  std::vector<std::string> calls;  // the main thread's only
};

// The ASSERT needs a function returning void, and on failure it leaves this helper alone; the
// calling test records the failure and runs on.
void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(base::writeFileAtomically(path, bytes));
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty string matches at every position and the loop
// would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The step is built over `*skills` when `PageTest::SetUp` calls `makeStep`, so a derived fixture
// that wants another installer must assign it before calling that SetUp.
class ConnectStepTest : public testing::PageTest<ConnectStep> {
 protected:
  std::unique_ptr<ConnectStep> makeStep() override { return std::make_unique<ConnectStep>(*skills); }

  // Takes the raw file text rather than a token, so that tests can also store malformed or
  // incomplete configurations.
  void writeToken(std::string_view config) { writeFile(home.path() / ".vexa/config.json", config); }
  void copy(Kind kind) { press(step->agentRow(kind)->copyButton()); }
  void confirm(Kind kind) { press(step->agentRow(kind)->doneButton()); }
  // Asks about visibility relative to the page's own view, so the answer does not depend on
  // whether the surrounding window is on screen.
  bool noteShown() { return step->gateNote()->isVisibleTo(step->view()); }
  QString note() { return step->gateNote()->text().text; }
  std::optional<std::string> clipboardText() { return clipboard->text(); }

  // Declared ahead of `clipboardBackend`, whose initialiser uses it; members are initialised in
  // declaration order.
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  platform::ScopedBackend<platform::Clipboard> clipboardBackend{clipboard};
  std::unique_ptr<SkillsInstaller> skills = std::make_unique<SkillsInstaller>();
};

TEST_F(ConnectStepTest, PageFacts) {
  EXPECT_EQ(step->stepNumber(), 1);
  EXPECT_EQ(step->headline()->text, "Connect your agent.");
  EXPECT_EQ(step->primary()->title(), QString::fromUtf8("Next \u2014 Permissions"));
  ASSERT_NE(step->back(), nullptr);
  EXPECT_EQ(step->back()->title(), "Back");
  EXPECT_TRUE(step->primary()->isButtonEnabled());
  // The five kinds have the indexes 0 to 4, so 4 is the last valid one, and 5 and -1 must both
  // answer nothing.
  EXPECT_EQ(ConnectStep::agentKind(4), Kind::openClaw);
  EXPECT_FALSE(ConnectStep::agentKind(5));
  EXPECT_FALSE(ConnectStep::agentKind(-1));
  const char* names[] = {"Claude Code", "Claude Desktop", "Codex", "Antigravity", "OpenClaw"};
  const char* icons[] = {"claude", "claude", "codex", "antigravity", "openclaw"};
  // Starts below zero so that a first row at y 0 still passes the strict comparison; after that
  // each row must start lower than the one before it.
  int top = -1;
  for (Kind kind : ConnectStep::kAgentKinds) {
    auto* row = step->agentRow(kind);
    EXPECT_EQ(row->title(), names[int(kind)]);
    EXPECT_EQ(ConnectStep::iconName(kind), icons[int(kind)]);
    EXPECT_GT(row->y(), top) << "rows in declaration order";
    EXPECT_EQ(row->width(), 552);
    top = row->y();
  }
}

// Walks one page from both conditions missing to none. The note is shown by the press, then
// changes its text as conditions are met, and disappears with the last one.
TEST_F(ConnectStepTest, GateNamesWhatIsMissingAndAShownNoteFollowsTheState) {
  press(step->primary());
  EXPECT_TRUE(noteShown());
  EXPECT_EQ(note(), kBothMissing);
  EXPECT_EQ(step->gateNote()->text().colour, VexaUI::warning());

  copy(Kind::codex);
  EXPECT_EQ(note(), kBothMissing) << "copying alone changes nothing of the gate";
  confirm(Kind::codex);
  EXPECT_EQ(note(), kSkillsMissing);
  EXPECT_TRUE(noteShown());

  // Hands the page an outcome directly, with no installer run, so only the page's reaction is
  // tested.
  step->showSkillsOutcome({SkillsInstallOutcome::Kind::npxSucceeded, ""});
  EXPECT_FALSE(noteShown()) << "a successful install hides the note without a click";
  // Meeting the last condition hides the note but does not move on; the host hears `next` only
  // after the following press.
  EXPECT_TRUE(host->calls.empty());
  press(step->primary());
  EXPECT_EQ(host->calls, std::vector<std::string>{"next"});
}

// The reverse of the gate test: state changes update a note that is already shown, but only a
// refused press may bring one up.
TEST_F(ConnectStepTest, ChangesNeverShowAHiddenNote) {
  step->showSkillsOutcome({SkillsInstallOutcome::Kind::fallbackSucceeded, ""});
  EXPECT_FALSE(noteShown());
  press(step->primary());
  EXPECT_EQ(note(), kAgentMissing);
  EXPECT_TRUE(host->calls.empty());

  // A second page that never gets a host. Its gate is open by the last press, so that press passes
  // the gate and then finds nobody to call.
  auto fresh = std::make_unique<ConnectStep>(*skills);
  auto window2 = framed(*fresh);
  press(fresh->agentRow(Kind::antigravity)->copyButton());
  press(fresh->agentRow(Kind::antigravity)->doneButton());
  EXPECT_TRUE(fresh->configCopied());
  EXPECT_FALSE(fresh->gateNote()->isVisibleTo(fresh->view()));
  fresh->showSkillsOutcome({SkillsInstallOutcome::Kind::npxSucceeded, ""});
  EXPECT_FALSE(fresh->gateNote()->isVisibleTo(fresh->view()));
  press(fresh->primary()) ;
  EXPECT_FALSE(fresh->gateNote()->isVisibleTo(fresh->view())) << "no host: nothing happens";
}

TEST_F(ConnectStepTest, EachCopyClearsTheClipboardAndReadsTheTokenAfresh) {
  writeToken(R"({"token":"tok-first","port":19820})");
  copy(Kind::claudeCode);
  EXPECT_EQ(clipboardText(),
            ConnectStep::installMessage(Kind::claudeCode, "tok-first", ConnectStep::bridgePath()));
  // The title says "Copied" even though `RecordingClipboard::setText` answered false.
  EXPECT_EQ(step->agentRow(Kind::claudeCode)->copyButton()->title(),
            QString::fromUtf8("Copied \u2014 paste into Claude Code now"));

  writeToken(R"({"token":"tok-second"})");
  copy(Kind::claudeCode);
  EXPECT_EQ(clipboard->calls, (std::vector<std::string>{"clear", "set", "clear", "set"}));
  // The closing quote is part of the search, so the match proves that the token ends there and
  // nothing of the earlier one trails behind it.
  EXPECT_NE(clipboardText()->find("Bearer tok-second\""), std::string::npos);
  EXPECT_EQ(clipboardText()->find("tok-first"), std::string::npos);

  fs::remove(home.path() / ".vexa/config.json");
  copy(Kind::antigravity);
  EXPECT_NE(clipboardText()->find("\"Bearer <token-unavailable>\""), std::string::npos);
  // Three copies were made and none was confirmed, so the page does not count the configuration as
  // copied.
  EXPECT_FALSE(step->configCopied());
}

// The placeholder appears whenever no string can be read under `token`. An empty string is still a
// string, so that case yields an empty token and not the placeholder.
TEST_F(ConnectStepTest, TokenFallsBackUnlessTheFileHoldsAString) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string token;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "<token-unavailable>"},
      {"not JSON", "{\"token\": ", "<token-unavailable>"},
      {"an array", R"(["token"])", "<token-unavailable>"},
      {"a number", R"({"token": 42})", "<token-unavailable>"},
      {"no token", R"({"port": 19820})", "<token-unavailable>"},
      {"empty", R"({"token": ""})", ""},
      {"a token", R"({"token": "9f2c\"x"})", "9f2c\"x"},
  };
  fs::path config = home.path() / ".vexa/config.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file; otherwise "no file" and the cases after it could read what
    // an earlier round left behind.
    fs::remove(config);
    if (c.file) writeToken(*c.file);
    EXPECT_EQ(ConnectStep::readToken(), c.token);
    // These three agents go through the bridge, so the message made with the default arguments
    // must equal the one made with an empty token, whatever the file holds.
    for (Kind kind : {Kind::claudeDesktop, Kind::codex, Kind::openClaw})
      EXPECT_EQ(ConnectStep::installMessage(kind), ConnectStep::installMessage(kind, "", ConnectStep::bridgePath()))
          << "no token in the bridge messages";
  }
  // A folder in the file's place exists but cannot be read as a file, which reaches the read
  // failure without relying on permissions.
  fs::remove(config);
  fs::create_directories(config);
  EXPECT_EQ(ConnectStep::readToken(), "<token-unavailable>") << "unreadable";
}

TEST_F(ConnectStepTest, MessagesMatchTheirTextsByteForByte) {
  struct Case {
    Kind kind;
    const char* file;
  };
  const Case cases[] = {{Kind::claudeCode, "claude-code.md"},
                        {Kind::claudeDesktop, "claude-desktop.md"},
                        {Kind::codex, "codex.md"},
                        {Kind::antigravity, "antigravity.md"},
                        {Kind::openClaw, "openclaw.md"}};
  struct Bridge {
    std::string path;
    std::string inJson;
  };
  // The second path holds quotes and a backslash, so its two spellings differ: prose shows it as
  // it is, while the snippets need `\"` for each quote and `\\` for the backslash.
  const Bridge bridges[] = {{"/usr/lib/vexa/bin/vexa-bridge", "/usr/lib/vexa/bin/vexa-bridge"},
                            {"/home/ann/My \"Vexa\"\\bin/vexa-bridge", "/home/ann/My \\\"Vexa\\\"\\\\bin/vexa-bridge"}};
  for (const auto& c : cases) {
    auto golden = base::readFile(fs::path(vexa::testing::testDataDir()) / "messages" / c.file);
    // Stops here when a reference file is missing, because the lines below dereference the
    // optional.
    ASSERT_TRUE(golden) << c.file;
    for (const auto& bridge : bridges) {
      SCOPED_TRACE(std::string(c.file) + " with " + bridge.path);
      // Both bridge markers close with `@`, so `@BRIDGE@` cannot match inside `@BRIDGE_IN_JSON@`
      // and the order of the replacements does not matter.
      std::string expected = replaced(replaced(replaced(*golden, "@TOKEN@", "tok-9f2c"), "@BRIDGE_IN_JSON@",
                                               bridge.inJson),
                                      "@BRIDGE@", bridge.path);
      EXPECT_EQ(ConnectStep::installMessage(c.kind, "tok-9f2c", bridge.path), expected);
    }
  }
}

// Takes the lookup through its choices in turn: nothing beside the program, a file there that is
// not executable, an executable one, and finally no bridge anywhere.
TEST_F(ConnectStepTest, BridgeBesideTheProgramThenOnPath) {
  fs::path program = home.path() / "program";
  fs::path onPath = home.path() / "bin";
  fs::create_directories(program);
  writeFile(onPath / "vexa-bridge", "#!/bin/sh\n");
  fs::permissions(onPath / "vexa-bridge", fs::perms::owner_all);
  testing::ScopedEnvironmentVariable path{"PATH", onPath.string()};

  EXPECT_EQ(ConnectStep::bridgePath(program), onPath / "vexa-bridge");
  writeFile(program / "vexa-bridge", "#!/bin/sh\n");
  EXPECT_EQ(ConnectStep::bridgePath(program), onPath / "vexa-bridge") << "not executable";
  fs::permissions(program / "vexa-bridge", fs::perms::owner_all);
  EXPECT_EQ(ConnectStep::bridgePath(program), program / "vexa-bridge");

  // With no bridge in either place the answer is still the path beside the program, although
  // nothing exists there, so a message always has a path to name.
  testing::ScopedEnvironmentVariable nowhere{"PATH", (home.path() / "empty").string()};
  EXPECT_EQ(ConnectStep::bridgePath(home.path() / "elsewhere"), home.path() / "elsewhere/vexa-bridge");
}

// The real installer over a small skills tree, with a stub npx alone on PATH.
class ConnectSkillsTest : public ConnectStepTest {
 protected:
  // The installer is replaced before `PageTest::SetUp`, since that call builds the step over
  // `*skills`; done afterwards, the step would have been made over the old installer.
  void SetUp() override {
    tree = home.path() / "bundle/skills";
    writeFile(tree / "alpha/SKILL.md", "alpha skill\n");
    stubNpx(0);
    SkillsInstaller::Seams seams;
    seams.resourceTree = tree;
    seams.npxFolders = {};
    skills = std::make_unique<SkillsInstaller>(seams);
    PageTest::SetUp();
  }
  // The status decides the route: 0 counts as an npx install, and 3 sends the installer to its
  // direct copy. The script names `/bin/sh` in full, so it runs although PATH holds only the
  // stub's folder.
  void stubNpx(int status) {
    writeFile(home.path() / "bin/npx", "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    fs::permissions(home.path() / "bin/npx", fs::perms::owner_all);
  }
  // Clicks Install and waits for the outcome on the main queue; the click
  // runs here, so the outcome cannot arrive before the installing look is
  // seen.
  void install() {
    ASSERT_TRUE(step->skillsButton()->isButtonEnabled());
    // Calls `onClick` directly because `press` would drain the queue afterwards, and the outcome
    // could then replace the installing look before the checks below.
    step->skillsButton()->onClick();
    EXPECT_EQ(step->skillsButton()->title(), QString::fromUtf8("Installing\u2026"));
    EXPECT_FALSE(step->skillsButton()->isButtonEnabled());
    EXPECT_EQ(status().text, QString::fromUtf8("Installing Vexa skills for your coding agent\u2026"));
    EXPECT_EQ(status().colour, VexaUI::textTertiary());
    ASSERT_TRUE(drainUntil([&] { return step->skillsButton()->title() != QString::fromUtf8("Installing\u2026"); }));
  }
  // Reads the label of whichever step is current, so it stays usable after a test has replaced
  // `step`.
  const StyledText& status() { return step->skillsStatusLabel()->text(); }
  std::optional<std::string> storedHash() { return base::readFile(home.path() / ".vexa/skills_version"); }

  testing::LogCapture log;
  fs::path tree;
  testing::ScopedEnvironmentVariable path{"PATH", (home.path() / "bin").string()};
  // Both variables are unset so that settings from the environment running the tests cannot send
  // the install outside the temporary HOME.
  testing::ScopedEnvironmentVariable claude{"CLAUDE_CONFIG_DIR", std::nullopt};
  testing::ScopedEnvironmentVariable codex{"CODEX_HOME", std::nullopt};
};

TEST_F(ConnectSkillsTest, SuccessesShowTheirOutcomeAndRecordTheHash) {
  struct Case {
    const char* name;
    int npxStatus;
    QString status;
    std::string logLine;
  };
  const Case cases[] = {
      {"npx", 0, "Installed for your coding agents.", "[skills] installed via npx skills add"},
      {"fallback", 3, "Installed for Claude Code, Codex, Cursor.",
       "[skills] installed via direct copy to ~/.claude, ~/.codex, ~/.cursor, ~/.agents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new page, because a finished install leaves the button disabled and
    // `install` insists on an enabled one.
    step = std::make_unique<ConnectStep>(*skills);
    window = framed(*step);
    // Removes the hash stored by the case before, so the check below sees what this install wrote.
    fs::remove(home.path() / ".vexa/skills_version");
    stubNpx(c.npxStatus);
    install();
    EXPECT_EQ(step->skillsButton()->title(), "Installed");
    EXPECT_FALSE(step->skillsButton()->isButtonEnabled());
    EXPECT_EQ(status().text, c.status);
    EXPECT_EQ(status().colour, VexaUI::textSecondary());
    EXPECT_TRUE(step->skillsInstalled());
    EXPECT_TRUE(step->skillsInstalledRow()->done());
    EXPECT_TRUE(log.contains(c.logLine));
    EXPECT_EQ(storedHash(), skills->skillsTreeHash());
    // The stub npx copies nothing itself, so in the first case this file must have come from the
    // installer.
    EXPECT_TRUE(fs::exists(home.path() / ".claude/skills/alpha/SKILL.md"));
  }
}

TEST_F(ConnectSkillsTest, FailureRecordsNoHashAndARetryCanSucceed) {
  // A plain file where the Codex folder should be makes it impossible to create `skills` inside,
  // so the copy fails even though npx answers 0.
  writeFile(home.path() / "codex-file", "not a folder");
  {
    // The block ends only after `install` has seen the outcome, so the variable holds for the
    // whole attempt and is restored before the retry.
    testing::ScopedEnvironmentVariable blocked{"CODEX_HOME", (home.path() / "codex-file").string()};
    install();
  }
  EXPECT_EQ(step->skillsButton()->title(), "Retry install");
  EXPECT_TRUE(step->skillsButton()->isButtonEnabled());
  std::string copyFailure = "Copy to " + (home.path() / "codex-file/skills").string() + " failed: ";
  // Only the beginning is compared, because the reason after the colon comes from the failed
  // operation.
  EXPECT_TRUE(status().text.startsWith(QString::fromStdString("Install failed: " + copyFailure)))
      << status().text.toStdString();
  EXPECT_EQ(status().colour, VexaUI::textTertiary());
  EXPECT_TRUE(log.contains("[ERROR][skills] install failed: " + copyFailure));
  EXPECT_FALSE(step->skillsInstalled());
  EXPECT_FALSE(step->skillsInstalledRow()->done());
  EXPECT_FALSE(storedHash()) << "a failed install must leave the launch refresh something to retry";

  install();
  EXPECT_EQ(step->skillsButton()->title(), "Installed");
  EXPECT_EQ(status().text, "Installed for your coding agents.");
  EXPECT_TRUE(step->skillsInstalled());
  EXPECT_EQ(storedHash(), skills->skillsTreeHash());
}

TEST_F(ConnectSkillsTest, OutcomeOfAPageThatIsGoneIsStillLogged) {
  stubNpx(3);
  press(step->skillsButton());
  // Destroys the window and the page in the same order as TearDown, which later resets the two
  // empty pointers without effect. The log line awaited below therefore cannot depend on the page.
  window.reset();
  step.reset();
  EXPECT_TRUE(drainUntil([&] { return log.contains("[skills] installed via direct copy"); }));
}

TEST_F(ConnectStepTest, PagesMatchTheirReferences) {
  EXPECT_TRUE(screens::matchesReference(*window, "onboarding-connect-page", vexa::testing::testDataDir() + "/screens"));
  press(step->primary());
  EXPECT_TRUE(
      screens::matchesReference(*window, "onboarding-connect-gate-page", vexa::testing::testDataDir() + "/screens"));

  // One agent is confirmed and another only copied, so the last picture shows both row states. The
  // recording host does not change pages, so the page is still there to compare after the press.
  copy(Kind::claudeCode);
  confirm(Kind::claudeCode);
  copy(Kind::codex);
  step->showSkillsOutcome({SkillsInstallOutcome::Kind::npxSucceeded, ""});
  press(step->primary());
  EXPECT_TRUE(
      screens::matchesReference(*window, "onboarding-connect-done-page", vexa::testing::testDataDir() + "/screens"));
}

}  // namespace
}  // namespace vexa
