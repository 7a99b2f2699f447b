#include "platform/linux/xdg_login_items.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/file_util.h"
#include "base/test_support.h"

namespace vexa::platform {
namespace {

TEST(XdgLoginItemsTest, AnAutostartEntryStartsTheProgram) {
  testing::ScopedTempHome home;
  ::unsetenv("XDG_CONFIG_HOME");
  XdgLoginItems items("/opt/vexa/bin/vexa");
  EXPECT_FALSE(items.isEnabled());
  ASSERT_TRUE(items.setEnabled(true));
  auto path = home.path() / ".config" / "autostart" / "vexa.desktop";
  EXPECT_EQ(XdgLoginItems::entryPath(), path);
  auto entry = base::readFile(path);
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry->find("\nExec=/opt/vexa/bin/vexa\n"), std::string::npos);
  EXPECT_TRUE(items.isEnabled());
  ASSERT_TRUE(base::writeFileAtomically(path, *entry + "Hidden=true\n"));
  EXPECT_FALSE(items.isEnabled());
  ASSERT_TRUE(items.setEnabled(false));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(items.setEnabled(false));
  EXPECT_FALSE(items.requiresApproval());
}

TEST(XdgLoginItemsTest, ExecValuesAreQuotedAsDesktopEntriesRequire) {
  struct Case {
    std::string program, exec;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/vexa", "/usr/bin/vexa"},
      {"/home/a b/vexa", "\"/home/a b/vexa\""},
      {"/x/$HOME/v", "\"/x/\\\\$HOME/v\""},
      {"/x/100%/v", "\"/x/100%%/v\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
  };
  for (const auto& c : cases) EXPECT_EQ(XdgLoginItems::execValue(c.program), c.exec) << c.program;
}

}  // namespace
}  // namespace vexa::platform
