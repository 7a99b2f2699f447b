// The research component's costs:
//   - htmlToMarkdown on a 2 MB article page and on a page of 20,000 unclosed
//     <script and <nav tags, per MB, beside Debian's html2text on the same
//     pages in the same run;
//   - opening the research context with three tabs plus one page-script
//     round trip, beside a bare Target.createTarget and Runtime.evaluate on
//     the same headless Chromium;
//   - the research pipeline's wall time for two queries over a loopback
//     stand-in search engine, embeddings with the small test model included,
//     beside its fixed pauses; one fetchHTTP beside the curl command on the
//     same page.
//
//   research_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/json.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "bench/bench_timing.h"
#include "browser/cdp_client.h"
#include "browser/testing/headless_chromium.h"
#include "research/cdp_research_browser.h"
#include "research/html_to_markdown.h"
#include "browser/testing/fixture_http_server.h"
#include "embedding/embedding_engine.h"
#include "research/research_coordinator.h"
#include "research/research_pipeline.h"

namespace {

using namespace vexa;
using bench::Clock;

// Builds a page of at least the given size from repeated sections mixing headings, links,
// entities, lists, code, tables and figures. The size is checked once per section, so the page
// runs over by up to a section and the closing tags.
std::string articlePage(size_t bytes) {
  std::string html =
      "<!doctype html><html><head><title>A long article &amp; more</title>"
      "<script>window.analytics = {queue: []};</script><style>p { margin: 0 }</style></head><body>"
      "<nav><a href=\"/\">Home</a> <a href=\"/topics\">Topics</a></nav><header><h1>Site</h1></header><article>";
  for (int section = 1; html.size() < bytes; ++section) {
    html += "<h2 id=\"s" + std::to_string(section) + "\">Section " + std::to_string(section) + "</h2>";
    for (int p = 0; p < 6; ++p)
      html += "<p>Paragraph with <strong>bold words</strong>, <em>emphasis</em>, a <a href=\"/ref/" +
              std::to_string(p) + "\">reference link</a> and some &ldquo;quoted&rdquo; text &mdash; "
              "long enough to read like a real sentence of an article body.</p>";
    html += "<ul><li>First point</li><li>Second point</li></ul><pre><code>int x = 1 &lt; 2;</code></pre>"
            "<table><tr><th>Key</th><th>Value</th></tr><tr><td>a</td><td>1</td></tr></table>"
            "<figure><img src=\"/i.png\" alt=\"figure\"><figcaption>Caption</figcaption></figure>";
  }
  return html + "</article><footer>Footer</footer></body></html>";
}

// Each of the 10,000 rounds opens one script and one nav and closes neither, which makes the
// 20,000 tags. A converter that searched to the end of the page for each missing end tag would
// take quadratic time, and that would show in the ms/MB figure.
std::string unclosedTagsPage() {
  std::string html = "<!doctype html><html><head><title>Unclosed</title></head><body>";
  for (int i = 0; i < 10000; ++i) html += "<script>var a = " + std::to_string(i) + ";\n<nav class=\"n\">item\n";
  return html + "</body></html>";
}

// Binary megabytes, matching the 2 * 1024 * 1024 asked of articlePage.
double megabytes(const std::string& text) { return static_cast<double>(text.size()) / (1024.0 * 1024.0); }

double medianConversionMillis(const std::string& page, int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto converted = research::htmlToMarkdown(page);
    samples.push_back(bench::millisSince(start));
    // Both pages have a title, so an empty one means the conversion went wrong and its time is
    // worthless. The check follows the clock reading and isn't timed.
    if (converted.title.empty()) std::abort();
  }
  return bench::median(samples);
}

