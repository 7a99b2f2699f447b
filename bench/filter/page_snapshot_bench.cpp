// The page snapshot's own work beside what Chromium spends handing the same
// page over, in one run on one headless Chromium:
//  1. SnapshotFusion::parse of a page of about 100,000 DOM nodes beside the
//     "DOMSnapshot.captureSnapshot" that fetched it;
//  2. AXContainerBuilder::buildLines and buildContainers (no embeddings) on
//     an accessibility tree of about 50,000 nodes beside the
//     "Accessibility.getFullAXTree" that fetched it.
//
// The pages are larger than the 10 MiB a message of the system's DevTools
// client may hold, so the bench fetches them over a WebSocket of its own and
// times Chromium's answer and our JSON read apart.
//
//   page_snapshot_bench [dom rows] [tree rows] [rounds]
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "filter/ax_container_builder.h"
#include "filter/snapshot_fusion.h"

using Clock = std::chrono::steady_clock;
using vexa::json;

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// One DevTools connection without a message cap; blocking, one command at a time.
class RawDevTools {
 public:
  explicit RawDevTools(const std::string& url) {
    // ws://127.0.0.1:<port>/devtools/page/<id>
    std::string rest = url.substr(url.find("//") + 2);
    std::string host = rest.substr(0, rest.find('/'));
    std::string port = host.substr(host.find(':') + 1);
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(socket_.next_layer(), resolver.resolve("127.0.0.1", port));
    // Beast's own limit for an incoming message is 16 MiB, which a snapshot reply can pass; this
    // raises it to 2 GiB.
    socket_.read_message_max(size_t{1} << 31);
    socket_.handshake(host, rest.substr(rest.find('/')));
  }

  // The reply's text, events skipped.
  std::string call(const std::string& method, const json& params = json::object()) {
    int id = ++nextId_;
    socket_.write(asio::buffer(json{{"id", id}, {"method", method}, {"params", params}}.dump()));
    for (;;) {
      // A new buffer for each message, because read appends and a reused one would still hold the
      // events before the reply.
      boost::beast::flat_buffer buffer;
      socket_.read(buffer);
      std::string text = boost::beast::buffers_to_string(buffer.data());
      // Searches the raw text, so the time of a call holds no JSON parsing. The comma or brace
      // after the number keeps id 1 from matching 12. This relies on Chromium writing its JSON
      // without spaces.
      if (text.find("\"id\":" + std::to_string(id) + ",") != std::string::npos ||
          text.find("\"id\":" + std::to_string(id) + "}") != std::string::npos)
        return text;
    }
  }

  json result(const std::string& method, const json& params = json::object()) {
    json reply = json::parse(call(method, params));
    // A protocol error comes back wrapped under "error", so callers find their expected keys
    // missing instead of getting an exception here.
    return reply.contains("result") ? reply["result"] : json{{"error", reply}};
  }

 private:
  asio::io_context io_;
  // Declared after io_, which it is built on and must not outlive.
  websocket::stream<asio::ip::tcp::socket> socket_{io_};
  int nextId_ = 0;
};

// Rows of a results page: landmarks, headings, paragraphs, lists of links
// and small forms, the mix a large shopping or search page has.
std::string pageOf(int rows) {
  std::string html = "<!doctype html><html><head><title>Big page</title></head><body>"
                     "<nav><a href=\"#\">Home</a><a href=\"#\">Deals</a></nav><main><h1>Results</h1><ul>";
  // Each row adds 9 DOM nodes, 5 elements and 4 texts, so 10,000 rows give 90,000 from the markup
  // alone. The row number in the texts and labels keeps them distinct from row to row.
  for (int i = 0; i < rows; ++i) {
    std::string n = std::to_string(i);
    html += "<li class=\"row\" data-id=\"" + n + "\"><h3>Item " + n + "</h3><p>Description of item " + n +
            ", with enough words to read. In stock.</p><a href=\"#i" + n + "\" aria-label=\"Open item " + n +
            "\">Open</a><button type=\"button\">Add " + n + "</button></li>";
  }
  html += "</ul></main><footer>Contact</footer></body></html>";
  return html;
}

bool load(RawDevTools& client, const std::string& url) {
  client.result("Page.navigate", json{{"url", url}});
  // Polls up to 1,200 times with 50 ms between, so it gives up after a minute or slightly more. An
  // error reply has no value to compare and counts as not ready.
  for (int i = 0; i < 1200; ++i) {
    json state = client.result("Runtime.evaluate", json{{"expression", "document.readyState"}, {"returnByValue", true}});
    if (state["result"]["value"] == "complete") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy because sorting reorders it. The list must not be empty; with an even count it
// gives the upper of the two middle values, the third smallest of 4.
double medianOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The work runs in full every round, so what it assigns to captured variables is left from the
// last round for the code after it. Needs at least one round.
double timeMedian(int rounds, const std::function<void()>& work) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    work();
    samples.push_back(millis(Clock::now() - t0));
  }
  return medianOf(samples);
}

}  // namespace

