// The Qt form on a private desktop, scanned and driven through AT-SPI.
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/atspi_thread.h"
#include "tests/desktop/desktop_fixture.h"

namespace vexa::testing {
namespace {

using platform::AXError;
using platform::AXValue;

// Gives each test a running form whose window is in the accessibility tree and, normally, whose
// focus is too.
class FormTest : public DesktopTest {
 protected:
  // A failed ASSERT leaves only the function it stands in, so each stage checks for a fatal
  // failure before the next one uses what it set up, such as desktop_.
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    launched(desktop_->launchFormFixture());
    if (HasFatalFailure()) return;
    // The result is dropped; only the wait matters. If focus never shows, nothing fails here, and
    // the test's own expectations report it.
    scanWhen(pid(), [](const ScanResult& scan) { return scan.focusedElement.has_value(); });
  }

  // Cuts the status out of the dumped tree, from "Status: " up to the next single quote: 'Status:
  // volume 75' gives "Status: volume 75". Answers "" when there is no such text. A status
  // containing a single quote would be cut short.
  std::string statusLine() {
    auto window = waitForWindow(pid());
    std::string tree = dumpTree(window);
    auto at = tree.find("Status: ");
    return at == std::string::npos ? "" : tree.substr(at, tree.find('\'', at) - at);
  }
};

TEST_F(FormTest, ScanNamesEveryControlWithItsStateAndContainer) {
  auto result = scan();

  EXPECT_EQ(result.windowTitle, "Fixture Form");
  EXPECT_EQ(result.focusedElement, "AXTextField: Name");
  EXPECT_EQ(result.hierarchySummary, "Window 'Fixture Form' > Group 'Account' > Toolbar 'Formatting'");
  struct Row {
    const char* tool;
    const char* description;
    const char* container;
  };
  // In the order the scan lists them, since the rows are compared by index. An empty container
  // stands for an element without a container id.
  const Row expected[] = {
      {"fill_name", "Fill 'Name' text field. Current value: ''", ""},
      {"fill_email", "Fill 'Email' text field. Current value: ''", ""},
      {"fill_password", "Fill 'Password' text field. Current value: ''", ""},
      {"toggle_subscribe_to_news", "Toggle 'Subscribe to news' checkbox. Currently: unchecked", ""},
      {"toggle_remember_me", "Toggle 'Remember me' checkbox. Currently: checked", ""},
      {"set_volume", "Set 'Volume' slider. Current value: 30", ""},
      {"open_colour", "Open 'Colour' dropdown. Current value: 'Red'", ""},
      {"click_save", "Click 'Save' button", ""},
      {"click_clear", "Click 'Clear' button", ""},
      {"click_submit", "Click 'Submit' button", ""},
      {"click_notes_txt", "Click 'notes.txt' row", "recent_files"},
      {"click_report_pdf", "Click 'report.pdf' row", "recent_files"},
      {"click_todo_md", "Click 'todo.md' row", "recent_files"},
      {"toggle_bold", "Toggle 'Bold' checkbox. Currently: unchecked", "formatting"},
      {"click_refresh", "Click 'Refresh' button", "formatting"},
  };
  // Fatal on purpose: the loop below indexes the elements by the expected count.
  ASSERT_EQ(result.elements.size(), std::size(expected)) << report(result).dump(2);
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].tool);
    EXPECT_EQ(result.elements[i].toolName, expected[i].tool);
    EXPECT_EQ(result.elements[i].description, expected[i].description);
    EXPECT_EQ(result.elements[i].containerId.value_or(""), expected[i].container);
  }
  // A disabled control is still listed; only its flag tells it apart.
  EXPECT_FALSE(tool(result, "click_submit")->enabled);

  // Containers do not follow the order of the elements: the toolbar comes first here, though its
  // tools end the list above.
  ASSERT_EQ(result.containers.size(), 2u);
  EXPECT_EQ(result.containers[0].id, "formatting");
  EXPECT_EQ(result.containers[0].role, "toolbar");
  EXPECT_EQ(result.containers[0].description, "Formatting: Bold, Refresh");
  EXPECT_EQ(result.containers[1].id, "recent_files");
  EXPECT_EQ(result.containers[1].role, "list");
}