void converterFigures(int rounds) {
  auto dir = base::makeTempDir("research-bench-");
  if (!dir) return;
  // name is the printed label, file the copy on disk that html2text reads, and ours the median in
  // milliseconds, filled in by the loop below.
  struct Page {
    const char* name;
    std::string html;
    std::filesystem::path file;
    double ours = 0;
  };
  std::vector<Page> pages = {{"2 MB article", articlePage(2 * 1024 * 1024), *dir / "article.html"},
                             {"20,000 unclosed tags", unclosedTagsPage(), *dir / "unclosed.html"}};
  for (auto& page : pages) {
    // The temporary stream closes at the end of the statement, so the page is fully on disk before
    // the Python script opens it.
    std::ofstream(page.file) << page.html;
    page.ours = medianConversionMillis(page.html, rounds);
  }
  // One script run measures both pages with the same number of rounds. Its answer is read below as
  // a JSON object from file path to milliseconds, so the paths passed here must match the keys
  // looked up later.
  std::vector<std::string> argv = {"/usr/bin/python3", vexa::testing::sourceDir() + "/bench/research/html2text_time.py",
                                   std::to_string(rounds)};
  for (const auto& page : pages) argv.push_back(page.file.string());
  base::ProcessOptions options;
  options.timeout = std::chrono::minutes(10);
  auto reference = base::runProcess(argv, options);
  // Empty when the script can't be started, exits with an error or prints something that isn't
  // JSON. Our own figures are still printed then.
  auto times = reference && reference->exitCode == 0 ? base::parseJson(reference->out) : std::nullopt;

  std::printf("htmlToMarkdown, median of %d rounds\n", rounds);
  // The article has to stay first in pages: its cost per MB is the yardstick. It prints 1.00x for
  // itself, and the other page shows how much dearer a megabyte of unclosed tags is.
  double articlePerMB = pages[0].ours / megabytes(pages[0].html);
  for (const auto& page : pages) {
    double perMB = page.ours / megabytes(page.html);
    std::printf("  %-22s %5.2f MB  ours %8.1f ms (%6.1f ms/MB, %.2fx the article's)", page.name, megabytes(page.html),
                page.ours, perMB, perMB / articlePerMB);
    if (times && times->contains(page.file.string())) {
      double theirs = (*times)[page.file.string()].get<double>();
      // Above 1 html2text took longer: 600 ms against our 200 ms prints 3.00.
      std::printf("  html2text %8.1f ms  ratio %.2f (html2text / ours)\n", theirs, theirs / page.ours);
    } else {
      std::printf("  html2text unavailable: %s\n",
                  reference ? reference->err.c_str() : reference.error().c_str());
    }
  }
  std::filesystem::remove_all(*dir);
}

void windowFigures(int rounds) {
  auto chromium = testing::HeadlessChromium::start();
  // Without a browser this part is skipped with a message, and main goes on to the other figures.
  if (!chromium) {
    std::printf("research window: no Chromium (%s)\n", chromium.error().c_str());
    return;
  }
  // One connection serves all rounds, so connecting is in neither figure.
  auto connection = std::make_shared<CDPClient>();
  if (!connection->connect(chromium->browserWebSocketURL())) return;

  std::vector<double> research, bare;
  for (int i = 0; i < rounds; ++i) {
    {
      CDPResearchBrowser window(connection);
      // The engine is not loaded; the coordinator needs one to be built, but opening tabs and
      // running a script works without a model.
      EmbeddingEngine unloaded;
      ResearchCoordinator coordinator(window, unloaded);
      auto start = Clock::now();
      bool opened = coordinator.openWindow(3);
      json answer = coordinator.runJavaScript("1 + 1");
      // Covers opening with three tabs and one script's round trip. Building the objects comes
      // before the clock and closeWindow after it, and the results are checked once the time is
      // taken.
      research.push_back(bench::millisSince(start));
      if (!opened || answer.value("raw", "") != "2") std::abort();
      coordinator.closeWindow();
    }
    {
      auto start = Clock::now();
      // The bare counterpart opens one tab in the browser's default context, attaches to it and
      // evaluates the same expression. It shows what the protocol calls cost without the
      // coordinator.
      json created = connection->send("Target.createTarget", json{{"url", "about:blank"}});
      std::string id = created.value("targetId", "");
      auto tab = connection->attachToTarget(id);
      if (!tab) std::abort();
      json reply = (*tab)->send("Runtime.evaluate", json{{"expression", "1 + 1"}, {"returnByValue", true}});
      bare.push_back(bench::millisSince(start));
      // Closed outside the timing, so tabs don't pile up and slow later rounds.
      connection->send("Target.closeTarget", json{{"targetId", id}});
    }
  }
  std::printf("research window, median of %d rounds on one headless Chromium\n", rounds);
  std::printf("  private context + 3 tabs + one page script  %7.1f ms\n", bench::median(research));
  std::printf("  bare createTarget + attach + evaluate        %7.1f ms\n", bench::median(bare));
}

