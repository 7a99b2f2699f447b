/*
 * Checks the reports built from hand-made scans, without reading a real window. Each diff test
 * first calls scanJSON to set the baseline and then diffScans on a second scan, comparing whole
 * JSON documents so that an unexpected key fails as well. The application listing runs against a
 * fake workspace that is installed for the length of its test.
 */
#include <gtest/gtest.h>

#include "ax/session_manager.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"

namespace vexa {
namespace {

// Leaves enabled at its default, which the expected rows show as true. An omitted value stays
// absent, which the reports keep apart from an empty one.
AXElement element(std::string tool, std::string role, std::string title, std::optional<std::string> value = {},
                  std::string description = "", std::optional<std::string> container = {}) {
  AXElement e;
  e.toolName = std::move(tool);
  e.toolPrefix = "click";
  e.role = std::move(role);
  e.title = std::move(title);
  e.value = std::move(value);
  e.description = std::move(description);
  e.containerId = std::move(container);
  return e;
}

// focusedElement stays unset, so reports show it as "" unless a test fills it in.
ScanResult scanOf(std::vector<AXElement> elements, std::vector<AXContainer> containers = {}) {
  ScanResult s;
  s.windowTitle = "Inbox";
  s.elements = std::move(elements);
  s.containers = std::move(containers);
  s.hierarchySummary = "Window 'Inbox'";
  return s;
}

RunningApplication mail() {
  RunningApplication app;
  app.processIdentifier = 42;
  app.localizedName = "Mail";
  app.bundleIdentifier = "org.example.Mail";
  return app;
}

TEST(SessionReportsTest, ScanReportRows) {
  SessionManager session;
  AXContainer list{"messages", "Messages", "list", 2, "Messages: Hello, "};
  // The button has no value and its row lacks the key; the field has an empty value and keeps it.
  // The field's empty description is dropped instead.
  auto scan = scanOf({element("click_hello", "AXButton", "Hello", {}, "Click 'Hello' button", "messages"),
                      element("fill_to", "AXTextField", "To", "", "", "messages")},
                     {list});
  scan.focusedElement = "AXTextField: To";
  EXPECT_EQ(session.scanJSON(scan, mail()), json::parse(R"({
    "app": "Mail", "bundle_id": "org.example.Mail", "window_title": "Inbox",
    "focused_element": "AXTextField: To", "element_count": 2, "hierarchy_summary": "Window 'Inbox'",
    "interactive_elements": [
      {"tool": "click_hello", "role": "button", "title": "Hello", "enabled": true,
       "description": "Click 'Hello' button", "container": "messages"},
      {"tool": "fill_to", "role": "textfield", "title": "To", "enabled": true, "value": "", "container": "messages"}],
    "containers": [{"id": "messages", "label": "Messages", "role": "list", "tool_count": 2,
                    "description": "Messages: Hello, "}]})"));

  // Without a name or bundle id the report still carries both keys, as empty strings. The
  // containers key, in contrast, disappears when there are none.
  RunningApplication nameless;
  auto empty = session.scanJSON(scanOf({}), nameless);
  EXPECT_EQ(empty["app"], "");
  EXPECT_EQ(empty["element_count"], 0);
  EXPECT_EQ(empty["interactive_elements"], json::array());
  EXPECT_FALSE(empty.contains("containers"));
}

TEST(SessionReportsTest, DiffReports) {
  auto row = [](std::string tool) { return element(std::move(tool), "AXRow", "row"); };
  auto cell = [](std::string tool, std::string title) { return element(std::move(tool), "AXCell", std::move(title)); };
  std::vector<AXElement> twelveCells;
  for (int i = 1; i <= 12; ++i) twelveCells.push_back(cell("click_c" + std::to_string(i), "C" + std::to_string(i)));
  // The final order is the row, its twelve cells, then the OK button. The button is in the earlier
  // scan too, so only the row and its cells are new.
  auto withRow = twelveCells;
  withRow.insert(withRow.begin(), row("click_new_row"));
  withRow.push_back(element("click_ok", "AXButton", "OK"));
  // Shaped like a GitHub token, so that the redactor recognizes it and puts its marker in the
  // report.
  const std::string secret = "ghp_" + std::string(36, 'G');

  struct Case {
    const char* name;
    std::vector<AXElement> before, after;
    json expected;  // beside the three base keys
  };
  // The expected text also pins what is left out: cells that come or go alone read as "no
  // changes", and a removed tool is given by name only.
  const Case cases[] = {
      {"unchanged", {element("click_ok", "AXButton", "OK")}, {element("click_ok", "AXButton", "OK")},
       {{"diff", "no changes"}}},
      {"a row of twelve cells appears", {element("click_ok", "AXButton", "OK")}, withRow,
       json::parse(R"({"added": [{"tool": "click_new_row", "role": "row", "title": "row", "enabled": true,
         "cells": ["C1","C2","C3","C4","C5","C6","C7","C8"]}], "cells_omitted": 12})")},
      {"only cells change", {cell("click_a", "A")}, {cell("click_b", "B")}, {{"diff", "no changes"}}},
      {"absent to empty value", {element("fill_x", "AXTextField", "X")}, {element("fill_x", "AXTextField", "X", "")},
       json::parse(R"({"changed": [{"tool": "fill_x", "old_value": "", "new_value": ""}]})")},
      {"removed and redacted change",
       {element("click_gone", "AXButton", "Gone"), element("fill_key", "AXTextField", "Key", "old")},
       {element("fill_key", "AXTextField", "Key", secret)},
       json::parse(R"({"removed": ["click_gone"],
         "changed": [{"tool": "fill_key", "old_value": "old", "new_value": "[REDACTED:github_token]"}]})")},
      {"added value is redacted", {}, {element("fill_key", "AXTextField", "Key", secret)},
       json::parse(R"({"added": [{"tool": "fill_key", "role": "textfield", "title": "Key", "enabled": true,
         "value": "[REDACTED:github_token]"}]})")},
  };
  // A new session for each case keeps one case's baseline out of the next.
  for (auto& c : cases) {
    SessionManager session;
    session.scanJSON(scanOf(c.before), mail());
    json expected = c.expected;
    expected["window_title"] = "Inbox";
    expected["focused_element"] = "";
    // Counts every scanned element, including cells the diff leaves out. The twelve-cell case
    // gives 1 + 12 + 1 = 14.
    expected["element_count"] = c.after.size();
    EXPECT_EQ(session.diffScans(scanOf(c.after)), expected) << c.name;
  }
}

