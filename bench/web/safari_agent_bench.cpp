// The Safari page agent's scan, run in a headless Chromium standing in for
// Safari, against the floor of one evaluate that lists the same elements in
// the page, in the same run; then the find engine's walk over a large page.
// The agent travels with every scan (about 13 KB of script), as it does to
// Safari. Goal: the order form's scan within 30 ms.
//
//   safari_agent_bench [rounds]
// The last line is "ratio <agent scan / in-page listing>" for the order form.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ax/session_manager.h"
#include "base/json.h"
#include "bench/bench_timing.h"
#include "browser/testing/chromium_scripted_browser.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "embedding/embedding_engine.h"
#include "platform/platform.h"
#include "recording/window_recorder_test_support.h"
#include "web/find_engine.h"
#include "web/safari_page_agent.h"
#include "web/script_injector.h"

using vexa::json;
using vexa::bench::medianMs;

namespace {

// Title and body go in as raw markup, so callers pass text that is already fit for HTML. No
// whitespace is put between the tags, which keeps stray text nodes out of the node count that main
// prints.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset='utf-8'><title>" + title + "</title></head><body>" + body +
         "</body></html>";
}

// An order form of 200 interactive elements: labelled fields, selects,
// checkboxes, radios, links and buttons, in fieldsets of ten.
std::string orderForm() {
  // The element total is 2 links here, 196 from the loop and 2 buttons at the end, which makes
  // 200. Changing one part means adjusting another to keep it.
  std::string body = "<nav aria-label='Shop'><a href='/'>Home</a><a href='/cart'>Cart</a></nav><main><form action='/order'>";
  for (int i = 0; i < 196; ++i) {
    std::string k = std::to_string(i);
    // Every tenth element closes the open fieldset and starts the next. At i = 0 there is none to
    // close, at i = 10 the text is the closing tag followed by "Part 10". The last group, from
    // 190, holds six elements and is closed after the loop.
    if (i % 10 == 0) body += std::string(i ? "</fieldset>" : "") + "<fieldset><legend>Part " + k + "</legend>";
    // 196 is 39 × 5 + 1, so there are 40 text fields and 39 of each other kind. The radios all
    // share the name "r" and so form one group.
    switch (i % 5) {
      case 0: body += "<label for='f" + k + "'>Field " + k + "</label><input id='f" + k + "' name='f" + k + "'>"; break;
      case 1: body += "<select name='s" + k + "'><option>One</option><option>Two</option></select>"; break;
      case 2: body += "<label><input type='checkbox' name='c" + k + "'> Option " + k + "</label>"; break;
      case 3: body += "<input type='radio' name='r' value='choice " + k + "'>"; break;
      default: body += "<a href='/help/" + k + "'>Help " + k + "</a>"; break;
    }
  }
  return page("Order form", body + "</fieldset><button>Place order</button><button type='reset'>Clear</button></form></main>");
}

// n elements, each with one text: buttons and links between paragraphs.
std::string largePage(int n) {
  std::string body;
  for (int i = 0; i < n; ++i) {
    std::string k = std::to_string(i);
    // A quarter of the elements falls to each kind, so with n = 2000 there are 500 buttons and 500
    // links among 1000 plain texts.
    switch (i % 4) {
      case 0: body += "<button>Action " + k + "</button>"; break;
      case 1: body += "<p>Text of row " + k + "</p>"; break;
      case 2: body += "<a href='/p/" + k + "'>Link " + k + "</a>"; break;
      default: body += "<span>Note " + k + "</span>"; break;
    }
  }
  return page("Large", body);
}

