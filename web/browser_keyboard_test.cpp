/*
 * Runs the keyboard and focus operations against scripted pages and checks both the JSON answer
 * and what the page itself recorded. Each browser test opens a page, sets the focus or picks a
 * selector, calls one operation, then reads field values or event logs back through mainWorld.
 * Focus and the page's window.keys, window.submits and window.clicked carry over between steps, so
 * the order inside a test matters. The key name table is tested alone, without a page.
 */
#include "web/browser_keyboard.h"

#include <gtest/gtest.h>

#include "base/test_paths.h"
#include "browser/testing/scripted_page_test.h"

namespace vexa {
namespace {

class BrowserKeyboardInChromium : public testing::ScriptedPageTest {
 protected:
  BrowserKeyboardInChromium() : ScriptedPageTest(vexa::testing::testDataDir() + "/safari_agent") {}
  // The id is pasted into a single-quoted script string, so it must hold no quote or backslash.
  void focus(const std::string& id) { mainWorld("document.getElementById('" + id + "').focus()"); }
  json value(const std::string& id) { return mainWorld("document.getElementById('" + id + "').value"); }
};

TEST(BrowserKeyboard, NamesKeysInAnyCase) {
  using Key = BrowserKeyboard::NamedKey;
  EXPECT_EQ(BrowserKeyboard::namedKey("ENTER"), (Key{"Enter", "Enter", 13}));
  EXPECT_EQ(BrowserKeyboard::namedKey("Return"), (Key{"Enter", "Enter", 13}));
  EXPECT_EQ(BrowserKeyboard::namedKey("space"), (Key{" ", "Space", 32}));
  EXPECT_EQ(BrowserKeyboard::namedKey("Down"), (Key{"ArrowDown", "ArrowDown", 40}));
  EXPECT_EQ(BrowserKeyboard::namedKey("F5"), (Key{"F5", "F5", 0})) << "unknown names keep their case";
}

TEST_F(BrowserKeyboardInChromium, TypeTextReplacesTheFocusedFieldsContent) {
  open("/keyboard.html");
  // Quotes, a backslash and a closing script tag would each break a program that pasted the text
  // in unescaped; the exact value must come back.
  const std::string text = "it's a \\ \"quoted\" </script> line";
  focus("name");
  EXPECT_EQ(BrowserKeyboard::typeText(text, "safari", std::nullopt),
            json({{"status", "typed"}, {"value", text}, {"method", "execCommand"}}));
  EXPECT_EQ(value("name"), text);
  focus("notes");
  EXPECT_EQ(BrowserKeyboard::typeText("two\nlines", "safari", std::nullopt)["method"], "execCommand");
  EXPECT_EQ(value("notes"), "two\nlines");
  // The method tells which path the page program took: the plain fields above report execCommand,
  // while this one reports react_fallback and must still end up holding the text.
  focus("guarded");
  EXPECT_EQ(BrowserKeyboard::typeText("forced", "safari", std::nullopt)["method"], "react_fallback");
  EXPECT_EQ(value("guarded"), "forced");
  focus("editor");
  EXPECT_EQ(BrowserKeyboard::typeText("new words", "safari", std::nullopt)["method"], "contenteditable");
  EXPECT_EQ(mainWorld("document.getElementById('editor').textContent"), "new words");
  // With the focus gone, this page offers nothing to type into, so an error is expected instead of
  // a typed status.
  mainWorld("document.activeElement.blur()");
  EXPECT_EQ(BrowserKeyboard::typeText("x", "safari", std::nullopt),
            json({{"error", "no active input field — click a field first"}}));
  openHtml("/search.html", "<input name='q'>");
  EXPECT_EQ(BrowserKeyboard::typeText("shoes", "safari", std::nullopt)["status"], "typed")
      << "a page's search field stands in for a focused one";
  EXPECT_EQ(mainWorld("document.querySelector('input').value"), "shoes");
}

TEST_F(BrowserKeyboardInChromium, PressKeySendsTheKeyAndEnterSubmitsTheForm) {
  open("/keyboard.html");
  focus("name");
  for (const char* name : {"ENTER", "Return", "enter"})
    EXPECT_EQ(BrowserKeyboard::pressKey(name, "safari", std::nullopt),
              json({{"status", "key_pressed"}, {"key", "Enter"}}));
  // Three presses under three spellings give three submits, so each press submits the form once.
  EXPECT_EQ(mainWorld("window.submits"), 3);
  EXPECT_EQ(mainWorld("window.keys[0]"), json({"keydown", "Enter", "Enter", 13, 13}));
  // Emptying the log drops the Enter events, so the comparison below sees just the two keys that
  // follow.
  mainWorld("window.keys = []");
  EXPECT_EQ(BrowserKeyboard::pressKey("a", "safari", std::nullopt)["key"], "a");
  EXPECT_EQ(BrowserKeyboard::pressKey("space", "safari", std::nullopt)["key"], " ");
  // Each key must give keydown, keypress and keyup in that order. "a" is not in the name table, so
  // its key code is 0, whereas "space" is sent as key " ", code "Space" and number 32.
  EXPECT_EQ(mainWorld("window.keys"), json::parse(R"([["keydown","a","a",0,0],["keypress","a","a",0,0],
      ["keyup","a","a",0,0],["keydown"," ","Space",32,32],["keypress"," ","Space",32,32],["keyup"," ","Space",32,32]])"));
  EXPECT_EQ(mainWorld("window.submits"), 3) << "only Enter submits";
}

TEST_F(BrowserKeyboardInChromium, TypeKeysTypesEachCharacterIntoTheTarget) {
  open("/keyboard.html");
  // A selector that matches nothing is an error.
  EXPECT_EQ(BrowserKeyboard::typeKeysPerCharacter("abc", std::string("#missing"), false, "safari", std::nullopt),
            json({{"error", "no target element"}}));
  EXPECT_EQ(BrowserKeyboard::typeKeysPerCharacter("abc", std::string("#notes"), false, "safari", std::nullopt),
            json({{"status", "typed"}, {"value", "abc"}, {"method", "key_events"}, {"length", 3}}));
  // The field's value alone would not prove that keys were sent; the keydown log must spell "abc"
  // as well.
  EXPECT_EQ(mainWorld("window.keys.filter(k => k[0] === 'keydown').map(k => k[1]).join('')"), "abc");
  // The text has five characters, counting the apostrophe and the single backslash, which is the
  // length expected below. With clear set, the value must equal the new text alone.
  json cleared = BrowserKeyboard::typeKeysPerCharacter("it's\\", std::string("#name"), true, "safari", std::nullopt);
  EXPECT_EQ(cleared["value"], "it's\\");
  EXPECT_EQ(cleared["length"], 5);
  mainWorld("document.activeElement.blur()");
  EXPECT_EQ(BrowserKeyboard::typeKeysPerCharacter("x", std::nullopt, false, "safari", std::nullopt),
            json({{"error", "no target element"}})) << "nothing focused, no selector";
}

// Each case gives a page's markup, the expected listing, a query and the expected selection.
// Listing and selecting are compared separately because they can disagree: a list may be reported
// as empty and still yield a selection, or be listed and yield none.
TEST_F(BrowserKeyboardInChromium, OptionListsComeFromTheFirstMatchingWidgetFamily) {
  struct Case {
    const char* name;
    std::string html;
    json listed;
    std::string query;
    json selected;
  };
  // In the first case the blank entry is left out of the listing but still takes up index 1, so
  // "Dark red" has index 2 while the count is 2. The query "DARK" finds it by part of its text, in
  // any case. In the second, the empty query picks the blank entry at index 0, though the listing
  // shows no options.
  const Case cases[] = {
      {"a listbox", "<ul role=listbox><li role=option>Red</li><li role=option> </li><li role=option>Dark red</li></ul>",
       json::parse(R"({"status":"found","count":2,"options":[{"text":"Red","index":0,"selector":"li[role=option]"},
          {"text":"Dark red","index":2,"selector":"li[role=option]"}]})"),
       "DARK", json({{"status", "selected"}, {"text", "Dark red"}, {"index", 2}})},
      {"the first family's empty entries hide a later one",
       "<ul role=listbox><li role=option></li></ul><div class=ant-select-item-option>Blue</div>",
       json({{"status", "no_options"}, {"count", 0}}), "", json({{"status", "selected"}, {"text", ""}, {"index", 0}})},
      {"data-option is listed but not chosen", "<div data-option>Green</div>",
       json::parse(R"({"status":"found","count":1,"options":[{"text":"Green","index":0,"selector":"[data-option]"}]})"),
       "green", json({{"error", "no option matching: green"}})},
      {"no list", "<p>nothing</p>", json({{"status", "no_options"}, {"count", 0}}), "it's",
       json({{"error", "no option matching: it's"}})},
  };
  int page = 0;
  for (const auto& c : cases) {
    // A new page name per case goes with a fresh click log. The listener sits on the document, so
    // it records clicks that bubble up from whichever option was hit.
    openHtml("/options" + std::to_string(++page) + ".html",
             c.html + "<script>window.clicked = []; document.addEventListener('click', "
                      "e => window.clicked.push(e.target.textContent));</script>");
    EXPECT_EQ(BrowserKeyboard::listOptions("safari", std::nullopt), c.listed) << c.name;
    EXPECT_EQ(BrowserKeyboard::selectOption(c.query, "safari", std::nullopt), c.selected) << c.name;
    // Only a successful selection has a status, and it must click exactly once, with no second
    // click from the listing call before it.
    if (c.selected.contains("status")) {
      EXPECT_EQ(mainWorld("window.clicked.length"), 1) << c.name;
    }
  }
}

