/*
 * Turns folders of .desktop files into launchable applications, each with an argv and its extra
 * actions. readDesktopEntries walks the folders in the order given and hands each file's text to
 * parseDesktopEntry, which reads the main group, rejects what cannot be launched and calls
 * desktopActions for the rest. Values pass through unescapeValue before execArgv splits them; the
 * order matters because both layers use the backslash. An Exec written as "a \\$b" in the file,
 * quotes included, first becomes "a \$b" and then the single argument a $b.
 */
#include "platform/desktop_entries.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "base/paths.h"
#include "platform/key_file.h"

namespace vexa::platform {
namespace {

// An unknown escape loses its backslash and keeps the character; a lone backslash at the end
// stays.
std::string unescapeValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += next;
    }
  }
  return out;
}

// Empty parts are dropped, so "new;quit;" gives two parts in spite of its closing separator.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream s(text);
  std::string part;
  while (std::getline(s, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

std::vector<std::filesystem::path> applicationFolders() {
  std::vector<std::filesystem::path> folders;
  folders.push_back(base::dataHomeDir() / "applications");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  // An empty variable counts as unset, so both cases fall back to the two standard folders.
  for (auto& dir : split(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share", ':'))
    folders.push_back(std::filesystem::path(dir) / "applications");
  return folders;
}

std::optional<std::vector<std::string>> execArgv(const std::string& exec, const ExecFields& fields) {
  std::vector<std::string> argv;
  std::string current;
  // hasToken tells an empty argument from none: "" in quotes sets it and yields an empty string,
  // while a lone %U leaves it unset and yields nothing.
  bool inQuotes = false, hasToken = false;
  auto endToken = [&] {
    if (hasToken) argv.push_back(current);
    current.clear();
    hasToken = false;
  };
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (inQuotes) {
      if (c == '"') {
        // The token goes on after the closing quote, so a"b c"d is one argument, ab cd.
        inQuotes = false;
      } else if (c == '\\' && i + 1 < exec.size() && std::string("\"`$\\").find(exec[i + 1]) != std::string::npos) {
        current += exec[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      inQuotes = hasToken = true;
    } else if (c == ' ' || c == '\t') {
      endToken();
    } else if (c == '%' && i + 1 < exec.size()) {
      switch (exec[++i]) {
        case '%': current += '%'; hasToken = true; break;
        // The name joins the current token unsplit, so a name with spaces remains one argument.
        case 'c': current += fields.name; hasToken = true; break;
        case 'k': current += fields.location; hasToken = true; break;
        case 'i':
          if (!fields.icon.empty()) {
            // The icon makes two arguments of its own, so text already gathered must be closed off
            // first.
            endToken();
            argv.push_back("--icon");
            argv.push_back(fields.icon);
          }
          break;
        // The file and URL codes with no file to pass, and the deprecated ones.
        default: break;
      }
    } else {
      current += c;
      hasToken = true;
    }
  }
  if (inQuotes) return std::nullopt;
  endToken();
  return argv;
}

std::vector<DesktopAction> desktopActions(const std::string& text, const ExecFields& fields) {
  std::vector<DesktopAction> actions;
  auto entry = keyFileGroup(text, "Desktop Entry");
  for (const auto& id : split(entry["Actions"], ';')) {
    auto group = keyFileGroup(text, "Desktop Action " + id);
    std::string name = unescapeValue(group["Name"]);
    if (name.empty()) continue;
    // A copy for each action keeps one action's icon from reaching the next; %c and %k still give
    // the application's name and file.
    ExecFields own = fields;
    if (auto icon = unescapeValue(group["Icon"]); !icon.empty()) own.icon = icon;
    std::vector<std::string> argv;
    // An Exec that is missing or has broken quoting leaves argv empty, and the action is still
    // listed.
    if (auto exec = unescapeValue(group["Exec"]); !exec.empty())
      if (auto parsed = execArgv(exec, own)) argv = std::move(*parsed);
    actions.push_back({id, name, std::move(argv)});
  }
  return actions;
}

std::optional<InstalledApplication> parseDesktopEntry(const std::string& id, const std::filesystem::path& file,
                                                      const std::string& text) {
  auto entry = keyFileGroup(text, "Desktop Entry");
  const std::string& type = entry["Type"];
  std::string name = unescapeValue(entry["Name"]), exec = unescapeValue(entry["Exec"]);
  bool hidden = entry["Hidden"] == "true";
  if (type != "Application" || hidden || name.empty() || exec.empty()) return std::nullopt;
  ExecFields fields{unescapeValue(entry["Icon"]), name, file.string()};
  auto argv = execArgv(exec, fields);
  // A non-empty Exec can still come to nothing: "%U" alone gives no arguments, hence no program.
  if (!argv || argv->empty()) return std::nullopt;
  return InstalledApplication{id, name, file.string(), *argv, desktopActions(text, fields),
                              entry["DBusActivatable"] == "true"};
}

std::vector<InstalledApplication> readDesktopEntries(const std::vector<std::filesystem::path>& folders) {
  std::vector<InstalledApplication> apps;
  std::set<std::string> seen;
  for (auto& folder : folders) {
    // With the error code, a missing folder is skipped and a failed step ends the walk of that
    // folder alone.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() != ".desktop") continue;
      // The id is the path below the folder with "/" as "-".
      std::string id = std::filesystem::relative(it->path(), folder).replace_extension().string();
      std::replace(id.begin(), id.end(), '/', '-');
      // The id is claimed before parsing, so a hidden or unusable entry in an earlier folder also
      // masks the same id in later ones.
      if (!seen.insert(id).second) continue;
      std::ifstream in(it->path());
      std::stringstream text;
      text << in.rdbuf();
      if (auto app = parseDesktopEntry(id, it->path(), text.str())) apps.push_back(std::move(*app));
    }
  }
  return apps;
}

}  // namespace vexa::platform
