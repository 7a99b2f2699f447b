/*
 * Checks how a template with {{name|default}} placeholders becomes an argument vector.
 * commandLineArgv is expected to split the line into words itself and fill values inside them,
 * while shellArgv leaves the parsing to /bin/sh and hands the values over as positional arguments.
 * Either way the blanks and quotes of a value must not split or end a word. The last test joins
 * the pieces: names found by templateParameters are filled in and passed to the builder for the
 * row's language.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

using Argv = std::vector<std::string>;

TEST(CommandLineTemplate, FillsEachPlaceholderInsideItsWord) {
  struct Case {
    const char* name;
    const char* line;
    json parameters;
    Argv argv;
  };
  // Splitting comes before filling, so a value such as a "b' c stays one argument. A bare word
  // that fills to nothing is dropped, while quotes keep it: '{{body|}}' gives an explicit "".
  // Filled text is not scanned again, so a value of {{b}} stays as it is although b is given.
  const Case cases[] = {
      {"a value with blanks and quotes stays one argument", "echo {{v}}", {{"v", "a \"b' c"}}, {"echo", "a \"b' c"}},
      {"default when absent", "ping -c {{count|5}}", json::object(), {"ping", "-c", "5"}},
      {"integer bare", "n {{count|5}}", {{"count", 12}}, {"n", "12"}},
      {"negative integer", "n {{n}}", {{"n", -4}}, {"n", "-4"}},
      {"integral float without fraction", "n {{n}}", {{"n", 3.0}}, {"n", "3"}},
      {"fractional float as decimal", "n {{n}}", {{"n", 2.5}}, {"n", "2.5"}},
      {"boolean over default", "n {{flag|true}}", {{"flag", false}}, {"n", "false"}},
      {"array as JSON", "n {{v}}", {{"v", json::array({"a"})}}, {"n", "[\"a\"]"}},
      {"inside a word with text around it", "pactl set {{p|50}}%", json::object(), {"pactl", "set", "50%"}},
      {"two in one word", "n {{a}}-{{a}}", {{"a", "x"}}, {"n", "x-x"}},
      {"a word that is only an empty placeholder is left out", "notify {{title}} {{body|}}", {{"title", "T"}},
       {"notify", "T"}},
      {"unless quoted", "notify {{title}} '{{body|}}'", {{"title", "T"}}, {"notify", "T", ""}},
      {"single quotes keep everything", "a 'b \\ \"c\" {{v}}'", {{"v", "x y"}}, {"a", "b \\ \"c\" x y"}},
      {"double quotes take \\\" and \\\\", R"(a "b \" \\ \n")", json::object(), {"a", "b \" \\ \\n"}},
      {"a backslash outside quotes", R"(a b\ c)", json::object(), {"a", "b c"}},
      {"blanks around name and default", "t [{{  title | Untitled  }}]", json::object(), {"t", "[Untitled]"}},
      {"a value holding a placeholder is kept", "t {{a}} {{b}}", {{"a", "{{b}}"}, {"b", "B"}}, {"t", "{{b}}", "B"}},
      {"a default with blanks stays in its word", "t {{msg|hello world}}", json::object(), {"t", "hello world"}},
      {"leading bars ignored", "t {{||name|d}}", json::object(), {"t", "d"}},
      {"names are case-sensitive", "t {{Name|d}}", {{"name", "x"}}, {"t", "d"}},
      {"unclosed braces are text", "t {{a} {{b", {{"a", 1}}, {"t", "{{a}", "{{b"}},
      {"lines and tabs separate words", "a\tb\nc", json::object(), {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    auto argv = commandLineArgv(c.line, c.parameters);
    // Ends the test here on failure, before the next line dereferences a result that holds an
    // error.
    ASSERT_TRUE(argv) << c.name << ": " << argv.error();
    EXPECT_EQ(*argv, c.argv) << c.name;
  }
  EXPECT_EQ(commandLineArgv("echo 'open", json::object()).error(), "a single quote is not closed");
  EXPECT_EQ(commandLineArgv("echo \"open", json::object()).error(), "a double quote is not closed");
  // The program word is a bare placeholder with an empty default, so it is dropped and no first
  // word remains.
  EXPECT_EQ(commandLineArgv("{{program|}}", json::object()).error(), "it names no program");
}

// Each distinct placeholder is one positional parameter, referred to in the
// form its quoting needs; the values travel as arguments.
TEST(ShellTemplate, TurnsPlaceholdersIntoPositionalParameters) {
  struct Case {
    const char* name;
    const char* script;
    json parameters;
    // The script after rewriting, with numbered parameters where the placeholders stood.
    std::string text;
    // The values behind those numbers: the first one is ${1}.
    Argv values;
  };
  // A bare placeholder brings its own double quotes, so "x y" is not split by the shell. Inside
  // double quotes the plain ${1} is enough. Single quotes expand nothing, so they are closed,
  // "${1}" is put between, and they are opened again. A name without value or default still passes
  // an empty argument, which keeps the numbering whole.
  const Case cases[] = {
      {"unquoted", "echo {{a}}", {{"a", "x y"}}, "echo \"${1}\"", {"x y"}},
      {"in double quotes", "echo \"<{{a}}>\"", {{"a", 1}}, "echo \"<${1}>\"", {"1"}},
      {"in single quotes", "echo '<{{a}}>'", json::object(), "echo '<'\"${1}\"'>'", {""}},
      {"a repeated name is one parameter", "{{b|2}} {{a}} {{b}}", {{"a", "A"}},
       "\"${1}\" \"${2}\" \"${1}\"", {"2", "A"}},
      {"an escaped quote opens nothing", "echo \\' {{a}}", {{"a", "x"}}, "echo \\' \"${1}\"", {"x"}},
      {"a comment's apostrophe opens nothing", "# it's\necho {{a}}", {{"a", "x"}}, "# it's\necho \"${1}\"", {"x"}},
      {"an empty placeholder is nothing", "echo {{|}}.", json::object(), "echo .", {}},
  };
  for (const auto& c : cases) {
    // With sh -c the first word after the script becomes $0, so a fixed name fills that place and
    // the values start at $1.
    Argv expected{"/bin/sh", "-c", c.text, "vexa-quick-command"};
    expected.insert(expected.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(shellArgv(c.script, c.parameters), expected) << c.name;
  }
}

TEST(ScriptTemplate, ListsParameterNamesInOrderOfFirstAppearance) {
  struct Case {
    const char* script;
    std::vector<std::string> names;
  };
  // Listing is stricter than filling: a name with blanks around or inside it is not listed,
  // although commandLineArgv accepts blanks around a name. Blanks in a default do no harm, as
  // {{z|a b}} shows.
  const Case cases[] = {
      {"{{b}} {{a|1}} {{b|2}} {{c|}}", {"b", "a", "c"}},
      {"none here", {}},
      {"{{  title | Untitled  }}", {}},
      {"{{|x}} {{ a}}", {}},
      {"{{x y}} {{z|a b}}", {"z"}},
      {"ping -c {{count|5}}", {"count"}},
  };
  for (const auto& c : cases) EXPECT_EQ(templateParameters(c.script), c.names) << c.script;
}

// Every built-in row reads as its language says, and names only parameters
// that the run fills.
TEST(BuiltinTemplates, AreCommandLinesOrShellScriptsOfTheirOwnParameters) {
  for (const auto& row : builtinTemplates()) {
    // Names the row in a failure message, since the assertions below print no row.
    SCOPED_TRACE(row.app + " " + row.command);
    json parameters = json::object();
    for (const auto& name : templateParameters(row.script)) parameters[name] = "v";
    if (row.language == TemplateLanguage::command) {
      auto argv = commandLineArgv(row.script, parameters);
      ASSERT_TRUE(argv) << argv.error();
      // Looks at the program word alone; later arguments are not checked for braces.
      EXPECT_EQ((*argv)[0].find('{'), std::string::npos);
    } else {
      ASSERT_EQ(row.language, TemplateLanguage::shell);
      // Index 2 is the script text, behind "/bin/sh" and "-c".
      EXPECT_EQ(shellArgv(row.script, parameters)[2].find("{{"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vexa::IntentRunner