TEST_F(BrowserKeyboardInChromium, DescribesTheFocusedElement) {
  open("/keyboard.html");
  // Nothing has been focused yet, so the answer is a plain focused: false with no tag or position.
  EXPECT_EQ(BrowserTabOps::focusedElement("safari", std::nullopt), json({{"status", "focus"}, {"focused", false}}));
  mainWorld("document.getElementById('name').setAttribute('placeholder', 'Your name')");
  focus("name");
  json field = BrowserTabOps::focusedElement("safari", std::nullopt);
  // The expected position is the centre of the field's box, rounded to whole pixels, and is
  // measured in the page so that it does not depend on layout or fonts.
  json box = mainWorld("(() => { const r = document.getElementById('name').getBoundingClientRect();"
                       " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  EXPECT_EQ(field, json({{"status", "focus"}, {"focused", true}, {"tag", "input"}, {"type", "text"},
                         {"focused_element", "Your name"}, {"x", box[0]}, {"y", box[1]}}));
  focus("link");
  json link = BrowserTabOps::focusedElement("safari", std::nullopt);
  EXPECT_EQ(link["type"], "button");
  EXPECT_EQ(link["focused_element"], "Open menu");
  // The description is expected to be exactly 120 characters long here.
  focus("long");
  EXPECT_EQ(BrowserTabOps::focusedElement("safari", std::nullopt)["focused_element"], std::string(120, 'L'));
}

}  // namespace
}  // namespace vexa
