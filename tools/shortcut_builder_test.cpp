/*
 * Exercises listing, running and building shortcuts against fake "shortcuts" and "open" programs.
 * A test first uses tell to fix what a program prints and how it exits, then calls the function,
 * then checks both the JSON answer and the recorded arguments. For built shortcuts the written
 * file is also read back through Python, so the check does not rest on the code that wrote it.
 * Those files lie outside the fixture's folder, so the tests that keep one remove it themselves.
 */
#include "base/test_paths.h"
#include "tools/shortcut_file_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "assist/process_runner.h"
#include "assist/shortcut_builder.h"
#include "base/file_util.h"
#include "tools/dispatch.h"
#include "tools/fake_tool_folder.h"
#include "tools/tool_services_test_support.h"

namespace vexa::ShortcutBuilder {
namespace {

namespace fs = std::filesystem;
using platform::SystemTool;

// "shortcuts" and "open" point at the fake tool.
class Shortcuts : public ::testing::Test {
 protected:
  Shortcuts() : folder_(*base::makeTempDir("vexa-fake-tools-")), fake_(folder_, {SystemTool::shortcuts, SystemTool::open}) {}
  // The body runs before the members are destroyed, so the folder goes while fake_ still exists.
  ~Shortcuts() override { fs::remove_all(folder_); }

  // The defaults describe a program that succeeds and writes nothing to standard error.
  void tell(SystemTool tool, const std::string& out, const std::string& err = "", int status = 0) {
    fake_.tell(tool, out, err, status);
  }
  // Returns the argument lists recorded so far; with forget set the record also starts afresh,
  // which table tests need between rows.
  std::vector<std::vector<std::string>> calls(SystemTool tool, bool forget = false) const {
    return fake_.calls(tool, forget);
  }