// A results page with an overview and two results on localhost: one page
// read over HTTP, one that only its script fills, read in the browser.
void serveSearch(testing::FixtureHttpServer& site) {
  // The port is known once the server exists, so the result links are built here at run time.
  std::string pages = "http://localhost:" + std::to_string(site.port());
  site.addRoute("/search", "text/html",
                "<html><body><div id=\"m-x-content\"><div>Electric kettles boil a litre of water in about three "
                "minutes; a full two-litre kettle takes about twice that.</div><div>Kettle Review +4</div></div>"
                "<a data-ved=\"x\" href=\"" + pages + "/guide\"><h3>KETTLE GUIDE</h3></a>"
                "<a data-ved=\"x\" href=\"" + pages + "/built\"><h3>2024-05 (3/4)</h3></a></body></html>");
  std::string guide;
  // The eight paragraphs put the guide's text directly in the HTML. The /built page below has an
  // empty main element until its script runs, so a plain HTTP read finds no paragraph in it.
  for (int i = 0; i < 8; ++i) guide += "<p>AN ELECTRIC KETTLE OF 2 KW BRINGS 1 LITRE TO THE BOIL IN 3 MINUTES.</p>\n";
  site.addRoute("/guide", "text/html", "<html><head><title>KETTLE GUIDE</title></head><body>" + guide + "</body></html>");
  site.addRoute("/built", "text/html",
                "<html><head><title>2024-05 (3/4)</title></head><body><main id=\"n\"></main><script>"
                "document.getElementById('n').innerHTML = '<p>2000 W: 180 s; 3000 W: 120 s; 1000 W: 360 s.</p>';"
                "</script></body></html>");
}

