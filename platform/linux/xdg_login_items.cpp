/*
 * Turns launch at login on and off by writing, hiding or deleting one desktop entry in the user's
 * autostart folder. No state is cached beyond the program path, so each status query reads the
 * files again. The user's entry is looked at first and the system-wide one only when the user has
 * none, which is why switching off sometimes means writing a hidden entry instead of deleting.
 */
#include "platform/linux/xdg_login_items.h"

#include <cstdlib>
#include <sstream>

#include "base/file_util.h"
#include "base/paths.h"
#include "platform/key_file.h"

namespace vexa::platform {

XdgLoginItems::XdgLoginItems(std::string program) : program_(std::move(program)) {
  if (program_.empty()) {
    std::error_code ec;
    // On failure read_symlink returns an empty path, so program_ stays empty and programKnown()
    // reports false.
    program_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
}

std::filesystem::path XdgLoginItems::entryPath() { return base::configHomeDir() / "autostart" / "vexa.desktop"; }

// Two escaping passes, whose order matters: the first quotes for Exec, the second doubles every
// backslash the first left. A `$` becomes `\$` and then `\\$`; one backslash becomes two, then
// four. A plain path holds no backslash or percent sign, so it can skip both.
std::string XdgLoginItems::execValue(const std::string& program) {
  bool plain = program.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos;
  if (plain) return program;
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A literal percent sign is written twice in an Exec line.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // Backslashes are escaped once more by the desktop-entry string rules.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

namespace {

// An entry that exists starts the program unless it is hidden or turned off.
std::optional<bool> entryEnabled(const std::filesystem::path& path) {
  auto text = base::readFile(path);
  if (!text) return std::nullopt;
  auto keys = keyFileGroup(*text, "Desktop Entry");
  // Only these exact values turn an entry off; an entry with neither key counts as enabled.
  return keys["Hidden"] != "true" && keys["X-GNOME-Autostart-enabled"] != "false";
}

std::string entryText(const std::string& exec, bool hidden) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vexa\n"
         "Comment=Desktop automation server for AI agents\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n" +
         (hidden ? "Hidden=true\n" : "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace

std::optional<std::filesystem::path> XdgLoginItems::systemEntryPath() {
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = dirs && *dirs ? dirs : "/etc/xdg";
  std::istringstream pieces(list);
  for (std::string dir; std::getline(pieces, dir, ':');) {
    // Relative folders are invalid in the variable and ignored.
    if (dir.empty() || dir[0] != '/') continue;
    std::filesystem::path path = std::filesystem::path(dir) / "autostart" / "vexa.desktop";
    std::error_code ec;
    // The error_code overload treats a folder that cannot be examined as having no entry, instead
    // of throwing.
    if (std::filesystem::exists(path, ec)) return path;
  }
  return std::nullopt;
}

bool XdgLoginItems::programKnown() const {
  std::error_code ec;
  return !program_.empty() && std::filesystem::is_regular_file(program_, ec);
}

LoginItemStatus XdgLoginItems::status() {
  if (!programKnown()) return LoginItemStatus::notFound;
  auto user = entryEnabled(entryPath());
  // Only a missing or unreadable user entry falls through to the system one. A hidden user entry
  // yields false, not nullopt, and so wins.
  if (!user) {
    if (auto system = systemEntryPath()) user = entryEnabled(*system);
  }
  return user.value_or(false) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

Result<void> XdgLoginItems::registerItem() {
  if (!programKnown()) return Error{"cannot tell where the Vexa program is"};
  auto path = entryPath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The whole file is replaced, so a hidden override left by unregisterItem() becomes an enabled
  // entry.
  return base::writeFileAtomically(path, entryText(execValue(program_), false), 0644);
}

Result<void> XdgLoginItems::unregisterItem() {
  auto path = entryPath();
  // A system-wide entry would still start Vexa: only a hidden entry of the
  // user's own overrides it.
  if (auto system = systemEntryPath(); system && entryEnabled(*system).value_or(false)) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return base::writeFileAtomically(path, entryText(execValue(program_), true), 0644);
  }
  std::error_code ec;
  // Removing a file that does not exist sets no error, so unregistering twice succeeds.
  std::filesystem::remove(path, ec);
  if (ec) return Error{"cannot remove " + path.string() + ": " + ec.message()};
  return {};
}

Result<void> XdgLoginItems::openSystemSettings() {
  return Error{"this desktop keeps no separate list of login items to open; Vexa starts at login through " +
               entryPath().string()};
}

}  // namespace vexa::platform