  // The order of these members matters: they are initialised as declared, fake_ is built from
  // folder_, and tools_ points into fake_.
  fs::path folder_;
  tools::FakeToolFolder fake_;
  // Lets a test take a program away or set the text for a missing one.
  platform::FakeSystemTools* tools_ = &fake_.tools();
};

// The file as Debian's Python reads it with plistlib: {"binary", "root"}.
json readBack(const std::string& path) {
  auto read =
      vexa::runProcess("/usr/bin/python3", {(fs::path(vexa::testing::testDataDir()) / "read_plist.py").string(), path});
  // EXPECT rather than ASSERT, because ASSERT works only in functions that return void. If the
  // script fails without output, the parse below throws and the test still fails.
  EXPECT_EQ(read.status, 0) << read.stderr;
  return json::parse(read.stdout);
}

TEST_F(Shortcuts, ListingReadsOneNamePerLine) {
  struct Case {
    const char* name;
    const char* printed;
    json names;
  };
  // Lines of blanks are expected to count as no name, and names keep the order in which they were
  // printed, not an alphabetical one.
  const Case cases[] = {
      {"nothing", "", json::array()},
      {"only blank lines", "\n \n\t\n\n", json::array()},
      {"names trimmed of blanks, in printed order",
       "\n  Make GIF \n\n\tWater plants\t\nAlpha\n",
       {"Make GIF", "Water plants", "Alpha"}},
  };
  for (const auto& c : cases) {
    tell(SystemTool::shortcuts, c.printed);
    // The count is derived from the expected names, so the last row needs 3 although six lines
    // were printed.
    EXPECT_EQ(listShortcuts(), (json{{"shortcuts", c.names}, {"count", c.names.size()}})) << c.name;
  }
  for (const auto& argv : calls(SystemTool::shortcuts)) EXPECT_EQ(argv, std::vector<std::string>{"list"});
}

TEST_F(Shortcuts, FailuresEndWithTheToolsStandardError) {
  // What was printed before the failure must not show up: the text comes from standard error,
  // trimmed at both ends.
  tell(SystemTool::shortcuts, "partial", "  no such shortcut\n", 1);
  EXPECT_EQ(listShortcuts(), (json{{"error", "shortcuts list failed: no such shortcut"}}));
  EXPECT_EQ(runShortcut("Make GIF", std::nullopt), (json{{"error", "shortcut 'Make GIF' failed: no such shortcut"}}));
  // A failure without any message leaves the text ending after the colon and blank; the exit
  // status is not mentioned.
  tell(SystemTool::shortcuts, "", "", 2);
  EXPECT_EQ(listShortcuts(), (json{{"error", "shortcuts list failed: "}}));
  EXPECT_EQ(runShortcut("x", "in"), (json{{"error", "shortcut 'x' failed: "}}));

  // From here on the programs cannot be found, and the description set below takes the place of
  // standard error.
  tools_->programs.clear();
  tools_->missing = "Shortcuts are not available on Linux";
  EXPECT_EQ(listShortcuts(), (json{{"error", "shortcuts list failed: Shortcuts are not available on Linux"}}));
  EXPECT_EQ(runShortcut("Make GIF", std::nullopt),
            (json{{"error", "shortcut 'Make GIF' failed: Shortcuts are not available on Linux"}}));
}

TEST_F(Shortcuts, RunPassesTwoOrFourArguments) {
  struct Case {
    const char* name;
    json arguments;
    std::vector<std::string> argv;
  };
  // The input travels as one argument, so shell characters and the final newline must arrive
  // unchanged. An input that is not a text adds no -i, and a shortcut named -i still stands in the
  // name's place.
  const Case cases[] = {
      {"without input", {{"name", "Make GIF"}}, {"run", "Make GIF"}},
      {"with input, unchanged",
       {{"name", "Make GIF"}, {"input", " a; $(b) \n"}},
       {"run", "Make GIF", "-i", " a; $(b) \n"}},
      {"a numeric input counts as none", {{"name", "-i"}, {"input", 7}}, {"run", "-i"}},
  };
  tell(SystemTool::shortcuts, "done\n");
  for (const auto& c : cases) {
    // Forgets the previous row's call, so that the comparison below sees this row's alone.
    calls(SystemTool::shortcuts, true);
    tools::RouterSession session;
    json result = tools::dispatch("run_shortcut", c.arguments, tools::DispatchContext{nullptr, session},
                                  tools::sharedHandlers());
    // The printed "done\n" comes back without its newline, unlike the input, which is passed on
    // untrimmed.
    EXPECT_EQ(result, (json{{"status", "completed"}, {"shortcut", c.arguments["name"]}, {"output", "done"}})) << c.name;
    EXPECT_EQ(calls(SystemTool::shortcuts), std::vector<std::vector<std::string>>{c.argv}) << c.name;
  }
}

TEST_F(Shortcuts, HandlersCheckTheirArguments) {
  struct Case {
    const char* tool;
    json arguments;
    const char* error;
  };
  // A value of the wrong type reads as missing. In the fifth row the braces make "steps" an object
  // instead of an array, and in the last a single entry that is no object is enough to refuse the
  // whole list.
  const Case cases[] = {
      {"run_shortcut", json::object(), "missing 'name'"},
      {"run_shortcut", {{"name", 3}}, "missing 'name'"},
      {"create_shortcut", {{"steps", json::array()}}, "missing 'name'"},
      {"create_shortcut", {{"name", "n"}}, "missing 'steps' array"},
      {"create_shortcut", {{"name", "n"}, {"steps", {{"type", "comment"}}}}, "missing 'steps' array"},
      {"create_shortcut", {{"name", "n"}, {"steps", json::array({json::object(), 1})}}, "missing 'steps' array"},
  };
  for (const auto& c : cases) {
    tools::RouterSession session;
    EXPECT_EQ(tools::dispatch(c.tool, c.arguments, tools::DispatchContext{nullptr, session}, tools::sharedHandlers()),
              (json{{"error", c.error}}))
        << c.tool << " " << c.arguments;
  }
  // The checks must come before any work: no row may have started the program.
  EXPECT_TRUE(calls(SystemTool::shortcuts).empty());
}

// Action parameters without their generated UUID.
json withoutUuids(json actions) {
  // Works on a copy, so the caller keeps its identifiers. Each action needs a parameters object,
  // since erase throws on other kinds of json.
  for (auto& action : actions) action["WFWorkflowActionParameters"].erase("UUID");
  return actions;
}

// The form expected for parameters that are read as text fields; other text parameters stay plain
// strings.
json token(const std::string& text) {
  return {{"Value", {{"string", text}, {"attachmentsByRange", json::object()}}},
          {"WFSerializationType", "WFTextTokenString"}};
}

// Without params an empty object is expected, not a missing field.
json entry(const std::string& identifier, json params = json::object()) {
  return {{"WFWorkflowActionIdentifier", identifier}, {"WFWorkflowActionParameters", std::move(params)}};
}

TEST_F(Shortcuts, StepsBecomeTheActionsOfTheirRows) {
  struct Case {
    const char* name;
    json step;
    json actions;
  };
  // Rows may yield one action, two or none, so the lists of steps and actions differ in length. A
  // wrong type falls back to the default: 2.5 seconds becomes 1, and a numeric url becomes an
  // empty text. An unknown type serves as the identifier itself and brings its params along, where
  // a text with double braces turns into a token. "Comment" is unknown in this sense, because
  // letter case counts.
  const Case cases[] = {
      {"show_result default",
       {{"type", "show_result"}},
       {entry("is.workflow.actions.showresult", {{"Text", token("Hello!")}})}},
      {"alert",
       {{"type", "alert"}, {"text", "Hi {{x}}"}},
       {entry("is.workflow.actions.showresult", {{"Text", token("Hi {{x}}")}})}},
      {"ask defaults",
       {{"type", "ask"}},
       {entry("is.workflow.actions.ask", {{"WFAskActionPrompt", "Enter value:"}, {"WFInputType", "Text"}})}},
      {"prompt",
       {{"type", "prompt"}, {"prompt", "Age?"}, {"input_type", "Number"}},
       {entry("is.workflow.actions.ask", {{"WFAskActionPrompt", "Age?"}, {"WFInputType", "Number"}})}},
      {"open_url: two actions",
       {{"type", "open_url"}, {"url", "https://example.com"}},
       {entry("is.workflow.actions.url", {{"WFURLActionURL", "https://example.com"}}),
        entry("is.workflow.actions.openurl")}},
      {"open with a numeric url",
       {{"type", "open"}, {"url", 5}},
       {entry("is.workflow.actions.url", {{"WFURLActionURL", ""}}), entry("is.workflow.actions.openurl")}},
      {"open_app",
       {{"type", "open_app"}, {"app", "org.gnome.Calculator"}},
       {entry("is.workflow.actions.openapp", {{"WFAppIdentifier", "org.gnome.Calculator"}})}},
      {"shell default",
       {{"type", "shell"}, {"script", "ls"}},
       {entry("is.workflow.actions.runscript", {{"WFShellScript", "ls"}, {"Shell", "/bin/bash"}})}},
      {"run_script with zsh",
       {{"type", "run_script"}, {"shell", "/bin/zsh"}},
       {entry("is.workflow.actions.runscript", {{"WFShellScript", ""}, {"Shell", "/bin/zsh"}})}},
      {"fetch: two actions",
       {{"type", "fetch"}, {"url", "u"}},
       {entry("is.workflow.actions.url", {{"WFURLActionURL", "u"}}), entry("is.workflow.actions.downloadurl")}},
      {"text",
       {{"type", "text"}, {"text", "t"}},
       {entry("is.workflow.actions.gettext", {{"WFTextActionText", token("t")}})}},
      {"variable default",
       {{"type", "variable"}},
       {entry("is.workflow.actions.setvariable", {{"WFVariableName", "Variable"}})}},
      {"copy", {{"type", "copy"}, {"text", "ignored"}}, {entry("is.workflow.actions.setclipboard")}},
      {"paste", {{"type", "paste"}}, {entry("is.workflow.actions.getclipboard")}},
      {"notification default title",
       {{"type", "notification"}, {"body", "b"}},
       {entry("is.workflow.actions.notification",
              {{"WFNotificationActionTitle", "Vexa"}, {"WFNotificationActionBody", "b"}})}},
      {"notify",
       {{"type", "notify"}, {"title", "T"}},
       {entry("is.workflow.actions.notification",
              {{"WFNotificationActionTitle", "T"}, {"WFNotificationActionBody", ""}})}},
      {"wait 3", {{"type", "wait"}, {"seconds", 3}}, {entry("is.workflow.actions.delay", {{"WFDelayTime", 3}})}},
      {"delay 2.5 is not an integer",
       {{"type", "delay"}, {"seconds", 2.5}},
       {entry("is.workflow.actions.delay", {{"WFDelayTime", 1}})}},
      {"say",
       {{"type", "say"}, {"text", "hello"}},
       {entry("is.workflow.actions.speaktext", {{"WFText", token("hello")}})}},
      {"imessage",
       {{"type", "imessage"}, {"to", "+15550100"}, {"body", "on my way"}},
       {entry("is.workflow.actions.sendmessage",
              {{"WFSendMessageContent", token("on my way")},
               {"WFSendMessageActionRecipients", {{{"WFContactFieldValue", "+15550100"}}}}})}},
      {"set_dnd without enabled turns it on",
       {{"type", "set_dnd"}},
       {entry("is.workflow.actions.dnd", {{"Enabled", true}, {"AssertionType", "Turned On"}})}},
      {"focus off still says Turned On",
       {{"type", "focus"}, {"enabled", false}},
       {entry("is.workflow.actions.dnd", {{"Enabled", false}, {"AssertionType", "Turned On"}})}},
      {"comment",
       {{"type", "comment"}, {"text", "plain {x}"}},
       {entry("is.workflow.actions.comment", {{"WFCommentActionText", "plain {x}"}})}},
      {"an unknown type passes through with its params",
       {{"type", "com.example.act"}, {"params", {{"k", -4}, {"t", "{{v}}"}}}},
       {entry("com.example.act", {{"k", -4}, {"t", token("{{v}}")}})}},
      {"letter case matters", {{"type", "Comment"}, {"text", "x"}, {"params", 3}}, {entry("Comment")}},
      {"no type", {{"text", "x"}}, json::array()},
      {"a type that is not a text", {{"type", 1}}, json::array()},
  };
  tell(SystemTool::shortcuts, "");
  tell(SystemTool::open, "");
  // All rows go into a single shortcut, which also checks that the actions keep the order of their
  // steps.
  json steps = json::array(), expected = json::array();
  for (const auto& c : cases) {
    steps.push_back(c.step);
    for (const auto& action : c.actions) expected.push_back(action);
  }
  json result = createShortcut("Everything", steps);
  ASSERT_EQ(result["status"], "created") << result;
  // Counts the actions, not the steps.
  EXPECT_EQ(result["actions"], expected.size());
  json written = readBack(result["path"])["root"]["WFWorkflowActions"];
  // Must hold before the walk below, which indexes the written actions by the expected ones.
  ASSERT_EQ(written.size(), expected.size());
  json plain = withoutUuids(written);
  // Runs on across the rows, because the written list is flat.
  size_t at = 0;
  for (const auto& c : cases)
    for (const auto& action : c.actions) EXPECT_EQ(plain[at++], action) << c.name;
}

TEST_F(Shortcuts, TheSignedFileIsABinaryWorkflowOfThisCall) {
  tell(SystemTool::shortcuts, "");
  tell(SystemTool::open, "");
  // Three steps make four actions: open_url counts twice, so 1 + 2 + 1.
  json result = createShortcut("Morning", {{{"type", "comment"}}, {{"type", "open_url"}}, {{"type", "speak"}}});
  // Taken from the answer, since the folder's name is not known beforehand; the checks below
  // examine it.
  std::string path = result["path"];
  EXPECT_EQ(result, (json{{"status", "created"},
                          {"name", "Morning"},
                          {"path", path},
                          {"actions", 4},
                          {"imported", true},
                          {"message",
                           "Shortcut 'Morning' created and opened for import. Accept the import dialog in the "
                           "Shortcuts app."}}));

  // Written in a private folder of its own, beside the unsigned file that
  // signing removed.
  fs::path folder = fs::path(path).parent_path();
  EXPECT_EQ(fs::path(path).filename(), "vexa_shortcut_signed.shortcut");
  // The signed file must not lie directly in the common temporary folder.
  EXPECT_NE(folder, fs::temp_directory_path());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask removes the file type bits; 0700 leaves access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(folder / "vexa_shortcut_unsigned.shortcut"));
  // Exactly one signing call is expected, reading the unsigned file and writing the path that was
  // reported.
  EXPECT_EQ(calls(SystemTool::shortcuts),
            (std::vector<std::vector<std::string>>{
                {"sign", "-m", "anyone", "-i", (folder / "vexa_shortcut_unsigned.shortcut").string(), "-o", path}}));
  EXPECT_EQ(calls(SystemTool::open), std::vector<std::vector<std::string>>{{path}});

