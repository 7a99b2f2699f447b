/*
 * Pins the reports of the navigation classifier and the gate detector, down to the wording of
 * their hints. Two table tests call the static functions with made-up records, titles and URLs and
 * need no browser; the third makes headless Chromium fail in real ways and classifies what the
 * session recorded. Many rows sit beside a limit or where two rules overlap, so a changed
 * threshold or order in the rules shows up here.
 */
#include <gtest/gtest.h>

#include "browser/cdp_bridge.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/ports.h"
#include "browser/testing/prepared_tab.h"

namespace vexa {
namespace {

using Record = CDPBridge::NavigationRecord;

// Several rows meet two rules at once. The text with both SSL and ERR_TIMED_OUT expects tls_error,
// because that row stands earlier in the table, and the certificate error with status 200 expects
// the text to win over the status. The 399 row sits just under the limit of 400.
TEST(NavigationGates, ClassifiesHowTheMainDocumentEnded) {
  struct Case {
    // In the rows {} leaves an optional unset, while "" is an error text that is present but
    // empty. With a timeout and no status, the first expects nav_timeout and the second no report.
    Record record;
    // Unset when no report is expected; the loop then never reads the signal and the hint.
    std::optional<std::string> kind;
    std::string signal;
    std::string hint;
  } cases[] = {
      {{"net::ERR_NAME_NOT_RESOLVED", {}, "load"}, "dns_error", "loading_failed",
       "DNS could not resolve the host. Check the URL spelling or try a different origin."},
      {{"net::ERR_CONNECTION_RESET", {}, ""}, "connection_error", "loading_failed",
       "Host reachable but refused the connection. Service may be down or blocking your IP."},
      {{"net::ERR_SSL_PROTOCOL_ERROR then ERR_TIMED_OUT", {}, ""}, "tls_error", "loading_failed",
       "TLS/certificate error — abandon or pick a different URL."},
      {{"Net::Err_Cert_Authority_Invalid", 200, ""}, "tls_error", "loading_failed",
       "TLS/certificate error — abandon or pick a different URL."},
      {{"net::ERR_TIMED_OUT", {}, ""}, "net_timeout", "loading_failed",
       "Network request timed out before the main document responded. Retry once; if it repeats the origin is "
       "likely slow or rate-limiting."},
      {{"net::ERR_HTTP_RESPONSE_CODE_FAILURE", 500, ""}, "http_error", "loading_failed",
       "Origin responded with a non-success status (4xx/5xx) that Chrome refused to render. Double-check the URL; "
       "many APIs won't render as pages."},
      {{"net::ERR_Aborted", {}, ""}, "net_error", "loading_failed",
       "Main document request failed (net::ERR_Aborted). Retry or try a different URL."},
      {{"", 404, "timeout"}, "http_error", "status_code",
       "Origin returned 404 Not Found. Double-check the path or search for the resource on the site."},
      {{{}, 403, ""}, "http_error", "status_code",
       "Origin returned 403 Forbidden. Access may require auth, a different region, or a non-bot user agent."},
      {{{}, 429, ""}, "http_error", "status_code", "Origin returned 429 Too Many Requests. Back off and retry later."},
      {{{}, 418, ""}, "http_error", "status_code", "Origin returned HTTP 418. Check URL or try a different path."},
      {{{}, 503, ""}, "server_error", "status_code",
       "Origin returned HTTP 503 — server-side failure. Retry once; abandon if it repeats."},
      {{{}, 600, ""}, "server_error", "status_code", "Origin returned HTTP 600. Check URL or try a different path."},
      {{{}, {}, "timeout"}, "nav_timeout", "lifecycle",
       "Page never reached `load` within the nav budget. The main document may still be serviceable — try `web "
       "scan` or `web wait_for` with a longer timeout."},
      {{"", {}, "timeout"}, std::nullopt, "", ""},
      {{{}, 200, "timeout"}, std::nullopt, "", ""},
      {{{}, 399, "load"}, std::nullopt, "", ""},
      {{{}, {}, "networkIdle"}, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, with "-" for no error text and 0 for no status.
    std::string label = c.record.mainDocErrorText.value_or("-") + " " +
                        std::to_string(c.record.mainDocStatus.value_or(0)) + " " + c.record.lastLoadOutcome;
    auto report = CDPBridge::classifyNavigationError(c.record, "http://asked/", "http://ended/");
    // ASSERT ends the test on a mismatch, so after the next line both the report and the kind are
    // set and can be dereferenced.
    ASSERT_EQ(report.has_value(), c.kind.has_value()) << label;
    if (!report) continue;
    // The whole object is compared, so an unexpected extra field fails too. error_text and status
    // are added only for the signal that carries them.
    json expected = {{"kind", *c.kind}, {"signal", c.signal}, {"requested_url", "http://asked/"},
                     {"final_url", "http://ended/"}, {"hint", c.hint}};
    if (c.signal == "loading_failed") expected["error_text"] = *c.record.mainDocErrorText;
    if (c.signal == "status_code") expected["status"] = *c.record.mainDocStatus;
    EXPECT_EQ(*report, expected) << label;
  }
}

TEST(NavigationGates, DetectsWallsFromTheTitleAndTheQuery) {
  // Written out here, not shared with the code under test, so a change of the wording there fails
  // this test.
  const std::string captcha = "Pause and `await_human { reason: 'captcha' }` — Vexa does not solve CAPTCHAs.";
  struct Case {
    const char* title;
    const char* finalURL;
    // Unset when the page must not be taken for a gate.
    std::optional<std::string> signal;
    // These defaults let a row stop after its signal. A row with a marker has to spell out the
    // kind before it, even when that is "bot".
    std::string kind = "bot";
    std::optional<std::string> marker = {};
  } cases[] = {
      {"Just a moment...", "https://shop.example/", "title"},
      {"Access Denied", "https://shop.example/", "title"},
      {"Sorry", "https://shop.example/", "sorry_title"},
      {"SORRY\u2026", "https://shop.example/", "sorry_title"},
      {"Sorry\u2026 123456789012", "https://shop.example/", "sorry_title"},  // 19 characters
      {"Sorry\u2026 1234567890123", "https://shop.example/", std::nullopt},  // 20 characters
      {"Sorry we moved", "https://shop.example/", std::nullopt},
      {"Not available in your region", "https://shop.example/", "title", "unavailable"},
      {"WWW.Yelp.com", "https://www.yelp.com/biz/x", "empty_title"},
      {"127.0.0.1", "http://127.0.0.1:8080/", "empty_title"},
      {"a.io", "https://a.io/", "empty_title"},
      {"a.b", "https://a.b/", std::nullopt},  // a host under 4 characters
      {"www.yelp.com/biz", "https://www.yelp.com/biz", "empty_title"},
      {"Select your country", "https://shop.example/", "title", "country_picker"},
      {"Shop", "https://shop.example/?__cf_chl_tk=abc", "challenge_query", "bot", "cf_chl_"},
      {"Shop", "https://shop.example/?x=CF_CHL_JSCHL", "challenge_query", "bot", "cf_chl_jschl"},
      {"Shop", "https://shop.example/?js_challenge=1&cf_chl_=2", "challenge_query", "bot", "js_challenge"},
      {"Shop", "https://shop.example/?challenge=1", "challenge_query_generic"},
      {"Shop", "https://shop.example/challenge#challenge", std::nullopt},
      {"Shop", "https://shop.example/ bad?challenge=1", std::nullopt},  // not a URL: no query
      {"Just a moment, please", "https://shop.example/?__cf_chl_tk=1", "title"},
      {"Welcome", "https://shop.example/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto report = CDPBridge::detectGate("https://asked/", c.finalURL, c.title);
    ASSERT_EQ(report.has_value(), c.signal.has_value()) << c.title << " at " << c.finalURL << ": " << report.value_or(json());
    if (!report) continue;
    EXPECT_EQ((*report)["kind"], c.kind) << c.title;
    EXPECT_EQ((*report)["signal"], *c.signal) << c.title;
    EXPECT_EQ((*report)["title"], c.title);
    EXPECT_EQ((*report)["final_url"], c.finalURL);
    // The marker belongs to the challenge_query signal alone; the generic query match and the
    // title matches must not have one.
    EXPECT_EQ(report->contains("marker"), c.marker.has_value()) << c.title;
    if (c.marker) {
      EXPECT_EQ((*report)["marker"], *c.marker);
      EXPECT_EQ((*report)["hint"], "Bot-protection challenge in URL query (" + *c.marker + "). " + captcha);
    }
    // Unlike a navigation error, a gate report leaves out the address that was asked for.
    EXPECT_FALSE(report->contains("requested_url"));
  }
  // The requested address is empty here and the title alone decides.
  EXPECT_EQ((*CDPBridge::detectGate("", "https://x.example/", "Robot Check"))["hint"], "Bot-protection page. " + captcha);
}

// Checks that the error texts and statuses Chromium really reports lead to the expected kinds. All
// cases share one tab, so each one also shows that the failure before it no longer counts.
TEST(NavigationGates, ChromiumsOwnFailuresClassify) {
  testing::HeadlessChromium::Options options;
  // Makes the lookup fail inside the browser, so the dns_error case does not depend on the
  // machine's DNS.
  options.extraArguments = {"--host-resolver-rules=MAP nonexistent.invalid ~NOTFOUND"};
  auto browser = testing::HeadlessChromium::start(options);
  ASSERT_TRUE(browser) << browser.error();
  testing::FixtureHttpServer pages;
  // The body matters: Chromium renders an error response that has one, so the status is what gets
  // classified. An empty one may fail as ERR_HTTP_RESPONSE_CODE_FAILURE instead.
  pages.addRoute("/missing", testing::FixtureHttpServer::Response{.status = 404, .body = "<title>Gone</title>"});
  pages.addRoute("/fine", "text/html", "<title>Fine</title>");
  pages.addRoute("/down", testing::FixtureHttpServer::Response{.status = 503, .body = "<title>Down</title>"});
  // The test starts no server on this port, so a connection to it is refused.
  uint16_t refused = testing::freePortRange(1);
  auto tab = testing::prepareNewTab(*browser);
  ASSERT_TRUE(tab) << tab.error();

  // The https case points at the fixture's plain HTTP port, so the TLS handshake fails before a
  // path is ever requested and /missing plays no part.
  struct Case {
    std::string url;
    std::string kind;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(refused) + "/", "connection_error"},
      {"https://127.0.0.1:" + std::to_string(pages.port()) + "/missing", "tls_error"},
      {"http://nonexistent.invalid/", "dns_error"},
      {pages.url("/missing"), "http_error"},
      {pages.url("/down"), "server_error"},
  };
  for (const auto& c : cases) {
    // Success here means only that the load came to an end, which is expected of the failing pages
    // too; how it ended is read from the session.
    ASSERT_TRUE(testing::loadInTab(*tab, c.url)) << c.url;
    auto report = tab->session->classifyNavigationError(c.url, c.url);
    ASSERT_TRUE(report) << c.url;
    EXPECT_EQ((*report)["kind"], c.kind) << c.url << ": " << *report;
  }
  // Runs last, after five failures in the same tab, so an error or status left over from them
  // would produce a report here.
  ASSERT_TRUE(testing::loadInTab(*tab, pages.url("/fine")));
  EXPECT_FALSE(tab->session->classifyNavigationError(pages.url("/fine"), pages.url("/fine")));
}

}  // namespace
}  // namespace vexa
