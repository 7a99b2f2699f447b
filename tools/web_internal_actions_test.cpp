/*
 * Checks the web actions that reach a page through a script runner passed in by the caller:
 * reading or ranking a page's text, running a given script and filling a form. Most cases pass a
 * recorder that gives a canned answer and keeps the script, browser and address it received, so
 * the request and the shaping of the reply are both compared. The form program also runs in a real
 * Chromium page, because comparing its text cannot show that it fills anything. The navigation
 * case goes through the shared handler table instead, with a fake browser as the platform backend
 * and the shared flow recorder running.
 */
#include "tools/web_internal_actions.h"

#include <gtest/gtest.h>

#include "base/test_paths.h"
#include "base/test_support.h"
#include "browser/testing/chromium_page_test.h"
#include "platform/fake/fake_scripted_browser.h"
#include "platform/platform.h"
#include "stores/flow_recorder.h"
#include "tools/arguments.h"
#include "tools/embedding_test_support.h"
#include "tools/page_script_text.h"
#include "tools/tool_services_test_support.h"
#include "web/script_injector.h"

namespace vexa::tools {
namespace {

// A runner that remembers each run and answers what the case gives it.
struct RecordingRunner {
  // One call as the runner received it; `url` is nullopt when the action passed no address, which
  // is not the same as an empty string.
  struct Run {
    std::string script, browser;
    std::optional<std::string> url;
  };
  explicit RecordingRunner(json answer) : answer(std::move(answer)) {}
  json answer;
  std::vector<Run> runs;
  // The returned function holds a pointer to this object, so the recorder must outlive it and stay
  // in place. Runs made through several runner() calls land in the same list.
  PageScriptRunner runner() {
    return [this](const std::string& script, const std::string& browser, const std::optional<std::string>& url) {
      runs.push_back({script, browser, url});
      return answer;
    };
  }
};

TEST(WebContentInSafari, SplitsThePageAndReadsOrRanksIt) {
  std::string paragraph = "Returns are accepted within thirty days of delivery for a full refund.";
  std::string other = "Our stores open at nine in the morning and close at six in the evening.";
  std::string pageText = paragraph + "\n\n" + other;
  // The query and the first paragraph get equal vectors, which is why that paragraph scores 1.000
  // in the ranking below; the second paragraph gets a different one.
  testing::TestEmbedder embedder(
      {{"refunds", testing::axes({1})}, {paragraph, testing::axes({1})}, {other, testing::axes({0, 1})}});
  struct Case {
    const char* name;
    json arguments;
    json answer;
    json expected;  // the keys the result must hold
  };
  // The page script's reply is one string: address, title and text with the byte 1 between them,
  // so "u", "t", "one", "two" yields "one" as content and drops the rest. Take care when editing
  // these literals: a hex escape swallows the hex digits that follow it. "\x01Shop" works because
  // S is not one, but a title starting with "C" would become part of the escape.
  const Case cases[] = {
      {"no goal: the text as content", {{"container", "#main"}, {"url", "shop"}},
       {{"result", "https://shop.test/\x01Shop\x01" + pageText}},
       {{"url", "https://shop.test/"}, {"title", "Shop"}, {"source", "safari"}, {"content", pageText}}},
      {"an empty page has no content, even with a goal", {{"goal", "refunds"}},
       {{"result", "https://shop.test/\x01Shop\x01"}},
       {{"url", "https://shop.test/"}, {"title", "Shop"}, {"source", "safari"}}},
      {"a result that is no text reads as an empty page", json::object(), {{"result", 42}},
       {{"url", ""}, {"title", ""}, {"source", "safari"}}},
      {"a separator inside the text cuts it", json::object(), {{"result", "u\x01t\x01one\x01two"}},
       {{"url", "u"}, {"title", "t"}, {"source", "safari"}, {"content", "one"}}},
      {"the runner's failure", json::object(), {{"error", "Safari is not available"}},
       {{"error", "web content (safari): Safari is not available"}, {"source", "safari"}}},
  };
  for (const auto& c : cases) {
    RecordingRunner runner{c.answer};
    // Whole objects are compared, so an extra key fails too. That is how the empty page with a
    // goal proves that neither content nor a ranking is added.
    EXPECT_EQ(webContentInSafari(c.arguments, runner.runner(), embedder.engine()), c.expected) << c.name;
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].browser, "safari");
    // The expected script and address are built by helpers from the same arguments, so this pins
    // what is passed on and not the script's wording.
    EXPECT_EQ(runner.runs[0].script, pageContentScript(textArgument(c.arguments, "container"))) << c.name;
    EXPECT_EQ(runner.runs[0].url, textArgument(c.arguments, "url")) << c.name;
  }