TEST_F(FormTest, ReadingInBulkFindsWhatReadingEachNodeFinds) {
  using platform::atspi::AtspiAccessibility;
  // The backend is replaced only within the lambda, so the report is complete before the previous
  // one returns.
  auto reportWith = [&](AtspiAccessibility::ScanReads reads) {
    platform::ScopedBackend<platform::Accessibility> backend(std::make_shared<AtspiAccessibility>(reads));
    return report(scan());
  };
  json bulk = reportWith(AtspiAccessibility::ScanReads::bulk);
  // Without a fixed count, two equally empty reports would pass as equal. 15 is the number of rows
  // in the test above.
  EXPECT_EQ(bulk["element_count"], 15);
  EXPECT_EQ(bulk, reportWith(AtspiAccessibility::ScanReads::perNode));
}

// Checks that reading the value is refused with an error, not answered with masked text, while
// writing it stays possible.
TEST_F(FormTest, PasswordTextIsNeverRead) {
  auto result = scan();
  const AXElement* password = tool(result, "fill_password");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(AXScanner::stringAttribute(password->elementRef, "AXSubrole"), "AXSecureTextField");
  AXValue value;
  EXPECT_NE(password->elementRef->copyAttributeValue("AXValue", value), AXError::success);

  // Filling it still works; what was typed stays unread as well.
  EXPECT_EQ(password->elementRef->setAttributeValue("AXValue", std::string("typed-secret")), AXError::success);
  // Searches the scan report and the raw tree as a whole, so the text is found in whichever field
  // it might turn up.
  std::string everything = report(scan()).dump() + dumpTree(waitForWindow(pid()));
  EXPECT_EQ(everything.find("hunter2"), std::string::npos);
  EXPECT_EQ(everything.find("typed-secret"), std::string::npos);
}

// The steps run on one form and build on each other: the save step expects the name filled in by
// the first, and the clear step then empties it. Reordering them changes the expected values.
TEST_F(FormTest, EachActionShowsInTheNextScan) {
  struct Step {
    const char* tool;
    std::optional<AXValue> write;  // none: press
    const char* changedTool;
    const char* changedValue;
    const char* status;
  };
  // Values are compared as the scan's text: 75.0 written reads back as "75", and a ticked box as
  // "1". Rows and buttons have no value to watch, so those steps look at the name field and let
  // the status prove the press.
  const Step steps[] = {
      {"fill_name", AXValue(std::string("Ada Lovelace")), "fill_name", "Ada Lovelace", "Status: ready"},
      {"toggle_subscribe_to_news", std::nullopt, "toggle_subscribe_to_news", "1", "Status: subscribed"},
      {"set_volume", AXValue(75.0), "set_volume", "75", "Status: volume 75"},
      {"toggle_bold", std::nullopt, "toggle_bold", "1", "Status: bold"},
      {"click_report_pdf", std::nullopt, "fill_name", "Ada Lovelace", "Status: opened report.pdf"},
      {"click_save", std::nullopt, "fill_name", "Ada Lovelace", "Status: saved Ada Lovelace"},
      {"click_clear", std::nullopt, "fill_name", "", "Status: cleared"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tool);
    // Scanned anew for each step, so the element comes from the form as the previous step left it.
    auto before = scan();
    const AXElement* element = tool(before, step.tool);
    ASSERT_NE(element, nullptr) << report(before).dump(2);
    AXError done = step.write ? element->elementRef->setAttributeValue("AXValue", *step.write)
                              : element->elementRef->performAction("AXPress");
    ASSERT_EQ(done, AXError::success);
    // The change can reach the tree after the call has returned, so value and status are polled
    // until both match in one round.
    EXPECT_TRUE(eventually([&] {
      auto after = scan();
      const AXElement* changed = tool(after, step.changedTool);
      return changed && changed->value == step.changedValue && statusLine() == step.status;
    })) << report(scan()).dump(2) << "\n" << statusLine();
    if (std::string(step.tool) == "click_save") {
      EXPECT_EQ(scan().windowTitle, "Fixture Form (saved)");
    }
  }
}

TEST_F(FormTest, FocusMovesWhereItIsPut) {
  auto result = scan();
  // Pins the starting point, so that focus on Email later can only come from the write.
  ASSERT_EQ(result.focusedElement, "AXTextField: Name");
  ASSERT_EQ(tool(result, "fill_email")->elementRef->setAttributeValue("AXFocused", true), AXError::success);
  EXPECT_TRUE(eventually([&] { return scan().focusedElement == "AXTextField: Email"; })) << *scan().focusedElement;
}

