/*
 * Tests the agent's commands in two ways. The browser tests open fixture pages, run the real agent
 * script in them and read the effects back with mainWorld(). The plain tests check host handling
 * and waiting, with a fake browser that gives a prepared answer. Element ids are the state that
 * most browser tests turn on: a scan assigns them, a form scan assigns them anew, and opening a
 * page again drops the agent that knew them.
 */
#include "web/safari_page_agent.h"

#include <gtest/gtest.h>

#include "base/test_paths.h"
#include "browser/testing/scripted_page_test.h"
#include "platform/fake/fake_scripted_browser.h"
#include "platform/platform.h"
#include "web/script_injector.h"

namespace vexa {
namespace {

class SafariAgentInChromium : public testing::ScriptedPageTest {
 protected:
  SafariAgentInChromium() : ScriptedPageTest(vexa::testing::testDataDir() + "/safari_agent") {}

  // "kind:label" of each scanned element, in order.
  static std::vector<std::string> kindsAndLabels(const json& scan) {
    // A missing kind or label shows up as "?", so a malformed element appears in the printed
    // difference instead of throwing.
    std::vector<std::string> rows;
    for (const auto& element : scan.value("elements", json::array()))
      rows.push_back(element.value("kind", "?") + ":" + element.value("label", "?"));
    return rows;
  }
  static json elementLabelled(const json& scan, const std::string& label) {
    for (const auto& element : scan.value("elements", json::array()))
      if (element.value("label", "") == label) return element;
    // An unknown label gives a JSON null, so a comparison made on one of its fields fails instead
    // of crashing the test.
    return nullptr;
  }
};

TEST_F(SafariAgentInChromium, ScanListsLabelledElementsGroupByGroup) {
  open("/scan.html");
  json scan = SafariPageAgent::scan();
  // The order is by kind, not by place in the page: five buttons, one link, six inputs, then one
  // checkbox, one radio button and one select, 15 in all.
  EXPECT_EQ(kindsAndLabels(scan),
            (std::vector<std::string>{
                "button:Save", "button:Role button", "button:go_now", "button:Send it", "button:Plain value",
                "link:Home", "input:clear", "input:picture", "input:Email address", "input:Amount",
                "input:Comments", "input:Labelled elsewhere", "checkbox:Remember me", "radio:small", "select:colour"}))
      << scan.dump();
  EXPECT_EQ(scan["count"], 15);
  EXPECT_EQ(scan["agent"], "safari");
  EXPECT_EQ(scan["version"], 1);
  EXPECT_EQ(scan["title"], "Scan fixture");
  EXPECT_EQ(scan["url"], pages_.url("/scan.html"));
  // Ids follow the order of the list. "Home" comes after five buttons and gets 6; "Email address"
  // is the third input after those six and gets 9.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(scan["elements"][i]["id"], i + 1);

  EXPECT_EQ(elementLabelled(scan, "Home"),
            json({{"id", 6}, {"kind", "link"}, {"label", "Home"}, {"href", pages_.url("/home")},
                  {"container", "nav:Main menu"}}));
  EXPECT_EQ(elementLabelled(scan, "Save")["container"], "section:section");
  // Comparing the whole object also proves which keys are absent: a plain input carries neither
  // "isTextarea" nor "checked".
  EXPECT_EQ(elementLabelled(scan, "Email address"),
            json({{"id", 9}, {"kind", "input"}, {"label", "Email address"}, {"inputType", "email"},
                  {"placeholder", "you@example.com"}, {"container", "main:main"}}));
  EXPECT_EQ(elementLabelled(scan, "Comments")["isTextarea"], true);
  EXPECT_EQ(elementLabelled(scan, "Remember me")["checked"], false);

  // Asking again must not renumber, or ids a caller already holds would point at other elements.
  EXPECT_EQ(SafariPageAgent::scan()["elements"], scan["elements"]) << "an unchanged page keeps its ids";
}

TEST_F(SafariAgentInChromium, AnEmptyPageScansToNothing) {
  // The button has neither text nor a filled label, so it is left out of the scan.
  openHtml("/nothing.html", "<title>Nothing</title><p>text only</p><button aria-label=''></button>");
  json scan = SafariPageAgent::scan();
  EXPECT_EQ(scan["elements"], json::array());
  EXPECT_EQ(scan["count"], 0);
}

TEST_F(SafariAgentInChromium, FormScanReadsVisibleFormsAndRenumbers) {
  open("/forms.html");
  // An ordinary scan runs first so that ids are already in use when the form scan hands out its
  // own.
  ASSERT_EQ(SafariPageAgent::scan()["count"], 7);
  json forms = SafariPageAgent::scanForms();
  EXPECT_EQ(forms["count"], 2) << forms.dump();
  EXPECT_EQ(forms["agent"], "safari");
  json login = forms["forms"][0];
  // Ids run through one form before the next begins: its fields (1 to 3), its submit button (4),
  // then the form itself (5). The second form carries on from there, with its button at 7 and the
  // form at 8.
  EXPECT_EQ(login["fields"],
            json::parse(R"([
    {"id":1,"label":"User","name":"user","type":"text","required":true,"value":"ann"},
    {"id":2,"label":"role","name":"role","type":"select-one","required":false,"value":"a",
     "options":[{"value":"a","text":"Admin"},{"value":"u","text":"User"}]},
    {"id":3,"label":"keep","name":"keep","type":"checkbox","required":false,"value":"on","checked":true}])"));
  EXPECT_EQ(login["submits"], json::parse(R"([{"id":4,"label":"Sign in","type":"submit"}])"));
  EXPECT_EQ(login["id"], 5);
  EXPECT_EQ(login["action"], pages_.url("/session"));
  EXPECT_EQ(login["method"], "POST");
  EXPECT_EQ(login["name"], "login");
  json search = forms["forms"][1];
  EXPECT_EQ(search["submits"], json::parse(R"([{"id":7,"label":"submit","type":"submit"}])"));
  EXPECT_EQ(search["id"], 8);
  // A form that names no action reports an empty string, and its method falls back to GET.
  EXPECT_EQ(search["action"], "");
  EXPECT_EQ(search["method"], "GET");
  EXPECT_EQ(search["name"], "search");
  // The form scan took the ids over: id 1 is now the user field, not the first button.
  EXPECT_EQ(SafariPageAgent::fill(1, "bob"), json({{"ok", true}}));
  // The value is read from the page itself, since an "ok" alone would not show which field was
  // filled.
  EXPECT_EQ(mainWorld("document.getElementById('user').value"), "bob");
}

TEST_F(SafariAgentInChromium, ClicksFindReplacedElementsAgainAndReportWhatIsGone) {
  open("/retarget.html");
  json scan = SafariPageAgent::scan();
  int64_t buy = elementLabelled(scan, "Buy now")["id"];
  EXPECT_EQ(SafariPageAgent::click(buy), json({{"ok", true}}));
  // The page function replaces the button, so the element the agent remembered under this id is
  // gone and has to be found again.
  mainWorld("rerender()");
  EXPECT_EQ(SafariPageAgent::click(buy), json({{"ok", true}, {"retargeted", true}}));
  EXPECT_EQ(SafariPageAgent::click(buy), json({{"ok", true}})) << "the found element is kept under the id";
  // Counts all three clicks so far, so the retargeted one really reached the new button.
  EXPECT_EQ(mainWorld("window.clicks"), 3);
  mainWorld("removeForGood()");
  json stale = {{"ok", false}, {"error", "stale"}, {"hint", "element id missing or unresolvable; re-scan and retry."}};
  EXPECT_EQ(SafariPageAgent::click(buy), stale);
  // An id that was never given out gets the same answer as one whose element has been removed.
  EXPECT_EQ(SafariPageAgent::click(999), stale);
  // The same page opened again is a new document without the agent. The old number is still a
  // valid id to look at, but nothing in the page can resolve it until a scan runs.
  open("/retarget.html");
  EXPECT_EQ(SafariPageAgent::click(buy), json({{"ok", false}, {"error", "no-agent"}}));
  EXPECT_EQ(SafariPageAgent::fill(buy, "x"), json({{"ok", false}, {"error", "no-agent"}}));
}

TEST_F(SafariAgentInChromium, FillsFieldsWithTheirExactTextAndRefusesTheRest) {
  open("/retarget.html");
  // The labels give each field a known name under which its id can be looked up after the scan.
  mainWorld("document.getElementById('name').setAttribute('aria-label', 'Name');"
            "document.getElementById('notes').setAttribute('aria-label', 'Notes');"
            "document.getElementById('editor').setAttribute('role', 'button');"
            "document.getElementById('editor').setAttribute('aria-label', 'Editor')");
  json ids;
  json scan = SafariPageAgent::scan();
  // Keyed by label, so two elements with the same label would overwrite each other; the size check
  // below catches that.
  for (const auto& element : scan["elements"]) ids[element.value("label", "")] = element["id"];
  ASSERT_EQ(ids.size(), 5u) << scan.dump();
  // Holds double quotes, a backslash, an apostrophe and a line break, each of which would damage
  // the command if it were pasted in unescaped.
  const std::string text = "a \"quoted\" back\\slash, it's\nsecond line";
  EXPECT_EQ(SafariPageAgent::fill(ids["Notes"], text), json({{"ok", true}}));
  EXPECT_EQ(mainWorld("document.getElementById('notes').value"), text);
  EXPECT_EQ(SafariPageAgent::fill(ids["Name"], "</script>\\\""), json({{"ok", true}}));
  EXPECT_EQ(mainWorld("document.getElementById('name').value"), "</script>\\\"");
  EXPECT_EQ(SafariPageAgent::fill(ids["Editor"], "new text"), json({{"ok", true}}));
  // The editor is not a form control, so its content is read as text and not as a value.
  EXPECT_EQ(mainWorld("document.getElementById('editor').textContent"), "new text");
  EXPECT_EQ(SafariPageAgent::fill(ids["One"], "x"), json({{"ok", false}, {"error", "not-fillable"}}))
      << "a select is chosen, not typed into";
}

TEST_F(SafariAgentInChromium, RecognisesEachGateKind) {
  struct Case {
    const char* name;
    std::string html;
    json gate;
  };
  // Builds the expected answer; a page without a gate is expected to give a plain empty object
  // instead.
  auto gate = [](const char* kind, const char* signal, const char* hint) {
    return json{{"gate", {{"kind", kind}, {"signal", signal}, {"hint", hint}}}};
  };
  const char* cloudflare = "Cloudflare is verifying the browser. Pause for human (Vexa does not solve CAPTCHAs).";
  // The title case shows that matching ignores letter case, and the robot case uses a typographic
  // apostrophe. The last two cases must not match: the word "human" in ordinary text is not
  // enough, nor is "recaptcha" in the path of a frame from another site.
  const Case cases[] = {
      {"title", "<title>Just A Moment...</title>", gate("bot_wall", "cloudflare_challenge", cloudflare)},
      {"challenge element", "<div id='cf-chl-widget'></div>", gate("bot_wall", "cloudflare_challenge", cloudflare)},
      {"recaptcha class", "<div class='g-recaptcha'></div>",
       gate("captcha", "recaptcha", "reCAPTCHA present; pause for human.")},
      {"recaptcha frame", "<iframe src='https://www.google.com/recaptcha/api2/anchor?k=x'></iframe>",
       gate("captcha", "recaptcha", "reCAPTCHA present; pause for human.")},
      {"recaptcha enterprise frame", "<iframe src='https://www.google.com/recaptcha/enterprise/anchor'></iframe>",
       gate("captcha", "recaptcha", "reCAPTCHA present; pause for human.")},
      {"hcaptcha frame", "<iframe src='https://newassets.hcaptcha.com/captcha/v1/x'></iframe>",
       gate("captcha", "hcaptcha", "hCaptcha present; pause for human.")},
      {"turnstile frame", "<iframe src='https://challenges.cloudflare.com/cdn-cgi/challenge-platform/turnstile/if'></iframe>",
       gate("captcha", "turnstile", "Cloudflare Turnstile present; pause for human.")},
      {"robot words", "<p>Please confirm: I\u2019m not a robot</p>",
       gate("captcha", "text_match", "CAPTCHA-style prompt detected in page text.")},
      {"region words", "<p>This service is not available in your country.</p>",
       gate("geo_block", "text_match", "Content appears geo-restricted.")},
      {"an ordinary page", "<title>Shop</title><p>Welcome, human resources team</p>", json::object()},
      {"a frame of another site", "<iframe src='https://example.com/recaptcha-notes'></iframe>", json::object()},
  };
  // A fresh path for each case, so every page has an address of its own.
  int page = 0;
  for (const auto& c : cases) {
    openHtml("/gate" + std::to_string(++page) + ".html", c.html);
    EXPECT_EQ(SafariPageAgent::detectGate(), c.gate) << c.name;
  }
}

TEST_F(SafariAgentInChromium, WaitsForTheFrontDocumentsHost) {
  open("/forms.html");
  // The host is given as a URL with scheme and slash; both sides go through normalizeURL, which
  // also cuts off any port in the page's address.
  json ready = SafariPageAgent::navigateAndWait("http://127.0.0.1/", 10000);
  EXPECT_EQ(ready["ready"], true) << ready.dump();
  EXPECT_EQ(ready["url"], pages_.url("/forms.html"));
  // The half second of settling after the match is part of the reported time.
  EXPECT_GE(ready["ms"].get<int64_t>(), 500);
}

TEST(SafariPageAgent, NormalizesHosts) {
  struct Case {
    const char* text;
    const char* host;
  };
  const Case cases[] = {
      {"https://www.Shop.Example:8443/cart?x=1", "shop.example"},
      {"http://mail.example.com", "mail.example.com"},
      {"WWW.Shop.Example/path", "www.shop.example"},
      {"HTTPS://www.shop.example/", "https"},
      {"shop.example", "shop.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SafariPageAgent::normalizeURL(c.text), c.host) << c.text;
}

TEST(SafariPageAgent, WaitsForAHostOrItsSubdomainsOnly) {
  struct Case {
    const char* frontURL;
    const char* state;
    bool ready;
  };
  const Case cases[] = {
      {"https://mail.shop.example/inbox", "interactive", true},
      {"https://www.shop.example/", "complete", true},
      {"https://notshop.example/", "complete", false},
      {"https://shop.example/", "loading", false},
  };
  for (const auto& c : cases) {
    auto browser = std::make_shared<platform::fake::FakeScriptedBrowser>();
    platform::ScopedBackend<platform::ScriptedBrowser> installed{browser};
    // The answer is JSON text, because the polling script returns the output of JSON.stringify.
    browser->answerValue(json({{"url", c.frontURL}, {"ready", c.state}}).dump());
    // A case that never matches uses up its whole timeout, so it gets a short one. The others
    // return on the first match, so their long limit costs nothing.
    json result = SafariPageAgent::navigateAndWait("https://www.shop.example/", c.ready ? 10000 : 400);
    EXPECT_EQ(result["ready"], c.ready) << c.frontURL;
    // The address is reported after a timeout too, which tells the caller where the browser stood
    // instead.
    EXPECT_EQ(result["url"], c.frontURL);
    if (!c.ready) {
      EXPECT_EQ(result["reason"], "timed out waiting for host=shop.example + readyState=interactive/complete");
    }
  }
  // A new fake, so that its list of runs starts empty.
  auto browser = std::make_shared<platform::fake::FakeScriptedBrowser>();
  platform::ScopedBackend<platform::ScriptedBrowser> installed{browser};
  json atOnce = SafariPageAgent::navigateAndWait("shop.example", 0);
  EXPECT_EQ(atOnce["ready"], false);
  EXPECT_EQ(atOnce["url"], "");
  EXPECT_TRUE(browser->runs().empty()) << "no poll when the time is up already";
}

}  // namespace
}  // namespace vexa