  // A goal ranks; "search_phrase" wins over "goal", and a fractional top_k counts as absent.
  RecordingRunner runner{{{"result", "https://shop.test/\x01Shop\x01" + pageText}}};
  json ranked = webContentInSafari({{"search_phrase", "refunds"}, {"goal", "opening hours"}, {"top_k", 2.5}},
                                   runner.runner(), embedder.engine());
  EXPECT_EQ(ranked["status"], "ranked") << ranked.dump();
  EXPECT_EQ(ranked["goal"], "refunds");
  EXPECT_EQ(ranked["source"], "safari");
  ASSERT_EQ(ranked["paragraphs"].size(), 2u) << "the top 5 of two paragraphs";
  // The score is text with three decimals, not a number, and the position counts from 0.
  EXPECT_EQ(ranked["paragraphs"][0], (json{{"text", paragraph}, {"score", "1.000"}, {"position", 0}}));
}

TEST(ExecuteJavaScript, HandsTheScriptToTheRunnerUnchanged) {
  RecordingRunner runner{{{"result", 42}, {"raw", "42"}}};
  // A call without 'js' must be refused before the runner is reached. The list is therefore still
  // empty, and the two calls that follow are entries 0 and 1.
  EXPECT_EQ(executeJavaScript({{"browser", 3}}, runner.runner()), (json{{"error", "missing 'js'"}}));
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_EQ(executeJavaScript({{"js", "6*7"}}, runner.runner()), runner.answer);
  EXPECT_EQ(executeJavaScript({{"js", "1"}, {"browser", "Safari"}, {"url", "x.test"}}, runner.runner()),
            runner.answer);
  ASSERT_EQ(runner.runs.size(), 2u);
  // Without a browser argument the runner is given "auto"; a given name keeps its case, "Safari"
  // and not "safari".
  EXPECT_EQ(runner.runs[0].browser, "auto");
  EXPECT_EQ(runner.runs[0].url, std::nullopt);
  EXPECT_EQ(runner.runs[1].browser, "Safari");
  EXPECT_EQ(runner.runs[1].url, "x.test");
}

TEST(FillForm, FieldsAreTakenFromTheSelectorOrTheFieldsObjectOrText) {
  const std::string missing = "missing or invalid 'fields' — expected object, or pass 'selector' + 'value'";
  struct Case {
    const char* name;
    json arguments;
    json fields;  // the keys answered, or null for the error
    std::string program;
  };
  // Values reach the program as text: 42 becomes "42", true becomes "1", and a selector without a
  // value fills an empty string. The JSON text that lists b before a is answered as a, b, because
  // the JSON object keeps its keys sorted.
  const Case cases[] = {
      {"selector with a number", {{"selector", "#q"}, {"value", 42}}, {"#q"},
       fillFormProgram({{"#q", "42"}}, FieldLookup::selector)},
      {"selector without a value", {{"selector", "#q"}}, {"#q"}, fillFormProgram({{"#q", ""}}, FieldLookup::selector)},
      {"an empty selector leaves the fields", {{"selector", ""}, {"fields", {{"a", true}}}}, {"a"},
       fillFormProgram({{"a", "1"}}, FieldLookup::name)},
      {"fields as a JSON text", {{"fields", R"({"b": "x", "a": 2})"}}, {"a", "b"},
       fillFormProgram({{"a", "2"}, {"b", "x"}}, FieldLookup::name)},
      {"no fields at all", json::object(), nullptr, ""},
      {"a JSON text of an array", {{"fields", R"(["a", "b"])"}}, nullptr, ""},
      {"a text that is no JSON", {{"fields", "name=x"}}, nullptr, ""},
      {"an empty object fills nothing", {{"fields", json::object()}}, json::array(),
       "(function(){ var r = [];  return JSON.stringify(r); })()"},
  };
  for (const auto& c : cases) {
    RecordingRunner runner{{{"result", json::array()}, {"raw", "[]"}}};
    json result = fillForm(c.arguments, runner.runner());
    // Null marks the cases that must be refused without a run. The empty object is not one of
    // them: it expects an empty array, and a program that fills nothing is still run.
    if (c.fields.is_null()) {
      EXPECT_EQ(result, (json{{"error", missing}})) << c.name;
      EXPECT_TRUE(runner.runs.empty()) << c.name;
      continue;
    }
    // The runner's whole answer is nested under "result", so the page's own list sits one level
    // deeper, at result.result.
    EXPECT_EQ(result, (json{{"status", "filled"}, {"fields", c.fields}, {"result", runner.answer}})) << c.name;
    ASSERT_EQ(runner.runs.size(), 1u) << c.name;
    EXPECT_EQ(runner.runs[0].script, c.program) << c.name;
    EXPECT_EQ(runner.runs[0].browser, "auto");
  }
}

