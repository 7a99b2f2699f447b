// The page agent's scan in one headless Chromium, through the agent's own
// world as the page operations call it, beside two baselines on the same
// page in the same run: one evaluate that only lists the interactive
// elements, and the full accessibility tree that snapshot tools build on.
//
//   page_agent_scan_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/document_load.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scenario_page.h"
#include "bench/bench_timing.h"

using vexa::bench::median;
using vexa::bench::medianMs;

using Clock = std::chrono::steady_clock;
using vexa::json;

namespace {

using vexa::testing::htmlPage;
using vexa::testing::scenarioPage;

// n elements, a quarter each of links, buttons, inputs and plain text, in sections of 20.
std::string generatedPage(int n) {
  // A new section starts at every twentieth element and closes the one before, except at index 0,
  // where none is open; the last is closed in the return. 1000 elements give 50 sections, "Part 0"
  // to "Part 49", and 250 elements of each kind.
  std::string body;
  for (int i = 0; i < n; ++i) {
    if (i % 20 == 0) body += (i ? "</section>" : "") + std::string("<section><h2>Part ") + std::to_string(i / 20) + "</h2>";
    std::string k = std::to_string(i);
    switch (i % 4) {
      case 0: body += "<a href='/p/" + k + "'>Link " + k + "</a>"; break;
      case 1: body += "<button>Action " + k + "</button>"; break;
      case 2: body += "<input name='f" + k + "' placeholder='Field " + k + "'>"; break;
      // Plain text is a span inside a div, so the page has more DOM nodes than n, and a quarter of
      // its elements offer nothing to interact with.
      default: body += "<div class='note'><span>Text " + k + "</span></div>"; break;
    }
  }
  return htmlPage("Generated " + std::to_string(n), body + "</section>");
}

// Cards of the same structure that differ only in their number, while all 50 buttons share one
// label. The images have a size but no source, so they take up space without causing requests.
std::string productGridPage() {
  std::string body = "<ul class='grid'>";
  for (int i = 1; i <= 50; ++i) {
    std::string k = std::to_string(i);
    body += "<li class='card' style='height:200px'><a href='/product/item-" + k + "'><img alt='Product " + k +
            "' width='80' height='80'></a><h3>Product " + k + "</h3><span class='price'>$" + k +
            ".99</span><button>Add to cart</button></li>";
  }
  return htmlPage("Products", body + "</ul>");
}

// Every row ends in a link with the same text, "View"; only its address and the cells beside it
// tell the rows apart.
std::string tablePage() {
  std::string body = "<table><thead><tr><th>Id</th><th>Customer</th><th>Status</th><th></th></tr></thead><tbody>";
  for (int i = 1; i <= 200; ++i) {
    std::string k = std::to_string(i);
    body += "<tr><td>" + k + "</td><td>Customer " + k + "</td><td>Open</td><td><a href='/order/" + k +
            "'>View</a></td></tr>";
  }
  return htmlPage("Table", body + "</tbody></table>");
}

// A single expression, so one evaluate can return the list by value. Visible here means a box with
// some width and height, so elements below the fold count too. Text falls back to the value for
// inputs and is cut at 80 characters.
const char* const kListing =
    "(() => Array.from(document.querySelectorAll('a[href], button, input, select, textarea, [role], [tabindex]'))"
    ".filter(e => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; })"
    ".map(e => ({tag: e.tagName, text: (e.innerText || e.value || '').slice(0, 80)})))()";

}  // namespace

