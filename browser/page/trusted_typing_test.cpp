// Keyboard input as trusted key events: the exact events on the scripted
// endpoint, what a real page's listeners and fields get in headless Chromium,
// and the paste through the clipboard the platform has.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/chromium_page_test.h"
#include "browser/testing/scripted_session.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/platform.h"

namespace vexa {
namespace {

// The directory PageKeys serves its pages from.
const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/trusted_input";

// The input commands the endpoint received, each as its method and parameters.
std::vector<json> inputCommands(testing::FakeDevToolsServer& server) {
  // Commands outside Input and Target, such as script evaluations, are left out, so a test can
  // compare the whole list and notice an extra key event without depending on how the session
  // talks to the page otherwise.
  std::vector<json> commands;
  for (const auto& command : server.receivedCommands()) {
    std::string method = command.value("method", "");
    if (method.starts_with("Input.") || method.starts_with("Target.")) {
      // The method is placed among the parameters, so one JSON comparison covers both. A command
      // without parameters becomes an entry with the method alone.
      json entry = command.value("params", json::object());
      entry["method"] = method;
      commands.push_back(std::move(entry));
    }
  }
  return commands;
}

// Builds the event exactly as typeViaKeyEvents should send it. Text belongs to the press only, and
// without a code the event must have no code fields at all, not empty ones.
json key(const char* type, const std::string& text, std::optional<std::pair<std::string, int>> code) {
  json event = {{"method", "Input.dispatchKeyEvent"}, {"type", type}, {"key", text}};
  if (std::string(type) == "keyDown") event["text"] = event["unmodifiedText"] = text;
  if (code) {
    event["code"] = code->first;
    event["windowsVirtualKeyCode"] = event["nativeVirtualKeyCode"] = code->second;
  }
  return event;
}

std::vector<json> pair(const std::string& text, std::optional<std::pair<std::string, int>> code = std::nullopt) {
  return {key("keyDown", text, code), key("keyUp", text, code)};
}

// Puts the events of several keys into one list in the order they are sent.
std::vector<json> joined(std::vector<std::vector<json>> parts) {
  std::vector<json> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(KeyEvents, OnePairPerScalarWithTheCodesOfAUsKeyboard) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<json> events;
  };
  // A combining accent and an emoji's skin tone are scalars of their own and get their own pair,
  // although the reader sees one character. "Ab1 ?" makes ten events, and only the two for '?'
  // lack a code.
  const Case cases[] = {
      {"letters, a digit, a space and a sign", "Ab1 ?",
       joined({pair("A", {{"KeyA", 65}}), pair("b", {{"KeyB", 66}}), pair("1", {{"Digit1", 49}}),
               pair(" ", {{"Space", 32}}), pair("?")})},
      {"a precomposed accent", "\u00e9", pair("\u00e9")},
      {"a letter and a combining accent", "e\u0301", joined({pair("e", {{"KeyE", 69}}), pair("\u0301")})},
      {"an emoji of two scalars", "\U0001F44D\U0001F3FD", joined({pair("\U0001F44D"), pair("\U0001F3FD")})},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    // A new session for each row starts with no received commands, so the rows cannot mix.
    testing::ScriptedSession scripted;
    TrustedInput::typeViaKeyEvents(*scripted.client, c.text);
    EXPECT_EQ(inputCommands(scripted.server), c.events) << c.what;
  }
}

TEST(KeyEvents, TheClearingSequenceIsControlAThenBackspace) {
  testing::ScriptedSession scripted;
  TrustedInput::sendClearingKeys(*scripted.client);
  auto event = [](const char* type, const char* key, const char* code, int vk) {
    return json{{"method", "Input.dispatchKeyEvent"}, {"type", type}, {"key", key}, {"code", code},
                {"windowsVirtualKeyCode", vk}};
  };
  json chord = event("keyDown", "a", "KeyA", 65);
  // Control is set on the press of "a" alone. The comparison is exact, so a modifier that leaked
  // into the release or into Backspace would fail the test.
  chord["modifiers"] = 2;
  EXPECT_EQ(inputCommands(scripted.server),
            std::vector<json>({chord, event("keyUp", "a", "KeyA", 65), event("keyDown", "Backspace", "Backspace", 8),
                               event("keyUp", "Backspace", "Backspace", 8)}));
}

TEST(KeyEvents, PressKeyTakesTheTableOrOneCharacter) {
  // A null `text` means the press must carry neither text field. `down` is given separately
  // because keys without text use another event type.
  auto named = [](const char* down, const char* key, const char* code, int vk, int mask, const char* text) {
    json first = {{"method", "Input.dispatchKeyEvent"}, {"type", down}, {"key", key}, {"code", code},
                  {"windowsVirtualKeyCode", vk}, {"nativeVirtualKeyCode", vk}, {"modifiers", mask}};
    if (text) first["text"] = first["unmodifiedText"] = text;
    json up = {{"method", "Input.dispatchKeyEvent"}, {"type", "keyUp"}, {"key", key}, {"code", code},
               {"windowsVirtualKeyCode", vk}, {"nativeVirtualKeyCode", vk}, {"modifiers", mask}};
    return std::vector<json>{first, up};
  };
  struct Case {
    std::string name;
    bool shift;
    json result;
    std::vector<json> events;
  };
  auto pressed = [](const char* name) { return json{{"status", "pressed"}, {"key", name}, {"transport", "cdp-input"}}; };
  // The answer repeats the name as it was asked for, "Return", while the events carry "Enter".
  // "enter" misses the table by its case and is five characters long, so it is refused without
  // sending anything. Single characters are inserted as text, and Shift changes their case beyond
  // ASCII too.
  const Case cases[] = {
      {"Return", false, pressed("Return"), named("keyDown", "Enter", "Enter", 13, 0, "\r")},
      {"Tab", true, pressed("Tab"), named("rawKeyDown", "Tab", "Tab", 9, 8, nullptr)},
      {"Space", false, pressed("Space"), named("keyDown", " ", "Space", 32, 0, " ")},
      {"Esc", false, pressed("Esc"), named("rawKeyDown", "Escape", "Escape", 27, 0, nullptr)},
      {"enter", false, {{"error", "Unsupported key: enter"}}, {}},
      {"a", true, pressed("a"), {{{"method", "Input.insertText"}, {"text", "A"}}}},
      {"\u00e9", true, pressed("\u00e9"), {{{"method", "Input.insertText"}, {"text", "\u00c9"}}}},
  };
  for (const auto& c : cases) {
    testing::ScriptedSession scripted;
    EXPECT_EQ(scripted.session->input().pressKey(c.name, c.shift), c.result) << c.name;
    EXPECT_EQ(inputCommands(scripted.server), c.events) << c.name;
  }
}

TEST(Paste, SetsTheClipboardThenPressesControlV) {
  // The test keeps its own pointer to the fake, so it can look at the clipboard after the paste.
  auto clipboard = std::make_shared<platform::fake::FakeClipboard>();
  platform::ScopedBackend<platform::Clipboard> installed(clipboard);
  testing::ScriptedSession scripted;
  // Five scalars but three graphemes: a face, a thumb with its skin tone, and a flag made of two
  // regional indicators. The length in the answer has to be 3.
  std::string three = "\U0001F600\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA";
  EXPECT_EQ(scripted.session->input().paste(three), json({{"status", "pasted"}, {"length", 3}}));
  // The pasted text stays on the clipboard afterwards; nothing puts earlier contents back.
  EXPECT_EQ(clipboard->text(), three);
  auto event = [](const char* type) {
    return json{{"method", "Input.dispatchKeyEvent"}, {"type", type}, {"modifiers", 2}, {"key", "v"},
                {"code", "KeyV"}, {"keyCode", 86}, {"windowsVirtualKeyCode", 86}};
  };
  // The scripted endpoint has no real field, so this shows which keys were sent, not that text
  // arrived.
  EXPECT_EQ(inputCommands(scripted.server), std::vector<json>({event("keyDown"), event("keyUp")}));
}

TEST(Paste, WithoutAWritableClipboardNothingIsPressed) {
  // Three clipboards that cannot take the text: one without a display, one that is there but
  // refuses the write, and none at all. The first and the last must give the same message.
  auto disconnected = std::make_shared<platform::fake::FakeClipboard>();
  disconnected->disconnect();
  auto refusing = std::make_shared<platform::fake::FakeClipboard>();
  refusing->refuseWrites();
  const struct {
    const char* name;
    std::shared_ptr<platform::Clipboard> clipboard;
    const char* error;
  } cases[] = {
      {"no display", disconnected, "the desktop clipboard is not available without a display"},
      {"no clipboard at all", nullptr, "the desktop clipboard is not available without a display"},
      {"the desktop refuses", refusing, "the desktop clipboard refused the text"},
  };
  for (const auto& c : cases) {
    platform::ScopedBackend<platform::Clipboard> installed(c.clipboard);
    testing::ScriptedSession scripted;
    EXPECT_EQ(scripted.session->input().paste("x"), json({{"error", c.error}})) << c.name;
    // Pressing Control+V regardless would paste whatever the clipboard held before, so no key may
    // be sent in any of these rows.
    EXPECT_EQ(inputCommands(scripted.server), std::vector<json>()) << c.name;
  }

  // The connection is checked before the clipboard, so this error appears although the loop's
  // clipboards are no longer installed.
  CDPBridge unconnected(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  EXPECT_EQ(unconnected.input().paste("x"), json({{"error", "CDP not connected"}}));
}

TEST(BringToFront, ActivatesTheCurrentTargetOnly) {
  testing::ScriptedSession scripted;
  // The scripted session is connected but has no current target yet, which gives a different error
  // from a missing connection, and nothing may be sent.
  EXPECT_EQ(scripted.session->input().bringToFront(), json({{"error", "no current CDP target"}}));
  EXPECT_EQ(inputCommands(scripted.server), std::vector<json>());
  scripted.session->withState([](CDPBridge::State& s) { s.currentTargetId = "T1"; });
  EXPECT_EQ(scripted.session->input().bringToFront(), json({{"status", "activated"}, {"target_id", "T1"}}));
  EXPECT_EQ(inputCommands(scripted.server),
            std::vector<json>({{{"method", "Target.activateTarget"}, {"targetId", "T1"}}}));
}

class PageKeys : public testing::ChromiumPageTest {
 protected:
  PageKeys() : ChromiumPageTest(kFixtures) {}
  // The base class has to prepare the tab before a page can be loaded into it. Each test then
  // starts from a fresh keys.html with an empty record of keys.
  void SetUp() override {
    ChromiumPageTest::SetUp();
    load("/keys.html");
  }
  json page(const std::string& expression) { return mainWorld(expression); }
};

TEST_F(PageKeys, TypedKeysAreTrustedWithTheirCodes) {
  // With a selector and clear, the script focuses the field, Backspace removes the old text and
  // the five characters follow. The answer passes on the script's own report as "focus".
  json typed = session().input().typeKeys("Ab1 ?", std::string("#name"), true);
  EXPECT_EQ(typed, json({{"status", "typed"},
                         {"length", 5},
                         {"transport", "cdp-input"},
                         {"focus", {{"status", "focused"}, {"tag", "INPUT"}}}}));
  EXPECT_EQ(page("document.getElementById('name').value"), "Ab1 ?");
  // The record starts with the Backspace that cleared the field. The '?' has an empty code and
  // keyCode 0 because it is sent without a key code.
  EXPECT_EQ(page("keys.map(k => [k.trusted, k.key, k.code, k.keyCode, k.target])"), json::parse(R"([
    [true, "Backspace", "Backspace", 8, "name"], [true, "A", "KeyA", 65, "name"], [true, "b", "KeyB", 66, "name"],
    [true, "1", "Digit1", 49, "name"], [true, " ", "Space", 32, "name"], [true, "?", "", 0, "name"]])"));

  // The page's own array is emptied, so the next comparison sees the keys of the second call
  // alone.
  page("keys.length = 0");
  session().input().typeKeys("e\u0301\U0001F600", std::string("#name"), true);
  EXPECT_EQ(page("document.getElementById('name').value"), "e\u0301\U0001F600");
  EXPECT_EQ(page("keys.slice(1).map(k => [k.key, k.code])"),
            json::parse(R"([["e", "KeyE"], ["\u0301", ""], ["\ud83d\ude00", ""]])"));

  // This relies on the focus that typeKeys left in the field: the key goes to the focused element,
  // whose form it submits.
  EXPECT_EQ(session().input().pressKey("Return", false)["status"], "pressed");
  EXPECT_EQ(page("submitted"), json({"e\u0301\U0001F600"})) << "Return submits the form";
}

TEST_F(PageKeys, TypeKeysFocusesClearsOrKeepsAsAsked) {
  // `setup` runs in the page before typing; `field` is the element whose value is read afterwards,
  // which need not be the one the selector names.
  struct Case {
    const char* what;
    const char* setup;
    std::optional<std::string> selector;
    bool clear;
    const char* field;
    const char* value;
  };
  // The field starts with "old". Without clear, the caret set behind its third character puts the
  // new text there, giving "oldnew". The row with "#wrap" types into "inner", the field within the
  // matched element.
  const Case cases[] = {
      {"a selector and clear", "", "#name", true, "name", "new"},
      {"clear false keeps the text and types at the caret",
       "document.getElementById('name').setSelectionRange(3, 3)", "#name", false, "name", "oldnew"},
      {"no selector clears the focused field", "document.getElementById('name').focus()", std::nullopt, true, "name",
       "new"},
      {"a wrapper hands the focus to its field", "", "#wrap", true, "inner", "new"},
  };
  for (const auto& c : cases) {
    // Reloading restores the fields, the caret and the focus, so no row profits from the state
    // another one left.
    load("/keys.html");
    page(c.setup);
    json typed = session().input().typeKeys("new", c.selector, c.clear);
    EXPECT_EQ(typed["status"], "typed") << c.what << typed.dump();
    EXPECT_EQ(page(std::string("document.getElementById('") + c.field + "').value"), c.value) << c.what;
    // The focus report is empty exactly when no selector was given, because then no focus script
    // runs.
    EXPECT_EQ(typed["focus"].empty(), !c.selector) << c.what;
  }
}

TEST_F(PageKeys, NoKeysReachThePageWhenTheFieldCannotBeFocused) {
  // Another field has the focus on purpose. Keys sent in spite of the failure would land there and
  // show up in both the record and the value.
  page("document.getElementById('name').focus()");
  struct Case {
    std::string selector;
    std::string error;
  };
  // The first message comes from the page's script, which ran and found nothing. The second
  // selector is not valid, so the script gives no usable answer and typeKeys supplies its own
  // message.
  const Case cases[] = {
      {"#nope", "No element matching \"#nope\""},
      {"#(", "Could not focus the element matching \"#(\"; nothing was typed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session().input().typeKeys("x", c.selector, true), json({{"error", c.error}})) << c.selector;
    // Clearing counts as well: a Backspace sent before the focus was confirmed would make this 1.
    EXPECT_EQ(page("keys.length"), 0) << c.selector;
    EXPECT_EQ(page("document.getElementById('name').value"), "old") << c.selector;
  }
}

TEST_F(PageKeys, TheFillFallbackGetsPastAPageThatCancelsTypedKeys) {
  // Reads the number the last page scan wrote on the element, the form in which
  // fillViaTrustedInput expects it, or -1 when the element has none.
  auto idOf = [&](const char* element) {
    json id = page(std::string("document.getElementById('") + element + "').getAttribute('data-vexa-id')");
    return id.is_string() ? std::stoll(id.get<std::string>()) : -1;
  };
  CDPClient& client = *tab_->client;
  // First comes proof that plain key events fail on this field, or the success of the fallback
  // below would show nothing.
  page("document.getElementById('stubborn').focus()");
  TrustedInput::typeViaKeyEvents(client, "typed");
  EXPECT_EQ(page("document.getElementById('stubborn').value"), "") << "the page keeps no typed key";

  // The page stores its value composed; the read-back still matches.
  page("document.getElementById('stubborn').addEventListener('input', (e) => e.target.value = "
       "e.target.value.normalize('NFC'))");
  // The value is passed decomposed, six bytes, and the field ends up with the composed form of
  // five. The fill must still count as done, and its answer repeats the value as given.
  EXPECT_EQ(session().input().fillViaTrustedInput(client, idOf("stubborn"), "Cafe\u0301"),
            json({{"status", "filled"}, {"value", "Cafe\u0301"}, {"transport", "cdp-input-fallback"}}));
  EXPECT_EQ(page("document.getElementById('stubborn').value"), "Caf\u00e9");

  page("keys.length = 0");
  // The editor is not cleared, so the new text joins what was there. The read-back then differs
  // from "more", and the answer is a failure that shows the actual contents.
  json joinedText = session().input().fillViaTrustedInput(client, idOf("editor"), "more");
  EXPECT_EQ(joinedText["status"], "fallback_failed");
  EXPECT_EQ(page("keys.length"), 0) << "a content-editable gets no clearing keys";
  EXPECT_NE(joinedText.value("actual", "").find("start"), std::string::npos) << joinedText.dump();
  EXPECT_NE(joinedText.value("actual", "").find("more"), std::string::npos) << joinedText.dump();

  // A new document: the element numbered by the last scan is no more.
  int64_t name = idOf("name");
  ASSERT_TRUE(testing::loadDocument(client, pages_.url("/keys.html")));
  // The agent is set up again but no scan is made, so the failure comes from the unknown number
  // and not from a missing script.
  session().agentWorld().ensurePageAgent();
  EXPECT_EQ(session().input().fillViaTrustedInput(client, name, "x"), json({{"status", "fallback_failed"}, {"reason", "gone"}}));
}

// The field's first input opens a confirm, which holds the page from the
// first key on: each way of typing says what went in and what did not.
TEST_F(PageKeys, TypingADialogCutShortSaysWhatWentInAndWhatDidNot) {
  // Both are functions because the node id and the tool name exist only after the page of that row
  // has been loaded.
  struct Case {
    const char* what;
    std::function<json()> type;      // "hello" into the field
    std::function<json()> expected;  // besides what every cut-short answer has
  };
  // Finds the accessibility id of the field by way of the DOM. Ids belong to one document, so this
  // is called again after each load and its result is not kept.
  auto node = [&] {
    auto& client = *tab_->client;
    json document = client.send("DOM.getDocument", json{{"depth", 0}});
    json field = client.send("DOM.querySelector", json{{"nodeId", document["root"]["nodeId"]}, {"selector", "#draft"}});
    json partial = client.send("Accessibility.getPartialAXTree", json{{"nodeId", field["nodeId"]}, {"fetchRelatives", false}});
    return partial["nodes"][0].value("nodeId", "");
  };
  // Returns the name and label of a scanned tool whose action is "fill", or two empty strings when
  // the scan found none.
  auto fillTool = [&] {
    return session().pageScans().withState([](PageScans::State& s) {
      for (const auto& [name, tool] : s.toolMap)
        if (tool.action == "fill") return std::pair(name, tool.label);
      return std::pair(std::string(), std::string());
    });
  };
  // The rows differ in how the field is reached and in what their answers say about it. The typed
  // and untyped parts must come out the same for all of them.
  const Case cases[] = {
      {"type_keys", [&] { return session().input().typeKeys("hello", std::string("#draft"), true); },
       [] {
         return json{{"status", "partly_typed"},
                     {"transport", "cdp-input"},
                     {"focus", {{"status", "focused"}, {"tag", "INPUT"}}}};
       }},
      {"a scanned fill tool", [&] { return session().pageScans().executeTool(fillTool().first, {{"value", "hello"}}); },
       [&] { return json{{"status", "partly_filled"}, {"label", fillTool().second}}; }},
      {"a fill by accessibility node", [&] { return session().input().actOnAXNode(node(), "fill", "hello", false); },
       [&] { return json{{"status", "partly_filled"}, {"ax_node_id", node()}}; }},
  };
  for (const auto& c : cases) {
    load("/draft.html");
    // This has to come before the typing: node() asks the page, and once the dialog is open the
    // page is held.
    json expected = c.expected();
    // The wrapper adds the pending dialog and the hint to the answer of the call it runs.
    json answer = session().input().watchingDialogs(c.type);
    auto dialog = session().dialogs().pending();
    ASSERT_TRUE(dialog) << c.what << ": " << answer.dump();
    // The dialog opens while the "h" is being handled. That press was sent and counts, the next
    // was never tried, so one character is typed and "ello" remains.
    expected.update(json{{"length", 1},
                         {"typed", "h"},
                         {"not_typed", "ello"},
                         {"pending_dialog", *dialog},
                         {"hint",
                          "The call opened a native JS confirm (\"Save draft?\"), which holds the page until it is "
                          "answered. Call `web { action: \"dialog\", decision: \"accept\" | \"dismiss\", text?: "
                          "\"...\" }` to answer it."}});
    EXPECT_EQ(answer, expected) << c.what;

    // Accepting the dialog lets the page go on, and only then does the held "h" show in the field.
    EXPECT_EQ(session().dialogs().answer(true, std::nullopt).value("ok", false), true) << c.what;
    EXPECT_EQ(page("document.getElementById('draft').value"), "h") << c.what << ": the field holds what was typed";
    // The rest is taken from the answer itself, and clear is false so that the "h" stays. The
    // status "typed" shows that the confirm does not come a second time.
    EXPECT_EQ(session().input().typeKeys(answer.value("not_typed", ""), std::string("#draft"), false)["status"],
              "typed")
        << c.what;
    EXPECT_EQ(page("document.getElementById('draft').value"), "hello") << c.what << ": the rest went in after it";
  }
}

}  // namespace
}  // namespace vexa