TEST_F(FormTest, MenusAreReadAndChosenThroughTheMenuBar) {
  // Starts from the application element, because the menu bar hangs there and not under the
  // window.
  auto app = platform::get<platform::Accessibility>()->applicationElement(pid());
  auto menuBar = AXScanner::elementAttribute(app, "AXMenuBar");
  ASSERT_NE(menuBar, nullptr);
  // A child without a title yields "", which keeps the list as long as the children and shows the
  // gap in a comparison.
  auto titles = [](const platform::AXElementRef& e) {
    std::vector<std::string> out;
    for (auto& child : AXScanner::children(e)) out.push_back(AXScanner::stringAttribute(child, "AXTitle").value_or(""));
    return out;
  };
  auto bar = AXScanner::children(menuBar);
  EXPECT_EQ(titles(menuBar), (std::vector<std::string>{"File", "Edit"}));
  // Guards the plain indexing of bar below. The deeper steps use at(), which throws on a missing
  // child and so fails the test.
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_EQ(AXScanner::stringAttribute(bar[0], "AXRole"), "AXMenuBarItem");

  // Closed menus keep their items: Edit > Zoom > Zoom In.
  auto editMenu = AXScanner::children(bar[1]).at(0);
  EXPECT_EQ(AXScanner::stringAttribute(editMenu, "AXRole"), "AXMenu");
  EXPECT_EQ(titles(editMenu), (std::vector<std::string>{"Clear Form", "Zoom"}));
  // Each item holds its menu as first child, so every level takes two steps: item 1 of Edit is
  // Zoom, its child 0 is the Zoom menu, and child 0 of that is Zoom In.
  auto zoomMenu = AXScanner::children(AXScanner::children(editMenu).at(1)).at(0);
  auto zoomIn = AXScanner::children(zoomMenu).at(0);
  EXPECT_EQ(AXScanner::stringAttribute(zoomIn, "AXTitle"), "Zoom In");
  EXPECT_EQ(zoomIn->performAction("AXPress"), AXError::success);
  EXPECT_TRUE(eventually([&] { return statusLine() == "Status: zoomed in"; })) << statusLine();

  // The menu bar is the application's: a window scan makes no menu tools.
  for (const auto& e : scan().elements) EXPECT_NE(e.toolPrefix, "select") << e.toolName;
}

// A stopped process keeps its bus connection, so calls to it get no reply instead of an error. It
// is continued before anything is checked, because a stopped process does not act on the SIGTERM
// that TearDown() sends.
TEST_F(FormTest, AStoppedApplicationEndsTheScanInsteadOfHangingIt) {
  ::kill(pid(), SIGSTOP);
  auto result = scan();
  ::kill(pid(), SIGCONT);
  // Every read timed out: the scan answers what it could read, nothing.
  EXPECT_TRUE(result.elements.empty());
  // The same form scans normally again, so the empty result came from the stop and the time-outs
  // left no lasting mark.
  EXPECT_FALSE(scan().elements.empty());
}

// A loaded application may answer a change later than a read's time-out;
// the fill waits for it rather than failing. Stopped for a moment longer
// than a read waits, the form still takes the fill. (libatspi enforces no
// time-out on an application that registered moments ago.)
TEST_F(FormTest, AFillWaitsForAnApplicationThatAnswersLate) {
  using platform::atspi::AtspiThread;
  // Takes the form past that start-up period. Otherwise the write would simply wait without a
  // time-out, and the test would pass without showing anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(AtspiThread::kStartupTimeoutMs));
  // The element has to be found while the form still answers.
  auto before = scan();
  const AXElement* name = tool(before, "fill_name");
  ASSERT_NE(name, nullptr) << report(before).dump(2);
  ::kill(pid(), SIGSTOP);
  // The write below blocks this thread, so another one must wake the form. Twice the call time-out
  // makes sure that a single call's wait runs out first.
  std::thread resume([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * AtspiThread::kCallTimeoutMs));
    ::kill(pid(), SIGCONT);
  });
  AXError done = name->elementRef->setAttributeValue("AXValue", std::string("Late but there"));
  // Joined before the checks: a std::thread destroyed while joinable ends the whole program.
  resume.join();
  EXPECT_EQ(done, AXError::success);
  EXPECT_TRUE(eventually([&] {
    auto after = scan();
    const AXElement* filled = tool(after, "fill_name");
    return filled && filled->value == "Late but there";
  })) << report(scan()).dump(2);
}

}  // namespace
}  // namespace vexa::testing