TEST(SessionReportsTest, DuplicateNamesCompareFirstAgainstLast) {
  SessionManager session;
  // The listing stores "second", the last duplicate, while the diff reads "first", so an unchanged
  // scan reports a change once.
  auto scan = scanOf({element("fill_x", "AXTextField", "X", "first"), element("fill_x", "AXTextField", "X", "second")});
  session.scanJSON(scan, mail());
  EXPECT_EQ(session.diffScans(scan)["changed"],
            json::parse(R"([{"tool": "fill_x", "old_value": "second", "new_value": "first"}])"));
  // The first diff left "first" in the baseline and this one reads "first" again, so the two now
  // agree.
  EXPECT_EQ(session.diffScans(scan)["diff"], "no changes");
}

TEST(SessionReportsTest, ListAppsShowsRegularAppsAndWindowedAccessories) {
  auto workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Workspace> installed(workspace);
  using platform::ActivationPolicy;
  // Regular applications are listed without any window here. The prohibited one stays out even
  // with a window, and of the two accessories only the one whose window entry has 0 as its second
  // number appears.
  workspace->addRunning({10, "Editor", "org.example.Editor", ActivationPolicy::regular, {}});
  workspace->addRunning({11, "Clock", "org.example.Clock", ActivationPolicy::accessory, {}});
  workspace->addRunning({12, "Tray", "org.example.Tray", ActivationPolicy::accessory, {}});
  workspace->addRunning({13, "Daemon", {}, ActivationPolicy::prohibited, {}});
  workspace->addRunning({14, {}, {}, ActivationPolicy::regular, {}});
  workspace->addWindow({11, 0});
  workspace->addWindow({12, 20});
  workspace->addWindow({13, 0});
  // Regular applications come before accessories, whatever their pids. The J delimiter is needed
  // because the text holds a parenthesis followed by a quote, after "(unknown)", which would end a
  // plain raw string.
  EXPECT_EQ(SessionManager().listApps(), json::parse(R"J([
    {"name": "Editor", "bundle_id": "org.example.Editor", "pid": "10"},
    {"name": "(unknown)", "bundle_id": "", "pid": "14"},
    {"name": "Clock", "bundle_id": "org.example.Clock", "pid": "11"}])J"));
}

}  // namespace
}  // namespace vexa