TEST(FillForm, TheRunnersFailureIsReported) {
  struct Case {
    // Held as JSON because a failure need not be text: a string is appended without its quotes,
    // and the number 7 as "7".
    json error;
    std::string message;
  };
  const Case cases[] = {{"Safari is not available on Linux", "fill_form JS failed: Safari is not available on Linux"},
                        {7, "fill_form JS failed: 7"}};
  for (const auto& c : cases) {
    RecordingRunner runner{{{"error", c.error}}};
    EXPECT_EQ(fillForm({{"fields", {{"a", "b"}}}, {"browser", "safari"}, {"url", "form"}}, runner.runner()),
              (json{{"error", c.message}}));
    // at() throws if nothing was run, which fails the test instead of reading past the end of an
    // empty vector.
    EXPECT_EQ(runner.runs.at(0).browser, "safari");
    EXPECT_EQ(runner.runs.at(0).url, "form");
  }
}

// fill_form's program run in a real page, the way the script runner hands
// back a script's JSON text: parsed under "result", as written under "raw".
class FillFormInChromium : public vexa::testing::ChromiumPageTest {
 protected:
  FillFormInChromium() : ChromiumPageTest(vexa::testing::testDataDir() + "/fill_form") {}
  void SetUp() override {
    ChromiumPageTest::SetUp();
    // The form is loaded anew for each test, so values typed by one are not there for the next.
    ASSERT_TRUE(vexa::testing::loadDocument(*tab_->client, pages_.url("/form.html")));
  }
  // The browser and address are ignored, since the script runs in the tab that SetUp has already
  // loaded.
  PageScriptRunner inPage() {
    return [this](const std::string& script, const std::string&, const std::optional<std::string>&) -> json {
      json value = mainWorld(script);
      // The fill program ends in JSON.stringify, so a value that is not a string means it gave no
      // answer. It is turned into an "error", the key by which fillForm recognises a failed run.
      if (!value.is_string()) return {{"error", "no result"}};
      return {{"result", json::parse(value.get<std::string>())}, {"raw", value}};
    };
  }
  // jsLiteral turns the selector into a quoted script string; selectors used here contain quotes
  // of their own, such as [name='say "hi"'], and would otherwise end the string early.
  std::string valueOf(const std::string& selector) {
    return mainWorld("document.querySelector(" + jsLiteral(selector) + ").value").get<std::string>();
  }
};

TEST_F(FillFormInChromium, FieldsByNameFilledAndAnsweredInOrder) {
  // The values hold quotes, a backslash and a line break, which would end or change a script
  // string if they were pasted in unescaped. One name holds double quotes for the same reason, and
  // one matches no field.
  json result = fillForm({{"fields",
                           {{"q", "it's \"quoted\" \\ here"},
                            {R"(say "hi")", "second"},
                            {"email", "me@example.test"},
                            {"notes", "line one\r\nline two"},
                            {"missing", "nothing"}}}},
                         inPage());
  // The status is "filled" although one of the five names is not found; how each field fared is
  // told by the inner list.
  EXPECT_EQ(result["status"], "filled") << result.dump();
  // The object's keys in their order, each with its answer.
  EXPECT_EQ(result["fields"], (json{"email", "missing", "notes", "q", R"(say "hi")"}));
  // A miss does not stop the batch: "missing" comes second in key order, and the three fields
  // after it are still filled.
  EXPECT_EQ(result["result"]["result"],
            (json{"email:ok", "missing:not found", "notes:ok", "q:ok", R"(say "hi":ok)"}))
      << "a field name with a double quote fills and leaves the batch whole";
  EXPECT_EQ(valueOf("[name=q]"), "it's \"quoted\" \\ here");
  EXPECT_EQ(valueOf(R"([name='say "hi"'])"), "second");
  EXPECT_EQ(valueOf("#user-email-field"), "me@example.test") << "matched by a part of its id";
  EXPECT_EQ(valueOf("[name=notes]"), "line one\nline two") << "the carriage return dropped";
  // The count is read from a data attribute of the field, and those are strings, hence "1" and not
  // 1.
  EXPECT_EQ(mainWorld("document.querySelector('[name=q]').dataset.inputs"), "1") << "typed as one input";
}

