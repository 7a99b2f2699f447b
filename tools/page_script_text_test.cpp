/*
 * Compares the generated page scripts with their exact text, without running them in a browser.
 * Any change to spacing or wording in the builders therefore has to be made here too. The cases
 * centre on how quotes, backslashes and line breaks travel from a C++ string into a JavaScript
 * literal.
 */
#include "tools/page_script_text.h"

#include <gtest/gtest.h>


namespace vexa::tools {
namespace {

TEST(PageScriptText, ContainerExpressionAndPageContentScript) {
  struct Case {
    std::optional<std::string> selector;
    std::string expression;
  };
  // In the fourth row the selector holds a quote and a final backslash; they become \" and \\, so
  // the literal still closes at its own last quote. Carriage returns stay here as \r, unlike in
  // the field scripts.
  const Case cases[] = {
      {std::nullopt, "document.body"},
      {"", "document.body"},
      {R"(input[name="q"])", R"(document.querySelector("input[name=\"q\"]"))"},
      {R"(a[title="x\)", R"(document.querySelector("a[title=\"x\\"))"},
      {"main\n.article\r", R"(document.querySelector("main\n.article\r"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(containerExpressionJS(c.selector), c.expression) << c.expression;

  // With no container the body appears twice, once as the expression and once as the fixed
  // fallback.
  EXPECT_EQ(pageContentScript(std::nullopt),
            "(function(){\n  var el = (document.body) || document.body;\n"
            "  var text = (el && el.innerText) ? el.innerText : '';\n  var sep = String.fromCharCode(1);\n"
            "  return location.href + sep + document.title + sep + text;\n})()");
}

TEST(PageScriptText, ValueTextOfEachKind) {
  struct Case {
    json value;
    std::string text;
  };
  // A string comes back without quotes, while null takes the JSON path and becomes the text
  // "null".
  const Case cases[] = {{"it's", "it's"}, {42, "42"}, {-7, "-7"}, {2.5, "2.5"}, {true, "1"}, {false, "0"},
                        {nullptr, "null"}};
  for (const auto& c : cases) EXPECT_EQ(valueText(c.value), c.text) << c.value.dump();
}

TEST(PageScriptText, FieldScriptsCarryKeyAndValueAsJsonLiterals) {
  // The part of the script shared by all cases, with LOOKUP standing where the lookup expression
  // goes.
  const std::string body =
      "    var el = LOOKUP;\n"
      "    if (!el) return key + ':not found';\n"
      "    el.focus();\n"
      "    el.select();\n"
      "    if (!document.execCommand('insertText', false, value)) {\n"
      "        var proto = el.tagName === 'TEXTAREA' ? window.HTMLTextAreaElement.prototype : "
      "window.HTMLInputElement.prototype;\n"
      "        var setter = Object.getOwnPropertyDescriptor(proto, 'value');\n"
      "        if (setter && setter.set) setter.set.call(el, value);\n"
      "        else el.value = value;\n"
      "        el.dispatchEvent(new Event('input', {bubbles:true}));\n"
      "        el.dispatchEvent(new Event('change', {bubbles:true}));\n"
      "    }\n"
      "    return key + ':ok';\n"
      "})()";
  // Key and value are given as finished literals, quotes included, so the expected escaping is
  // spelled out by hand rather than computed by the code under test. Only the first LOOKUP is
  // replaced, and 6 is its length, so a key or value must not contain that word.
  auto expected = [&](const std::string& key, const std::string& value, const std::string& lookup) {
    std::string script = "(function(){\n    var key = " + key + ";\n    var value = " + value + ";\n" + body;
    return script.replace(script.find("LOOKUP"), 6, lookup);
  };
  const std::string byName =
      "document.querySelector('[name=\"' + CSS.escape(key) + '\"]') || "
      "document.querySelector('[id*=\"' + CSS.escape(key) + '\"]')";
  struct Case {
    const char* name;
    std::string key, value;
    FieldLookup lookup;
    std::string script;
  };
  // In the third row "a\r\nb" loses its carriage return and the line feed is written as the two
  // characters \n. In the fourth the input is already a backslash and an n, so the backslash is
  // doubled and the page sees the same two characters, not a line break.
  const Case cases[] = {
      {"plain selector", "#email", "a@b.c", FieldLookup::selector,
       expected(R"("#email")", R"("a@b.c")", "document.querySelector(key)")},
      {"quotes and backslashes", R"(say "hi" it's)", R"(C:\dir)", FieldLookup::name,
       expected(R"("say \"hi\" it's")", R"("C:\\dir")", byName)},
      {"line feeds written, carriage returns dropped", "a\r\nb", "x\ny\r", FieldLookup::name,
       expected(R"("a\nb")", R"("x\ny")", byName)},
      {"a backslash and n stays two characters", "k", "\\n", FieldLookup::selector,
       expected(R"("k")", R"("\\n")", "document.querySelector(key)")},
      {"script text stays text", "</script>", "'); alert(1); ('", FieldLookup::name,
       expected(R"("</script>")", R"("'); alert(1); ('")", byName)},
  };
  for (const auto& c : cases) EXPECT_EQ(fillFieldScript(c.key, c.value, c.lookup), c.script) << c.name;
}

TEST(PageScriptText, ProgramPushesEachFieldInOrder) {
  // No fields leave an empty text between two fixed spaces, hence the double space.
  EXPECT_EQ(fillFormProgram({}, FieldLookup::name), "(function(){ var r = [];  return JSON.stringify(r); })()");
  EXPECT_EQ(pushStatement("f()"), "r.push(f());");
  std::string a = fillFieldScript("a", "1", FieldLookup::name);
  std::string b = fillFieldScript("b", "2", FieldLookup::name);
  // The pushes are separated by one space, with none before the first or after the last.
  EXPECT_EQ(fillFormProgram({{"a", "1"}, {"b", "2"}}, FieldLookup::name),
            "(function(){ var r = []; r.push(" + a + "); r.push(" + b + "); return JSON.stringify(r); })()");
}

}  // namespace
}  // namespace vexa::tools
