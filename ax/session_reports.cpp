/*
 * Turns scans into the JSON reports a caller receives, either a full listing or only what differs
 * from the stored baseline. The full listing records each element's raw value and role under its
 * tool name in the session state; a diff compares against that record and then replaces it. The
 * outer methods enter through onQueue, while the OnQueue variants expect to be running there
 * already and take its State. Redaction happens only as rows are built, so comparisons see the
 * real values.
 */
#include "ax/role_text.h"
#include "ax/session_manager.h"
#include "base/secret_redactor.h"

namespace vexa {

namespace {

// Everything a report shows that came from another application is redacted,
// not only titles and values: window titles, labels and descriptions can
// carry a secret as well.
std::string shown(const std::string& text) { return SecretRedactor::redact(text); }

json containerRow(const AXContainer& c) {
  json row = {{"id", c.id}, {"label", shown(c.label)}, {"role", c.role}, {"tool_count", c.toolCount}};
  if (!c.description.empty()) row["description"] = shown(c.description);
  return row;
}

json elementRow(const AXElement& e) {
  json row = {{"tool", e.toolName}, {"role", ax::roleText(e.role)}, {"title", shown(e.title)}, {"enabled", e.enabled}};
  if (!e.description.empty()) row["description"] = shown(e.description);
  // An empty value still gets a "value" key; only an absent one leaves the key out.
  if (e.value) row["value"] = shown(*e.value);
  if (e.containerId) row["container"] = *e.containerId;
  return row;
}

json baseKeys(const ScanResult& scan) {
  return {{"window_title", shown(scan.windowTitle)},
          {"focused_element", shown(scan.focusedElement.value_or(""))},
          {"element_count", scan.elements.size()}};
}

}  // namespace

json SessionManager::scanJSON(const ScanResult& scan, const RunningApplication& app) {
  return onQueue([&](State& s) { return scanJSONOnQueue(s, scan, app); });
}

json SessionManager::diffScans(const ScanResult& scan) {
  return onQueue([&](State& s) { return diffScansOnQueue(s, scan); });
}

json SessionManager::scanJSONOnQueue(State& s, const ScanResult& scan, const RunningApplication& app) {
  s.previousTools.clear();
  s.previousRoles.clear();
  // With a repeated tool name the last element wins here, whereas a diff keeps the first.
  for (auto& e : scan.elements) {
    s.previousTools[e.toolName] = e.value;
    s.previousRoles[e.toolName] = e.role;
  }

  json elements = json::array();
  for (auto& e : scan.elements) elements.push_back(elementRow(e));
  json report = baseKeys(scan);
  report["app"] = app.localizedName.value_or("");
  report["bundle_id"] = app.bundleIdentifier.value_or("");
  report["interactive_elements"] = std::move(elements);
  report["hierarchy_summary"] = shown(scan.hierarchySummary);
  if (!scan.containers.empty()) {
    json containers = json::array();
    for (auto& c : scan.containers) containers.push_back(containerRow(c));
    report["containers"] = std::move(containers);
  }
  return report;
}

json SessionManager::diffScansOnQueue(State& s, const ScanResult& scan) {
  std::map<std::string, std::optional<std::string>> newTools;
  std::map<std::string, std::string> newRoles;
  for (auto& e : scan.elements) {
    // try_emplace ignores a name that is already present, so the first of several duplicates
    // counts.
    newTools.try_emplace(e.toolName, e.value);
    newRoles.try_emplace(e.toolName, e.role);
  }

  // A row's cells are the cells that directly follow it in scan order.
  std::map<std::string, std::vector<std::string>> cells;
  // Any element that is neither row nor cell ends the row. For row r, cell a, button, cell b, only
  // a belongs to r.
  std::optional<std::string> currentRow;
  for (auto& e : scan.elements) {
    if (e.role == "AXRow") {
      currentRow = e.toolName;
      cells[e.toolName].clear();
    } else if (e.role == "AXCell") {
      if (currentRow) cells[*currentRow].push_back(e.title);
    } else {
      currentRow.reset();
    }
  }

  int64_t cellsOmitted = 0;
  json added = json::array();
  for (auto& e : scan.elements) {
    // Only the tool name decides what is new; a different title or role under a known name is not
    // reported.
    if (s.previousTools.count(e.toolName)) continue;
    if (e.role == "AXCell") {
      ++cellsOmitted;
      continue;
    }
    json row = {{"tool", e.toolName}, {"role", ax::roleText(e.role)}, {"title", shown(e.title)}, {"enabled", e.enabled}};
    if (e.value) row["value"] = shown(*e.value);
    if (e.role == "AXRow") {
      auto& list = cells[e.toolName];
      if (!list.empty()) {
        json firstCells = json::array();
        // At most eight titles are listed. A new row with twelve new cells shows eight, yet all
        // twelve count in cellsOmitted.
        for (size_t i = 0; i < list.size() && i < 8; ++i) firstCells.push_back(shown(list[i]));
        row["cells"] = std::move(firstCells);
      }
    }
    added.push_back(std::move(row));
  }

  json removed = json::array();
  json changed = json::array();
  // The map is sorted, so removed and changed come out in name order, while added follows scan
  // order.
  for (auto& [name, oldValue] : s.previousTools) {
    auto now = newTools.find(name);
    if (now == newTools.end()) {
      auto role = s.previousRoles.find(name);
      if (role != s.previousRoles.end() && role->second == "AXCell")
        ++cellsOmitted;
      else
        removed.push_back(name);
    } else if (now->second != oldValue) {
      // Absent and empty differ as optionals but both print as "", so a change may show two equal
      // texts. Two different secrets can look alike too.
      changed.push_back({{"tool", name},
                         {"old_value", shown(oldValue.value_or(""))},
                         {"new_value", shown(now->second.value_or(""))}});
    }
  }

  // The baseline moves forward before the early return below, after the loop above has finished
  // reading the old one.
  s.previousTools = std::move(newTools);
  s.previousRoles = std::move(newRoles);

  json report = baseKeys(scan);
  // When only cells came or went all three lists are empty, and the omitted count is dropped with
  // them.
  if (added.empty() && removed.empty() && changed.empty()) {
    report["diff"] = "no changes";
    return report;
  }
  if (!added.empty()) report["added"] = std::move(added);
  if (!removed.empty()) report["removed"] = std::move(removed);
  if (!changed.empty()) report["changed"] = std::move(changed);
  if (cellsOmitted >= 1) report["cells_omitted"] = cellsOmitted;
  return report;
}

json SessionManager::listApps() {
  json rows = json::array();
  for (auto& app : runningAppsWithWindows())
    rows.push_back({{"name", app.localizedName.value_or("(unknown)")},
                    {"bundle_id", app.bundleIdentifier.value_or("")},
                    {"pid", std::to_string(app.processIdentifier)}});
  return rows;
}

}  // namespace vexa