void pipelineFigures(int rounds) {
  // The small test model, where the engine looks for it.
  auto data = base::makeTempDir("research-bench-data-");
  if (!data) return;
  // The recursive copy creates its own target directory but not the parents, so these must exist
  // first.
  std::filesystem::create_directories(*data / "Vexa" / "models");
  std::filesystem::copy(vexa::testing::sourceDir() + "/embedding/testdata/tiny_model",
                        *data / "Vexa" / "models" / "embedding_gemma", std::filesystem::copy_options::recursive);
  ::setenv("XDG_DATA_HOME", data->c_str(), 1);
  EmbeddingEngine engine;
  // Has to follow both the copy and the change of XDG_DATA_HOME. Success is read from ready()
  // further down and not from this call.
  engine.load();
  auto chromium = testing::HeadlessChromium::start();
  if (!engine.ready() || !chromium) {
    std::printf("research pipeline: no model or no Chromium\n");
    return;
  }
  auto connection = std::make_shared<CDPClient>();
  if (!connection->connect(chromium->browserWebSocketURL())) return;
  testing::FixtureHttpServer site;
  serveSearch(site);

  // The same object gives the pauses computed here and is handed to the pipeline, so the
  // subtraction below matches what the run waited.
  const research::ResearchWaits waits;
  const int queries = 2;
  // One wait after opening and one after each query's search.
  double pauses = static_cast<double>((waits.afterOpen + queries * waits.afterSearch).count());
  std::vector<double> totals, windows;
  size_t sections = 0;
  for (int i = 0; i < rounds; ++i) {
    CDPResearchBrowser window(connection);
    ResearchCoordinator coordinator(window, engine);
    // The window's own opening and closing, which the run does once.
    auto opening = Clock::now();
    // Opens as many tabs as there are queries, as a stand-alone measurement. The pipeline run
    // opens the window again, and this time is later taken out of its total.
    if (!coordinator.openWindow(queries)) std::abort();
    coordinator.closeWindow();
    windows.push_back(bench::millisSince(opening));
    // A new window, coordinator and pipeline each round, so no round starts with these objects
    // already used; the loaded engine, the browser and the site are shared.
    research::ResearchPipeline pipeline(coordinator, engine, research::SearchEngine::at(site.url("/search")),
                                        research::AddressGuard::optedOut(), waits);
    auto start = Clock::now();
    json answer = pipeline.run({{"intent", "kettle speed"}, {"queries", {"kettle speed", "tea & kettles"}}});
    totals.push_back(bench::millisSince(start));
    std::string report = answer.value("content", "");
    sections = 0;
    // Counts separators plus one: a report with two of them has 3 sections, and an empty report
    // has 0. Searching from at + 1 moves past the separator just found.
    for (size_t at = 0; !report.empty() && at != std::string::npos; at = report.find("\n\n---\n\n", at + 1)) ++sections;
  }
  double total = bench::median(totals);
  // The section count is the last run's, because it is reset in each round; the times are medians
  // over all of them.
  std::printf("research pipeline, two queries, median of %d runs (%zu sections)\n", rounds, sections);
  std::printf("  whole run %8.1f ms; fixed pauses %6.0f ms (the Part's fixed waits: %d ms)\n", total, pauses,
              1000 + queries * 5000 + queries * 5000);
  double window = bench::median(windows);
  // Takes away first the pauses, then the window: with a total of 9000 ms, pauses of 5000 and a
  // window of 400, the rest is 4000 and the pipeline's own work 3600. These are differences of
  // medians, not medians of differences.
  std::printf("  the rest %8.1f ms: opening and closing the window %8.1f ms, the pipeline's own work (page loads, "
              "scripts, HTTP, embeddings) %8.1f ms\n",
              total - pauses, window, total - pauses - window);
}

void fetchFigures(int rounds) {
  testing::FixtureHttpServer site;
  site.addRoute("/page", "text/html", articlePage(64 * 1024));
  std::string url = site.url("/page");
  // fetchHTTP touches no browser: a window over an unconnected client serves.
  CDPResearchBrowser window(std::make_shared<CDPClient>());
  EmbeddingEngine unloaded;
  ResearchCoordinator coordinator(window, unloaded);
  // The search address is there because the constructor wants one; no search is run here, just
  // fetchHTTP on the page itself.
  research::ResearchPipeline pipeline(coordinator, unloaded, research::SearchEngine::at(url),
                                      research::AddressGuard::optedOut());
  // A failed fetch aborts, since a quick failure would otherwise pass as a quick fetch. Our time
  // includes the conversion to Markdown.
  double ours = bench::medianMs(rounds, [&] {
    if (!pipeline.fetchHTTP(url)) std::abort();
  });
  // curl sends the pipeline's own User-Agent and throws the body away. Its time includes starting
  // the process but no conversion, so the ratio compares two ways to get a page, not two HTTP
  // clients.
  double theirs = bench::medianMs(rounds, [&] {
    auto run = base::runProcess({"/usr/bin/curl", "-s", "-o", "/dev/null", "-A", research::ResearchPipeline::kUserAgent, url});
    if (!run || run->exitCode != 0) std::abort();
  });
  std::printf("one page of 64 KB, median of %d fetches\n", rounds);
  std::printf("  fetchHTTP (GET and Markdown) %7.2f ms  curl command %7.2f ms  ratio %.2f (curl / fetchHTTP)\n", ours,
              theirs, theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  // The cheaper measurements get more rounds: the default of 7 gives 7 conversions per page, 21
  // windows, 7 pipeline runs and 35 fetches.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  converterFigures(rounds);
  windowFigures(rounds * 3);
  pipelineFigures(rounds);
  fetchFigures(rounds * 5);
  return 0;
}
