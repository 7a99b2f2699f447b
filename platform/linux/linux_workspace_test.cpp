// gtest before Xlib: Xlib defines None as a macro.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/linux_workspace.h"

namespace vexa::platform {
namespace {

TEST(LinuxWorkspace, NamesAProcessByItsDesktopEntryElseByItsWholeProgramName) {
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  // This test's own program name is longer than the kernel's 15-byte process name.
  ASSERT_GT(exe.filename().string().size(), 15u);

  RunningApplication bare = LinuxWorkspace::describe(::getpid(), {});
  EXPECT_EQ(bare.localizedName, exe.filename().string());
  EXPECT_EQ(bare.bundleIdentifier, std::nullopt);
  EXPECT_EQ(bare.bundleURL, exe.string());

  InstalledApplication entry{"org.example.Tests", "Example Tests", "/x.desktop", {exe.string(), "--flag"}};
  RunningApplication named = LinuxWorkspace::describe(::getpid(), {entry});
  EXPECT_EQ(named.localizedName, "Example Tests");
  EXPECT_EQ(named.bundleIdentifier, "org.example.Tests");
}

}  // namespace
}  // namespace vexa::platform
