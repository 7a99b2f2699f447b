/*
 * Turns runs of the system's shortcuts tool into JSON. Both operations wait for the child to end,
 * and a status other than 0, including -1 for a failed start or a timeout, becomes an "error"
 * object that carries stderr.
 */
#include "assist/shortcut_builder.h"

#include "assist/process_runner.h"
#include "base/text.h"

namespace vexa::ShortcutBuilder {

using platform::SystemTool;

json listShortcuts() {
  ProcessOutput listed = runProcess(SystemTool::shortcuts, {"list"});
  if (listed.status != 0) return {{"error", "shortcuts list failed: " + listed.stderr}};
  json names = json::array();
  std::string_view rest = listed.stdout;
  while (!rest.empty()) {
    // The last line has no break: npos makes substr take the remainder, and rest then becomes
    // empty to end the loop.
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    std::string_view name = base::trimmed(line, base::kBlanks);
    if (!name.empty()) names.push_back(std::string(name));
  }
  return {{"shortcuts", names}, {"count", names.size()}};
}

json runShortcut(const std::string& name, const std::optional<std::string>& input) {
  std::vector<std::string> arguments{"run", name};
  // Without an input the -i option is left out altogether.
  if (input) arguments.insert(arguments.end(), {"-i", *input});
  ProcessOutput ran = runProcess(SystemTool::shortcuts, arguments);
  if (ran.status != 0) return {{"error", "shortcut '" + name + "' failed: " + ran.stderr}};
  return {{"status", "completed"}, {"shortcut", name}, {"output", ran.stdout}};
}

}  // namespace vexa::ShortcutBuilder