int main(int argc, char** argv) {
  int domRows = argc > 1 ? std::atoi(argv[1]) : 10000;
  int treeRows = argc > 2 ? std::atoi(argv[2]) : 3300;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

  vexa::testing::FixtureHttpServer pages;
  pages.addRoute("/dom.html", "text/html; charset=utf-8", pageOf(domRows));
  pages.addRoute("/tree.html", "text/html; charset=utf-8", pageOf(treeRows));
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  // Declared after the browser and the page server, so its socket closes before either of them
  // stops.
  RawDevTools client(browser->pageWebSocketURL());

  if (!load(client, pages.url("/dom.html"))) return 1;
  const json params = {{"computedStyles", json::array()}, {"includePaintOrder", true}, {"includeDOMRects", false}};
  std::string text;
  // Uses call, not result, so the figure covers Chromium's work and the transfer while parsing is
  // timed on its own below.
  double capture = timeMedian(rounds, [&] { text = client.call("DOMSnapshot.captureSnapshot", params); });
  json reply;
  // Covers the parse and copying the result out of the parsed reply.
  double read = timeMedian(rounds, [&] { reply = json::parse(text)["result"]; });
  // An error reply leaves a null here, which contains no key, so it ends in this branch with the
  // start of the raw text printed.
  if (!reply.contains("documents")) {
    std::fprintf(stderr, "captureSnapshot: %s\n", text.substr(0, 300).c_str());
    return 1;
  }
  // A reference into reply, which must stay unchanged while document is in use.
  const json& document = reply["documents"][0];
  size_t domNodes = document["nodes"]["backendNodeId"].size();
  vexa::SnapshotFusion::Index index;
  double parse = timeMedian(rounds, [&] { index = vexa::SnapshotFusion::parse(document, reply["strings"]); });
  // Has to print before the tree fetch below overwrites text, whose size it reports.
  std::printf("DOM snapshot: %zu nodes, %zu text runs, %.1f MB of JSON; medians of %d rounds\n", domNodes,
              index.textRuns.size(), text.size() / 1e6, rounds);
  std::printf("  Chromium captureSnapshot, reply received   %9.1f ms\n", capture);
  std::printf("  JSON read of the reply                     %9.1f ms\n", read);
  // The time is in milliseconds, hence the division: 100,000 nodes in 50 ms print as 2,000,000
  // nodes/s.
  std::printf("  SnapshotFusion::parse                      %9.1f ms  %9.0f nodes/s  parse/capture %.3f\n", parse,
              domNodes / (parse / 1000.0), parse / capture);

  if (!load(client, pages.url("/tree.html"))) return 1;
  double fetch = timeMedian(rounds, [&] { text = client.call("Accessibility.getFullAXTree"); });
  json tree;
  read = timeMedian(rounds, [&] { tree = json::parse(text)["result"]; });
  const json& nodes = tree["nodes"];
  auto snapshot = vexa::SnapshotFusion::parse(client.result("DOMSnapshot.captureSnapshot", params)["documents"][0],
                                              client.result("DOMSnapshot.captureSnapshot", params)["strings"]);
  json lines, containers;
  vexa::EmbeddingEngine noModel;
  double linesMs = timeMedian(rounds, [&] {
    lines = vexa::AXContainerBuilder::buildLines(noModel, nodes, std::nullopt, std::nullopt, 50, &snapshot);
  });
  double containersMs = timeMedian(
      rounds, [&] { containers = vexa::AXContainerBuilder::buildContainers(noModel, nodes, std::nullopt, 20); });
  std::printf("Accessibility tree: %zu nodes, %.1f MB of JSON; medians of %d rounds\n", nodes.size(),
              text.size() / 1e6, rounds);
  std::printf("  Chromium getFullAXTree, reply received     %9.1f ms\n", fetch);
  std::printf("  JSON read of the reply                     %9.1f ms\n", read);
  // The ratio is to the fetch alone, without the JSON read: 12 ms beside a fetch of 400 ms prints
  // 0.030.
  std::printf("  buildLines (page, DOM runs, no query)      %9.1f ms  lines/fetch %.3f  (%zu lines)\n", linesMs,
              linesMs / fetch, lines.size());
  std::printf("  buildContainers (no query)                 %9.1f ms  containers/fetch %.3f  (%zu containers)\n",
              containersMs, containersMs / fetch, containers.size());
  return 0;
}