TEST_F(FillFormInChromium, SelectorModeFillsTheTextOfANumber) {
  json result = fillForm({{"selector", R"(input[name="typed"])"}, {"value", 42}}, inPage());
  EXPECT_EQ(result["result"]["result"], json::array({R"(input[name="typed"]:ok)"})) << result.dump();
  EXPECT_EQ(valueOf("[name=typed]"), "42");
  // A selector that matches nothing is not an error of the call; the miss is reported inside the
  // list.
  result = fillForm({{"selector", "#absent"}, {"value", "x"}}, inPage());
  EXPECT_EQ(result["result"]["result"], json::array({"#absent:not found"}));
  // Runs the empty program that the table above compares only as text, which shows that it is
  // valid script and gives an empty list.
  EXPECT_EQ(fillForm({{"fields", json::object()}}, inPage())["result"]["result"], json::array());
}

}  // namespace
}  // namespace vexa::tools

namespace vexa::tools {
namespace {

// With no automation Chrome running, "web_navigate" drives the user's own
// Chrome by a page script; a run that failed is answered as such and leaves
// no step in the flow being recorded.
TEST(WebNavigate, TheUserChromeIsNavigatedByScriptAndOnlyARunThatWorkedIsRecorded) {
  // Locals are destroyed in reverse order, so the temporary home outlasts the installed backend
  // and the session.
  vexa::testing::ScopedTempHome home;
  auto browser = std::make_shared<platform::fake::FakeScriptedBrowser>();
  // The same fake is installed as the backend and kept in `browser`, through which the test sets
  // the next answer and reads the runs.
  platform::ScopedBackend<platform::ScriptedBrowser> installed{browser};
  RouterSession session;
  DispatchContext context{nullptr, session};
  const Handler* navigate = sharedHandlers().find("web_navigate");
  ASSERT_NE(navigate, nullptr);
  const std::string path = R"(https://a.example/?q="x")";
  auto call = [&](const json& arguments) { return (*navigate)(Call{"web_navigate", arguments, context}); };

  // Recording has to be on before the failing call; otherwise the single step found at the end
  // would say nothing about that call.
  sharedFlowRecorder().beginRecording("__dry_run__");
  browser->answerFailure({platform::ScriptFailure::Kind::noWindow, "", std::nullopt});
  // The missing window is reported in Chrome's wording even though the arguments name "edge".
  EXPECT_EQ(call({{"path", path}, {"browser", "edge"}}), json({{"error", "no Chrome windows"}}));
  browser->answerValue("ok");
  EXPECT_EQ(call({{"path", path}}), json({{"status", "navigated"}, {"path", path}}));
  // The failed call reached the browser as well, so the one that worked is entry 1.
  ASSERT_EQ(browser->runs().size(), 2u);
  EXPECT_EQ(browser->runs()[1].browser, platform::ScriptedBrowserKind::chrome);
  // The quotes inside the address are escaped for the script string. The closing 'ok' makes the
  // script's value a fixed word; the assignment alone would yield the address.
  EXPECT_EQ(browser->runs()[1].script, R"(location.href = "https://a.example/?q=\"x\""; 'ok')");

  json flow = sharedFlowRecorder().endRecording();
  ASSERT_EQ(flow["steps"].size(), 1u) << flow.dump();
  EXPECT_EQ(flow["steps"][0]["tool"], "web_navigate");
  // The step keeps the address as it was passed in, not the escaped form used inside the script.
  EXPECT_EQ(flow["steps"][0]["page_url"], path);
}

}  // namespace
}  // namespace vexa::tools
