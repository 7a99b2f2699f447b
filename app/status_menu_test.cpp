/*
 * Tests the status menu's contents and the problem report's log tail, subject, body and mail link.
 * All the functions are called with literal input and their results compared as exact text, so no
 * menu is drawn, no log file read and no mail sent. A change to wording or item order in the menu
 * has to be repeated here.
 */
#include "app/status_menu.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/problem_report.h"

namespace vexa {
namespace {

TEST(StatusMenuTest, TitlesFollowVersionsAndState) {
  EXPECT_EQ(versionTitle({"1.2", "1.2"}), "Vexa 1.2");
  EXPECT_EQ(versionTitle({"1.2", "57"}), "Vexa 1.2 (57)");
  // Both versions are missing and both read "?", so they count as equal and no parentheses follow.
  EXPECT_EQ(versionTitle({}), "Vexa ?");

  auto items = buildStatusMenu({"1.2", "57"}, true, false);
  std::vector<std::string> titles, actions;
  for (const auto& item : items) {
    // Separators have an empty title; the dashes make their places visible in the comparison.
    titles.push_back(item.separator ? "---" : item.title);
    actions.push_back(item.action);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Vexa 1.2 (57)", "---", "Settings\u2026", "Launch at Login",
                                              "Start Recording   Ctrl+Alt+R", "Setup Guide\u2026",
                                              "Check for Updates\u2026", "Report a Problem\u2026", "---",
                                              "Quit Vexa"}));
  // The indexes below follow the list above: 0 is the version line, 2 the settings, 3 the login
  // item, 4 recording, 9 quit.
  EXPECT_FALSE(items[0].enabled);
  EXPECT_TRUE(items[3].checked);
  EXPECT_EQ(items[2].keyEquivalent, ",");
  EXPECT_EQ(items[9].keyEquivalent, "q");
  EXPECT_EQ(actions[9], "terminate:");
  EXPECT_FALSE(buildStatusMenu({}, false, false)[3].checked);
  EXPECT_EQ(buildStatusMenu({}, false, true)[4].title, "Stop Recording   Ctrl+Alt+R");
}

TEST(ProblemReportTest, LogTailKeepsTheLast200NonBlankLines) {
  std::ostringstream big;
  // Every 50th line is followed by a blank one. Those after 350, 400, 450 and 500 fall within the
  // tail and must not use up any of its 200 places.
  for (int i = 1; i <= 500; ++i) big << "line " << i << (i % 50 == 0 ? "\n\n" : "\n");
  std::string tail = ProblemReport::logTail(big.str());
  EXPECT_TRUE(tail.starts_with("line 301\nline 302\n"));
  EXPECT_TRUE(tail.ends_with("line 500"));
  // 200 lines joined by 199 breaks, with none after the last.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 199);

  EXPECT_EQ(ProblemReport::logTail("a\nb\n"), "a\nb");
  // An empty log is still a log: the tail is empty, not the "no log found" text.
  EXPECT_EQ(ProblemReport::logTail(""), "");
  EXPECT_EQ(ProblemReport::logTail(std::nullopt), "(no log found at /tmp/vexa.log)");
  // The byte 0xff cannot occur in UTF-8, and a log that holds it is reported just like a missing
  // one.
  EXPECT_EQ(ProblemReport::logTail("bad \xff bytes"), "(no log found at /tmp/vexa.log)");
}

TEST(ProblemReportTest, SubjectBodyAndMailUrl) {
  EXPECT_EQ(ProblemReport::subject({}), "Vexa ? \u2014 problem report");
  // The body shows the build even when it equals the short version, unlike versionTitle, which
  // would give "Vexa 1.2".
  EXPECT_EQ(ProblemReport::body({"1.2", "1.2"}, "Debian 12", "x"),
            "Describe the problem (what you tried, what happened, what you expected):\n\n\n---\n"
            "Vexa 1.2 (1.2)\nDebian 12\n\nLog tail (/tmp/vexa.log):\nx");
  // An unescaped "&" would end the subject field early. A space must become %20 and a line break
  // %0A, while the "@" of the address stays as it is.
  EXPECT_EQ(ProblemReport::mailtoUrl("a@b.example", "S & T", "l1\nl2=?"),
            "mailto:a@b.example?subject=S%20%26%20T&body=l1%0Al2%3D%3F");
}

}  // namespace
}  // namespace vexa
