#include "platform/linux/xdg_login_items.h"

#include <sstream>

#include "base/file_util.h"
#include "base/paths.h"

namespace vexa::platform {

XdgLoginItems::XdgLoginItems(std::string program) : program_(std::move(program)) {
  if (program_.empty()) {
    std::error_code ec;
    program_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
}

std::filesystem::path XdgLoginItems::entryPath() { return base::configHomeDir() / "autostart" / "vexa.desktop"; }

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

bool XdgLoginItems::isEnabled() {
  auto text = base::readFile(entryPath());
  if (!text) return false;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);)
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  return true;
}

Result<void> XdgLoginItems::setEnabled(bool enabled) {
  auto path = entryPath();
  std::error_code ec;
  if (!enabled) {
    std::filesystem::remove(path, ec);
    if (ec) return Error{"cannot remove " + path.string() + ": " + ec.message()};
    return {};
  }
  if (program_.empty()) return Error{"cannot tell where the Vexa program is"};
  std::filesystem::create_directories(path.parent_path(), ec);
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vexa\n"
      "Comment=Desktop automation server for AI agents\n"
      "Exec=" + execValue(program_) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return base::writeFileAtomically(path, entry, 0644);
}

Result<void> XdgLoginItems::openSystemSettings() {
  return Error{"this desktop keeps no separate list of login items to open; Vexa starts at login through " +
               entryPath().string()};
}

}  // namespace vexa::platform