// Elements without a box are dropped, except selects, which stay whatever their size. Ids are
// given after the filter and so run from 1 without gaps. The label is the first non-empty one of
// aria-label, text content and value, cut to 80 characters.
const char* const kListing =
    "JSON.stringify(Array.from(document.querySelectorAll('button, [role=\"button\"], input, textarea, select, a[href]'))"
    ".filter(e => { const r = e.getBoundingClientRect(); return r.width > 0 || r.height > 0 || e.tagName === 'SELECT'; })"
    ".map((e, i) => ({id: i + 1, tag: e.tagName, label: (e.getAttribute('aria-label') || e.textContent || e.value || '')"
    ".trim().slice(0, 80)})))";

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  auto tab = vexa::testing::prepareNewTab(*browser);
  if (!tab) {
    std::fprintf(stderr, "no tab: %s\n", tab.error().c_str());
    return 1;
  }
  auto scripted = std::make_shared<vexa::testing::ChromiumScriptedBrowser>(*browser);
  // The scan takes no tab argument while pages are loaded through tab->client, so the scripted
  // browser has to be pointed at this same tab.
  scripted->setFrontTab(tab->targetId);
  vexa::platform::install<vexa::platform::ScriptedBrowser>(scripted);
  vexa::testing::FixtureHttpServer pages;
  pages.addRoute("/form", "text/html", orderForm());
  pages.addRoute("/large", "text/html", largePage(2000));
  pages.addRoute("/walk", "text/html", largePage(5000));

  std::printf("Safari page agent in headless Chromium, median of %d rounds, milliseconds\n", rounds);
  std::printf("  scan: the agent and its scan in one run; listing: one evaluate listing the same elements\n");
  std::printf("%-28s %8s %8s %9s %9s\n", "page", "scan", "listing", "elements", "scan/list");
  double formRatio = 0;
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"order form", "/form"},
                                   {"2,000 elements", "/large"}}) {
    // Loading happens before the timers start, so neither figure includes it.
    if (!vexa::testing::loadDocument(*tab->client, pages.url(path))) {
      std::fprintf(stderr, "no load of %s\n", path.c_str());
      return 1;
    }
    // Each round overwrites the count, so the table shows that of the last scan.
    size_t count = 0;
    double scan = medianMs(rounds, [&] { count = vexa::SafariPageAgent::scan().value("count", size_t{0}); });
    double listing = medianMs(rounds, [] { (void)vexa::ScriptInjector::runSafariScript(kListing); });
    // A listing time of zero gives a ratio of 0 instead of a division by zero.
    double ratio = listing > 0 ? scan / listing : 0;
    // Picked by path, so the closing ratio line does not depend on the order of the rows.
    if (path == "/form") formRatio = ratio;
    std::printf("%-28s %8.2f %8.2f %9zu %9.2f\n", name.c_str(), scan, listing, count, ratio);
  }

  if (!vexa::testing::loadDocument(*tab->client, pages.url("/walk"))) return 1;
  // Counts elements plus text nodes; result type 1 asks XPath for a number. For 5000 rows that is
  // 5005 elements (html, head, meta, title and body included) and 5001 texts (the title's
  // included), 10006 in all.
  json nodes = tab->client->send("Runtime.evaluate", json{{"expression", "document.getElementsByTagName('*').length + "
                                                                        "document.evaluate('count(//text())', document, "
                                                                        "null, 1, null).numberValue"},
                                                          {"returnByValue", true}});
  vexa::testing::RecorderServices own;
  vexa::WindowRecorder recorder(vexa::WindowRecorder::liveEnvironment(), own.services());
  // load() is not called on this engine, so the walk is timed without a model having been loaded
  // here.
  vexa::EmbeddingEngine noModel;
  vexa::FindEngine engine(vexa::FindEngine::liveEnvironment(recorder, noModel, vexa::SessionManager::shared()));
  json found;
  // "Action 8" is the full text of one button and also the start of others, such as "Action 80"
  // and "Action 84", so the ranking has near matches to separate.
  double walk = medianMs(rounds, [&] { found = engine.findInDOM("Action 8", "com.apple.Safari"); });
  std::printf("find page walk and rank, %.0f nodes: %.2f ms (%s)\n",
              nodes["result"].value("value", 0.0), walk, found.value("status", std::string("no match")).c_str());
  std::printf("ratio %.2f\n", formRatio);
  return 0;
}
