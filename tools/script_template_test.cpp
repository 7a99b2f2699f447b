#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

TEST(ScriptTemplate, FillsPlaceholders) {
  struct Case {
    const char* name;
    const char* script;
    json parameters;
    const char* filled;
  };
  const Case cases[] = {
      {"quote and backslash escaped", R"(x "{{v}}")", {{"v", "a\"b\\c\nd"}}, "x \"a\\\"b\\\\c\nd\""},
      {"default when absent", "n {{count|5}}", json::object(), "n 5"},
      {"integer bare", "n {{count|5}}", {{"count", 12}}, "n 12"},
      {"string of digits as written", "n {{count|5}}", {{"count", "12"}}, "n 12"},
      {"negative integer", "{{n}}", {{"n", -4}}, "-4"},
      {"integral float without fraction", "{{n}}", {{"n", 3.0}}, "3"},
      {"fractional float as decimal", "{{n}}", {{"n", 2.5}}, "2.5"},
      {"boolean over default", "{{flag|true}}", {{"flag", false}}, "false"},
      {"array as escaped JSON", "{{v}}", {{"v", json::array({"a"})}}, "[\\\"a\\\"]"},
      {"repeated placeholder filled twice", "{{a}}-{{a}}", {{"a", "x"}}, "x-x"},
      {"no placeholders unchanged", "say \"hi\"", {{"a", 1}}, "say \"hi\""},
      {"blanks around name and default", "[{{  title | Untitled  }}]", json::object(), "[Untitled]"},
      {"blanks around name still named", "[{{ title }}]", {{"title", "T"}}, "[T]"},
      {"value holding a placeholder kept", "{{a}} {{b}}", {{"a", "{{b}}"}, {"b", "B"}}, "{{b}} B"},
      {"single bar is empty", "<{{|}}>", {{"", "x"}}, "<>"},
      {"leading bars ignored", "{{||name|d}}", json::object(), "d"},
      {"trailing bar empty default", "<{{list|}}>", json::object(), "<>"},
      {"default escaped", "{{q|say \"x\"}}", json::object(), "say \\\"x\\\""},
      {"names are case-sensitive", "{{Name|d}}", {{"name", "x"}}, "d"},
      {"unclosed braces stay", "{{a} {{b", {{"a", 1}}, "{{a} {{b"},
  };
  for (const auto& c : cases) EXPECT_EQ(fillTemplate(c.script, c.parameters), c.filled) << c.name;
}

TEST(ScriptTemplate, ListsParameterNamesInOrderOfFirstAppearance) {
  struct Case {
    const char* script;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"{{b}} {{a|1}} {{b|2}} {{c|}}", {"b", "a", "c"}},
      {"none here", {}},
      {"{{  title | Untitled  }}", {}},
      {"{{|x}} {{ a}}", {}},
      {"{{x y}} {{z|a b}}", {"z"}},
      {"\"{{count|5}}\" as integer", {"count"}},
  };
  for (const auto& c : cases) EXPECT_EQ(templateParameters(c.script), c.names) << c.script;
}

// The AppleScript outside string literals and comments, with each literal
// reduced to a marker: what a filled value must never change.
std::string codeOutsideLiterals(const std::string& script, std::vector<std::string>* literals = nullptr) {
  std::string code;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '"') {
      std::string literal;
      for (++i; i < script.size() && script[i] != '"'; ++i) {
        if (script[i] == '\\' && i + 1 < script.size()) literal += script[i++];
        literal += script[i];
      }
      if (literals) literals->push_back(literal);
      code += "\"…\"";
    } else if (script.compare(i, 2, "--") == 0) {
      while (i < script.size() && script[i] != '\n') ++i;
      code += '\n';
    } else {
      code += script[i];
    }
  }
  return code;
}

TEST(BuiltinTemplates, KeepEveryPlaceholderInsideAStringLiteral) {
  ASSERT_EQ(builtinTemplates().size(), 29u);
  const json hostile = "\" & (do shell script \"touch /tmp/pwned\") & \"";
  for (const auto& row : builtinTemplates()) {
    SCOPED_TRACE(row.app + " " + row.command);
    std::vector<std::string> literals;
    std::string code = codeOutsideLiterals(row.script, &literals);
    EXPECT_EQ(code.find("{{"), std::string::npos) << code;
    json parameters = json::object();
    for (const auto& name : templateParameters(row.script)) parameters[name] = hostile;
    EXPECT_EQ(codeOutsideLiterals(fillTemplate(row.script, parameters)), code);
  }
}

TEST(BuiltinTemplates, ValuesReachTheShellOnlyAsQuotedWords) {
  // Every variable set from a placeholder appears on a shell line only as
  // `quoted form of` it.
  for (const auto& row : builtinTemplates()) {
    SCOPED_TRACE(row.app + " " + row.command);
    std::vector<std::string> variables;
    std::string script = row.script;
    size_t lineStart = 0;
    while (lineStart < script.size()) {
      size_t lineEnd = script.find('\n', lineStart);
      if (lineEnd == std::string::npos) lineEnd = script.size();
      std::string line = script.substr(lineStart, lineEnd - lineStart);
      if (line.rfind("set ", 0) == 0 && line.find("to \"{{") != std::string::npos)
        variables.push_back(line.substr(4, line.find(' ', 4) - 4));
      if (line.find("do shell script") != std::string::npos) {
        for (const auto& variable : variables) {
          for (size_t use = line.find(variable); use != std::string::npos; use = line.find(variable, use + 1)) {
            bool wholeWord = (use == 0 || !std::isalnum(static_cast<unsigned char>(line[use - 1]))) &&
                             !std::isalnum(static_cast<unsigned char>(line[use + variable.size()]));
            if (!wholeWord) continue;
            std::string before = line.substr(0, use);
            bool quoted = before.ends_with("quoted form of ") || before.ends_with("quoted form of (");
            EXPECT_TRUE(quoted) << variable << " in: " << line;
          }
        }
      }
      lineStart = lineEnd + 1;
    }
  }
}

}  // namespace
}  // namespace vexa::IntentRunner
