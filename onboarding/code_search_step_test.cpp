/*
 * Drives the code-search page with a scripted folder dialog and a fake index, so neither a real
 * dialog nor a real job is needed. Two tests look at the picker: its order, duplicates, removal,
 * and how a long path is shortened. The last one presses "Next" and follows the folders through
 * the detached indexing thread, with a fake that is busy for a few polls, refuses one folder and
 * records what it accepted or refused.
 */
#include "onboarding/code_search_step.h"

#include <QPushButton>
#include <atomic>
#include <mutex>

#include "base/log_capture.h"
#include "onboarding/onboarding_test_support.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

class CodeSearchStepTest : public testing::OnboardingTest {
 protected:
  // The dialog answers with what the test chose last.
  FolderPickerView::Chooser chooser() {
    // Reads the member at the time of the call, so one chooser serves every later choose().
    return [this](QWidget*) { return choice; };
  }
  void choose(FolderPickerView& picker, std::vector<std::string> folders) {
    choice = std::move(folders);
    picker.chooseFolders();
  }
  // For pages whose folders never go on to an index.
  static CodeSearchStep::Indexer idleIndex() {
    return {[](const std::string&, const std::string&) { return std::pair<int32_t, std::string>{0, "started"}; },
            [] { return false; }};
  }
  static std::vector<std::string> shown(FolderPickerView& picker) {
    std::vector<std::string> texts;
    for (auto& [text, button] : picker.rows()) texts.push_back(text.toStdString());
    return texts;
  }

  std::vector<std::string> choice;
};

TEST_F(CodeSearchStepTest, FoldersAreListedOnceInTheDialogsOrderAndRemovable) {
  CodeSearchStep page(idleIndex(), chooser());
  page.setHost(host);
  auto framedPage = framed(page);
  FolderPickerView& picker = *page.picker();
  EXPECT_TRUE(picker.emptyLabel()->isVisibleTo(&picker));
  EXPECT_FALSE(picker.listScroll()->isVisibleTo(&picker));

  choose(picker, {"/src/alpha"});
  // "/src/alpha" is picked a second time and must keep its first place instead of moving behind
  // "/src/beta".
  choose(picker, {"/src/beta", "/src/alpha", "/src/gamma", "/src/delta"});
  EXPECT_EQ(picker.folders(), (std::vector<std::string>{"/src/alpha", "/src/beta", "/src/gamma", "/src/delta"}));
  EXPECT_EQ(shown(picker).front(), "\u2713  /src/alpha");
  EXPECT_FALSE(picker.emptyLabel()->isVisibleTo(&picker));
  choose(picker, {});  // a cancelled dialog
  EXPECT_EQ(picker.folders().size(), 4u);

  // The click replaces all rows, yet the loop stays valid: rows() returned a copy of the list, and
  // the old buttons are deleted later, not during the click.
  for (auto& [text, button] : picker.rows())
    if (text.endsWith("/src/beta")) static_cast<QPushButton*>(button)->click();
  EXPECT_EQ(picker.folders(), (std::vector<std::string>{"/src/alpha", "/src/gamma", "/src/delta"}));
  for (const char* path : {"/src/alpha", "/src/gamma", "/src/delta"}) picker.removeFolder(path);
  EXPECT_TRUE(picker.emptyLabel()->isVisibleTo(&picker));
  EXPECT_FALSE(picker.listScroll()->isVisibleTo(&picker));
}

TEST_F(CodeSearchStepTest, ALongPathIsElidedInTheMiddleWithRemoveStillWhole) {
  CodeSearchStep page(idleIndex(), chooser());
  auto framedPage = framed(page);
  // 14 + 40 + 10 + 40 + 5 = 109 characters, meant to be too long for one row, with a recognisable
  // start and end.
  std::string longPath = "/home/someone/" + std::string(40, 'a') + "/projects/" + std::string(40, 'b') + "/tail";
  choose(*page.picker(), {longPath});
  auto rows = page.picker()->rows();
  ASSERT_EQ(rows.size(), 1u);
  QString text = rows[0].first;
  EXPECT_TRUE(text.startsWith("\u2713  /home/someone/")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("/tail")) << text.toStdString();
  EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
  QWidget* remove = rows[0].second;
  EXPECT_LE(remove->geometry().right(), remove->parentWidget()->width());
  EXPECT_GE(remove->width(), remove->sizeHint().width());
}

TEST_F(CodeSearchStepTest, NextHandsTheFoldersToTheIndexOneJobAfterAnotherAndMovesOnAtOnce) {
  std::mutex lock;
  std::vector<std::string> calls;
  // Atomic because the indexing thread counts it down without the lock while the test reads it.
  std::atomic<int> running{0};  // polls left before the running job ends
  CodeSearchStep page(CodeSearchStep::Indexer{
      [&](const std::string& path, const std::string& project) -> std::pair<int32_t, std::string> {
        std::lock_guard guard(lock);
        if (running > 0) return {-2, "busy"};
        calls.push_back(path + " as " + project);
        // Refused before running is set, so no job is pending and the next folder can be handed
        // over at once.
        if (path == "/src/bad") return {-1, "not a directory: /src/bad"};
        running = 3;
        return {0, "started"};
      },
                           [&] { return running > 0 && --running > 0; }},
                      chooser());
  page.setHost(host);
  page.onPrimary();
  EXPECT_EQ(host->calls, std::vector<std::string>{"next"}) << "no folder: straight on";

  // Set up before "Next" starts the thread, so the refusal cannot be logged too early to be
  // caught.
  vexa::testing::LogCapture log;
  // The trailing slash checks that the project is still named "alpha".
  choose(*page.picker(), {"/src/alpha/", "/src/bad", "/work/beta"});
  page.onPrimary();
  EXPECT_EQ(host->calls.size(), 2u) << "moves on without waiting for the jobs";
  // The fake index refers to this test's local variables, so the test must not end before the
  // thread's last poll has brought running to 0. The third call is recorded and its countdown set
  // under one lock, so this cannot see three calls with the last job not yet counted.
  ASSERT_TRUE(drainUntil(
      [&] {
        std::lock_guard guard(lock);
        return calls.size() == 3 && running == 0;
      },
      20s));
  EXPECT_EQ(calls, (std::vector<std::string>{"/src/alpha/ as alpha", "/src/bad as bad", "/work/beta as beta"}));
  EXPECT_NE(log.text().find("code index refused /src/bad: not a directory: /src/bad"), std::string::npos);
}

}  // namespace
}  // namespace vexa