// All pages load one after another in the same tab, and every measurement of a page finishes
// before the next page replaces it, so the columns of a row describe the same document.
int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  vexa::testing::FixtureHttpServer pages;
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"scenario (order form, 200 links, 100-row table)", scenarioPage()},
      {"generated, 1k elements", generatedPage(1000)},
      {"generated, 5k elements", generatedPage(5000)},
      {"generated, 10k elements", generatedPage(10000)},
      {"50 identical product cards", productGridPage()},
      {"200-row table", tablePage()},
  };
  auto tab = vexa::testing::prepareNewTab(*browser);
  if (!tab) {
    std::fprintf(stderr, "no tab: %s\n", tab.error().c_str());
    return 1;
  }
  auto& client = *tab->client;
  // A fixed viewport gives the pages the same layout width and visible area in each run.
  client.send("Emulation.setDeviceMetricsOverride",
              json{{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});

  std::string tabURL;
  // Looks up the tab's own WebSocket address by its target id, for the separate accessibility
  // connection opened below. It stays empty if the tab is not listed.
  for (const auto& target : vexa::CDPClient::fetchTargets(browser->port()))
    if (target.value("id", "") == tab->targetId) tabURL = target.value("webSocketDebuggerUrl", "");

  std::printf("Page agent scan, median of %d rounds each, milliseconds\n", rounds);
  std::printf("  scan: the record by value through the agent's world, as the page operations call it\n");
  std::printf("  in-page: the scan's own time; as text: the same record returned as one JSON string\n");
  std::printf("  listing: one evaluate that lists the visible interactive elements; AX tree: Accessibility.getFullAXTree\n");
  std::printf("%-48s %7s %8s %8s %8s %9s %8s %8s %9s %9s\n", "page", "scan", "in-page", "as text", "listing",
              "AX tree", "elements", "AX nodes", "scan/list", "text/list");
  for (size_t i = 0; i < bodies.size(); ++i) {
    std::string path = "/p" + std::to_string(i);
    pages.addRoute(path, "text/html", bodies[i].second);
    // A page that does not load loses its row; the remaining pages are still measured.
    if (!vexa::testing::loadDocument(client, pages.url(path))) {
      std::fprintf(stderr, "no load of %s\n", bodies[i].first.c_str());
      continue;
    }
    // Loading a document discards the previous page's script objects, so the agent has to be put
    // in place again for each page. Doing it before the timing keeps that cost out of the scan
    // figures.
    tab->session->agentWorld().ensurePageAgent();
    size_t elementCount = 0;
    // Covers the whole call: the scan, the transfer of the record and its unpacking here. The
    // element count is that of the last round.
    double scan = medianMs(rounds, [&] {
      json reply = tab->session->agentWorld().callFunction(client, "function() { return window.__vexaCDP.scan(); }");
      auto record = vexa::resultObject(reply);
      elementCount = record ? (*record)["elements"].size() : 0;
    });
    double asText = medianMs(rounds, [&] {
      json reply = tab->session->agentWorld().callFunction(
          client, "function() { return JSON.stringify(window.__vexaCDP.scan()); }");
      // Parsed inside the timed block, so that this variant also ends with usable JSON and not
      // just a string.
      [[maybe_unused]] json parsed = vexa::json::parse(reply["result"].value("value", "{}"));
    });
    std::vector<double> own;
    for (int r = 0; r < rounds; ++r) {
      // Timed by the page's own clock, and only the elapsed number is returned, so neither the
      // transfer of the record nor the round trip is included.
      json reply = tab->session->agentWorld().callFunction(
          client, "function() { const t = performance.now(); window.__vexaCDP.scan(); return performance.now() - t; }");
      own.push_back(reply["result"].value("value", 0.0));
    }
    double inPage = median(own);
    double listing = medianMs(rounds, [&] {
      client.send("Runtime.evaluate", json{{"expression", kListing}, {"returnByValue", true}});
    });
    // Its own connection: a tree over the client's message cap closes the connection that asked.
    size_t axNodes = 0;
    double axTree = 0;
    vexa::CDPClient axClient;
    if (axClient.connect(tabURL)) {
      // A third of the rounds but never fewer than three: 15 rounds give 5, and 6 give 3.
      axTree = medianMs(std::max(3, rounds / 3), [&] {
        json reply = axClient.send("Accessibility.getFullAXTree", json::object(), std::chrono::seconds(120));
        // A reply without nodes counts as zero, which also adds the remark at the end of the row.
        axNodes = reply.contains("nodes") ? reply["nodes"].size() : 0;
      });
      axClient.disconnect();
    }
    // The last two columns divide by the listing time, so a scan of 12 ms beside a listing of 4 ms
    // shows 3.00; a zero listing time shows 0.00.
    std::printf("%-48s %7.1f %8.1f %8.1f %8.1f %9.1f %8zu %8zu %9.2f %9.2f%s\n", bodies[i].first.c_str(), scan,
                inPage, asText, listing, axTree, elementCount, axNodes, listing > 0 ? scan / listing : 0.0,
                listing > 0 ? asText / listing : 0.0, axNodes ? "" : "  (AX tree over the 10 MiB message cap)");
  }
  return 0;
}