  json file = readBack(path);
  EXPECT_EQ(file["binary"], true);
  json root = file["root"];
  // Copied before the erase below, which leaves the remaining fields small enough to compare as a
  // whole.
  json actions = root["WFWorkflowActions"];
  root.erase("WFWorkflowActions");
  EXPECT_EQ(root,
            (json{{"WFWorkflowMinimumClientVersionString", "900"},
                  {"WFWorkflowMinimumClientVersion", 900},
                  {"WFWorkflowIcon", {{"WFWorkflowIconStartColor", 4282601983u}, {"WFWorkflowIconGlyphNumber", 59511}}},
                  {"WFWorkflowInputContentItemClasses", {"WFStringContentItem", "WFURLContentItem"}}}));
  std::set<std::string> uuids;
  for (const auto& action : actions) {
    std::string uuid = action["WFWorkflowActionParameters"]["UUID"];
    // 36 characters are the 32 hexadecimal digits of a UUID and its four hyphens.
    EXPECT_EQ(uuid.size(), 36u);
    // Letters have to be upper case; digits and hyphens pass.
    EXPECT_TRUE(std::none_of(uuid.begin(), uuid.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << uuid;
    uuids.insert(uuid);
  }
  // The set drops duplicates, so a size of four means that no two actions share an identifier.
  EXPECT_EQ(uuids.size(), 4u);
  fs::remove_all(folder);
}

TEST_F(Shortcuts, RawActionsKeepTheirValuesAndTheirOwnUuid) {
  tell(SystemTool::shortcuts, "");
  // Only a text directly in params is expected to become a token, and only if it holds double
  // braces: "x {{y}}" does, while the same braces inside a list stay plain. A value that already
  // is a token is not wrapped again, and a UUID given by the caller is kept.
  json actions = {
      {{"action", "com.example.a"},
       {"params",
        {{"UUID", "MINE"},
         {"n", 2.5},
         {"list", {"{{a}}", 1}},
         {"s", "no braces"},
         {"t", "x {{y}}"},
         {"tok", token("z")}}}},
      {{"action", 3}},
      "not an object",
      {{"action", "com.example.b"}, {"params", "not an object"}},
  };
  json result = createShortcutFile("Raw", actions, false);
  EXPECT_EQ(result.size(), 4u) << result;  // nothing about importing
  // The answer counts the entries passed in, which is 4. The file holds 2, because the entry with
  // a numeric action and the one that is no object are left out.
  EXPECT_EQ(result["actions"], 4);
  EXPECT_TRUE(calls(SystemTool::open).empty());
  json written = readBack(result["path"])["root"]["WFWorkflowActions"];
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], entry("com.example.a", {{"UUID", "MINE"},
                                                {"n", 2.5},
                                                {"list", {"{{a}}", 1}},
                                                {"s", "no braces"},
                                                {"t", token("x {{y}}")},
                                                {"tok", token("z")}}));
  // Params that are no object count as empty, and this action has a generated UUID, which is
  // removed before the comparison.
  EXPECT_EQ(withoutUuids({written[1]})[0], entry("com.example.b"));
  fs::remove_all(fs::path(result["path"].get<std::string>()).parent_path());
}

TEST_F(Shortcuts, FailuresAnswerTheirTexts) {
  // Signing refused: nothing opened, and the call's folder is gone.
  tell(SystemTool::shortcuts, "", "Error: invalid workflow\n", 1);
  tell(SystemTool::open, "");
  EXPECT_EQ(createShortcut("S", json::array()), (json{{"error", "signing failed: Error: invalid workflow"}}));
  auto signing = calls(SystemTool::shortcuts);
  // Needed before the index below; entry 4 of the call is the unsigned file, after sign, -m,
  // anyone and -i.
  ASSERT_EQ(signing.size(), 1u);
  EXPECT_FALSE(fs::exists(fs::path(signing[0][4]).parent_path()));
  EXPECT_TRUE(calls(SystemTool::open).empty());

  // A value no property list holds.
  EXPECT_EQ(createShortcutFile("S", {{{"action", "a"}, {"params", {{"v", nullptr}}}}}, true),
            (json{{"error", "failed to serialize plist"}}));
  // Still the one call from the refused signing above: a file that cannot be serialized must not
  // reach the signing step.
  EXPECT_EQ(calls(SystemTool::shortcuts).size(), 1u);

  // Opening refused: still created, the signed file left for the user.
  tell(SystemTool::shortcuts, "");
  tell(SystemTool::open, "", "no application handles .shortcut files", 4);
  json result = createShortcut("S", json::array());
  EXPECT_EQ(result["status"], "created");
  // An empty list of steps is no error; it makes a shortcut without actions.
  EXPECT_EQ(result["actions"], 0);
  EXPECT_EQ(result["imported"], false);
  // The program's standard error is passed on, and the message about accepting the import must be
  // absent.
  EXPECT_EQ(result["import_error"], "no application handles .shortcut files");
  EXPECT_FALSE(result.contains("message"));
  EXPECT_EQ(readBack(result["path"])["root"]["WFWorkflowActions"], json::array());
  fs::remove_all(fs::path(result["path"].get<std::string>()).parent_path());

  // Without the tool, the start failure's description ends the text.
  tools_->programs.erase(SystemTool::shortcuts);
  // Only "shortcuts" was taken away, so the failure belongs to signing, and opening is not
  // reached.
  tools_->missing = "Shortcuts are not available on Linux";
  EXPECT_EQ(createShortcut("S", json::array()),
            (json{{"error", "signing failed: Shortcuts are not available on Linux"}}));
}

TEST_F(Shortcuts, SimultaneousCreationsKeepTheirOwnFiles) {
  tell(SystemTool::shortcuts, "");
  tell(SystemTool::open, "");
  constexpr int kCreations = 8;
  // Sized before the threads start: each one writes to its own element, so no lock is needed and
  // nothing is moved in memory.
  std::vector<json> results(kCreations);
  std::vector<std::thread> threads;
  // The number is captured by value, because the loop goes on changing i while the threads run;
  // results is shared by reference.
  for (int i = 0; i < kCreations; ++i)
    threads.emplace_back([&, i] {
      results[i] =
          createShortcut("S" + std::to_string(i), json::array({{{"type", "comment"}, {"text", std::to_string(i)}}}));
    });
  // All threads must have finished before the results are read, and before the vectors they use go
  // out of scope.
  for (auto& thread : threads) thread.join();
  std::set<std::string> paths;
  for (int i = 0; i < kCreations; ++i) {
    ASSERT_EQ(results[i]["status"], "created") << results[i];
    paths.insert(results[i]["path"].get<std::string>());
    json written = readBack(results[i]["path"])["root"]["WFWorkflowActions"];
    ASSERT_EQ(written.size(), 1u);
    // The comment text carries the thread's number, so a file overwritten by another creation
    // would show a different one.
    EXPECT_EQ(written[0]["WFWorkflowActionParameters"]["WFCommentActionText"], std::to_string(i));
  }
  // Eight different paths mean that no two creations were given the same file.
  EXPECT_EQ(paths.size(), static_cast<size_t>(kCreations));
  for (const auto& path : paths) fs::remove_all(fs::path(path).parent_path());
}

}  // namespace
}  // namespace vexa::ShortcutBuilder
