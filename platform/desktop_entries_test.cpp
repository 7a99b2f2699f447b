/*
 * Checks the command splitting and the action list on strings held in the test, so no installed
 * applications are needed. The first test runs execArgv over a table of Exec lines; the second
 * sends a whole entry through parseDesktopEntry and looks at the actions that come out.
 */
#include "platform/desktop_entries.h"

#include <gtest/gtest.h>

namespace vexa::platform {
namespace {

using Argv = std::vector<std::string>;

TEST(DesktopEntries, ExecLinesFillTheirFieldCodes) {
  const ExecFields fields{"org.example.Icon", "Text Editor", "/usr/share/applications/editor.desktop"};
  struct Case {
    const char* exec;
    std::optional<Argv> argv;
  };
  // Codes that stand for nothing vanish when alone but leave text attached to them: "--file=%f"
  // still yields "--file=".
  const Case cases[] = {
      {"editor %U", Argv{"editor"}},
      {"editor --file=%f %u %F %d %D %n %N %v %m", Argv{"editor", "--file="}},
      {"editor %i --title %c", Argv{"editor", "--icon", "org.example.Icon", "--title", "Text Editor"}},
      {"editor --from %k", Argv{"editor", "--from", "/usr/share/applications/editor.desktop"}},
      {"editor 100%%", Argv{"editor", "100%"}},
      {"\"/opt/My Editor/editor\" \"a \\\"b\\\" \\$c \\\\ \\`d\\`\"", Argv{"/opt/My Editor/editor", "a \"b\" $c \\ `d`"}},
      {"editor \"unclosed", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(execArgv(c.exec, fields), c.argv) << c.exec;
  // Without an icon, %i must not leave a bare "--icon" behind.
  EXPECT_EQ(execArgv("editor %i", ExecFields{}), (Argv{"editor"}));
}

TEST(DesktopEntries, ActionsAreTheGroupsThatActionsLists) {
  // Of the four listed ids, one has no group and one has no Name, so two actions remain.
  const std::string text =
      "[Desktop Entry]\nType=Application\nName=Editor\nIcon=editor\nExec=editor %F\n"
      "Actions=new-window;no-group;nameless;no-exec;\nDBusActivatable=true\n\n"
      "[Desktop Action new-window]\nName=New Window\nExec=editor --new-window %i\n\n"
      "[Desktop Action nameless]\nExec=editor --x\n\n"
      "[Desktop Action no-exec]\nName=Quiet\nIcon=quiet\n\n"
      "[Desktop Action unlisted]\nName=Unlisted\nExec=editor --unlisted\n";
  auto app = parseDesktopEntry("org.example.Editor", "/apps/org.example.Editor.desktop", text);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->argv, (Argv{"editor"}));
  EXPECT_TRUE(app->dbusActivatable);
  ASSERT_EQ(app->actions.size(), 2u);
  EXPECT_EQ(app->actions[0].id, "new-window");
  EXPECT_EQ(app->actions[0].name, "New Window");
  // This action has no Icon, so %i falls back to the application's.
  EXPECT_EQ(app->actions[0].argv, (Argv{"editor", "--new-window", "--icon", "editor"}));
  EXPECT_EQ(app->actions[1].id, "no-exec");
  EXPECT_TRUE(app->actions[1].argv.empty());
}

}  // namespace
}  // namespace vexa::platform
