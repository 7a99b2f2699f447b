/*
 * Tests the recorder at three levels. The reader tests call the static functions on literal input.
 * The event tests play scripted Network events through a client and compare the document that stop
 * returns, covering redirects, failures, cached and open requests, restarts and header events out
 * of order. The last test launches a real browser against a local HTTP server and looks for the
 * same results in live traffic. Tests that record bodies call waitForBodies before stop, since a
 * finished request reaches the entries only after its body fetch.
 */
#include "browser/har_recorder.h"

#include <gtest/gtest.h>

#include <set>

#include "base/crypto.h"
#include "base/test_support.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/scripted_session.h"
#include "browser/testing/slow_start.h"

namespace vexa {
namespace {

using testing::event;

TEST(HARReaders, Cookies) {
  // Piece by piece: spaces around name and value are trimmed, "c" has no equals sign and "f=" no
  // value, so both are dropped, and leading equals signs are skipped, so "==g=h" gives g.
  EXPECT_EQ(HARRecorder::requestCookies({{"Cookie", "a=1; b = 2; c;=d=e; f=;==g=h"}}),
            json::parse(R"([{"name":"a","value":"1"},{"name":"b","value":"2"},{"name":"d","value":"e"},
                            {"name":"g","value":"h"}])"));
  EXPECT_EQ(HARRecorder::requestCookies({{"cookie", "x=1"}}), json::parse(R"([{"name":"x","value":"1"}])"));
  EXPECT_EQ(HARRecorder::requestCookies({{"COOKIE", "x=1"}}), json::array()) << "only the two spellings";

  // One Set-Cookie line and the cookie it must give. The long line shows that the value may hold
  // an equals sign, that attribute names match in any case, that the later path wins and that
  // Max-Age is ignored.
  struct Case {
    std::string line;
    json cookie;  // null: rejected
  } cases[] = {
      {"id=42; Path=/x; HttpOnly; Secure; SameSite=Lax",
       json::parse(R"({"name":"id","value":"42","path":"/x","httpOnly":true,"secure":true})")},
      {"s=a=b; DOMAIN=Example.org; expires=Wed, 21 Oct 2037 07:28:00 GMT; path=/a; path=/b; Max-Age=5",
       json::parse(R"({"name":"s","value":"a=b","domain":"Example.org","expires":"Wed, 21 Oct 2037 07:28:00 GMT",
                       "path":"/b"})")},
      {"flag; Path=/", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto cookie = HARRecorder::parseSetCookie(c.line);
    // A null expectation means that parseSetCookie returns no value, which differs from returning
    // an empty object.
    if (c.cookie.is_null())
      EXPECT_FALSE(cookie) << c.line;
    else
      EXPECT_EQ(cookie, c.cookie) << c.line;
  }
  // The middle line has no equals sign and is dropped, while the lines on both sides of it are
  // kept.
  EXPECT_EQ(HARRecorder::responseCookies({{"set-cookie", "a=1\nbare\nb=2; Secure"}}),
            json::parse(R"([{"name":"a","value":"1"},{"name":"b","value":"2","secure":true}])"));
}

TEST(HARReaders, HeadersQueriesAndPostData) {
  // "Empty" comes first because the header map is sorted by name. Its empty value still gives an
  // item, and the newline in the other value gives two.
  EXPECT_EQ(HARRecorder::headerList({{"X-Two", "a\nb"}, {"Empty", ""}}),
            json::parse(R"([{"name":"Empty","value":""},{"name":"X-Two","value":"a"},{"name":"X-Two","value":"b"}])"));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(HARRecorder::stringHeaders(json::parse(R"({"A":"x","N":5,"B":true})")),
            (HARRecorder::Headers{{"A", "x"}, {"N", "5"}, {"B", "true"}}));
  // Anything but a JSON object gives no headers.
  EXPECT_TRUE(HARRecorder::stringHeaders(json::array({1})).empty());

  // "%20" is decoded but "+" is kept as it stands, and a missing value reads the same as an empty
  // one.
  EXPECT_EQ(HARRecorder::queryList("http://h/p?q=a%20b&flag&e=&x=1+2"),
            json::parse(R"([{"name":"q","value":"a b"},{"name":"flag","value":""},{"name":"e","value":""},
                            {"name":"x","value":"1+2"}])"));
  // A URL without a query and a text that does not parse both give an empty list, not an error.
  EXPECT_EQ(HARRecorder::queryList("http://h/p"), json::array());
  EXPECT_EQ(HARRecorder::queryList("not a url"), json::array());

  // Post data entries and the text they must give. In the Latin-1 case 0xE9 would open a
  // three-byte UTF-8 sequence, but "t" cannot continue it, so the bytes E9 74 E9 become C3 A9 74
  // C3 A9. Entries with invalid base64 or without bytes are skipped, and when nothing is left the
  // result is no value instead of an empty text.
  struct Case {
    const char* name;
    json entries;
    std::optional<std::string> text;
  } cases[] = {
      {"pieces joined", json::array({{{"bytes", base::base64Encode("a=1&")}}, {{"bytes", base::base64Encode("b=2")}}}),
       "a=1&b=2"},
      {"not UTF-8 is Latin-1", json::array({{{"bytes", base::base64Encode("\xe9t\xe9")}}}), "\xc3\xa9t\xc3\xa9"},
      {"invalid and missing bytes skipped",
       json::array({{{"bytes", "%%%"}}, {{"file", "/x"}}, {{"bytes", base::base64Encode("ok")}}}), "ok"},
      {"nothing decodable", json::array({{{"bytes", "a b"}}}), std::nullopt},
      {"empty list", json::array(), std::nullopt},
  };
  // The case name is printed on failure, since the loop shares one line for all cases.
  for (const auto& c : cases) EXPECT_EQ(HARRecorder::postDataFromEntries(c.entries), c.text) << c.name;
}

// The events of a small session, as Chromium sends them.
std::vector<json> sessionEvents() {
  // Comes inside the second request's event, not in one of its own. It has no remote address, so
  // the hop's entry must have no serverIPAddress.
  json redirect = {{"status", 302}, {"statusText", "Found"}, {"headers", {{"Location", "http://h/final"}}},
                   {"protocol", "http/1.1"}};
  // Holds two Set-Cookie lines, the second without an equals sign, and a header of two lines, so
  // that splitting at newlines shows in both the cookies and the header list.
  json ok = {{"status", 200},
             {"statusText", "OK"},
             {"headers", {{"Set-Cookie", "id=42; Path=/x; HttpOnly; Secure; SameSite=Lax\nbare"}, {"X-Two", "a\nb"}}},
             {"mimeType", "text/html"},
             {"protocol", "h2"},
             {"remoteIPAddress", "127.0.0.1"},
             {"remotePort", 80}};
  // Id 1 is a redirect of two hops, id 2 a post that fails while id 1 is still loading, id 3 a
  // cached request without data events, and id 4 stays open. The last two events, one without an
  // id and one with an unknown id, must leave no entry.
  return {
      event("Network.requestWillBeSent",
            {{"requestId", "1"}, {"timestamp", 100.0}, {"wallTime", 1700000000.5}, {"type", "Document"},
             {"initiator", {{"type", "other"}}},
             {"request", {{"url", "http://h/start?q=a%20b&flag"}, {"method", "GET"}, {"headers", {{"Cookie", "a=1; b = 2; c"}}}}}}),
      event("Network.requestWillBeSent",
            {{"requestId", "1"}, {"timestamp", 100.25}, {"wallTime", 1700000000.75}, {"redirectResponse", redirect},
             {"request", {{"url", "http://h/final"}, {"method", "GET"}, {"headers", json::object()}}}}),
      event("Network.responseReceived", {{"requestId", "1"}, {"timestamp", 100.5}, {"response", ok}}),
      event("Network.dataReceived", {{"requestId", "1"}, {"dataLength", 10}, {"encodedDataLength", 7}}),
      event("Network.requestWillBeSent",
            {{"requestId", "2"}, {"timestamp", 100.0}, {"wallTime", 1700000000.0},
             {"request", {{"url", "http://h/form"}, {"method", "POST"}, {"headers", {{"Content-Type", "text/plain"}}},
                          {"postDataEntries", json::array({{{"bytes", base::base64Encode("\xe9t\xe9")}}})}}}}),
      event("Network.loadingFailed", {{"requestId", "2"}, {"timestamp", 100.1}, {"errorText", "net::ERR_FAILED"}}),
      event("Network.loadingFinished", {{"requestId", "1"}, {"timestamp", 101.0}, {"encodedDataLength", 99}}),
      event("Network.requestWillBeSent",
            {{"requestId", "3"}, {"timestamp", 102.0}, {"request", {{"url", "http://h/cached.css"}}}}),
      event("Network.requestServedFromCache", {{"requestId", "3"}}),
      event("Network.responseReceived", {{"requestId", "3"}, {"timestamp", 102.0}, {"response", {{"status", 200}}}}),
      event("Network.loadingFinished", {{"requestId", "3"}, {"timestamp", 102.0}, {"encodedDataLength", 1234}}),
      event("Network.requestWillBeSent",
            {{"requestId", "4"}, {"request", {{"url", "http://h/open"}, {"method", "PUT"}, {"postData", ""}}}}),
      event("Network.dataReceived", {{"dataLength", 5}}),
      event("Network.loadingFinished", {{"requestId", "unknown"}, {"timestamp", 1.0}}),
  };
}

TEST(HARRecorderOnEvents, PairsTheEventsIntoEntries) {
  testing::ScriptedSession scripted;
  // Each body fetch gets this same answer, whatever its request id.
  scripted.answer("Network.getResponseBody", {{"body", base::base64Encode("<p>hi</p>")}, {"base64Encoded", true}});
  auto recorder = std::make_shared<HARRecorder>(scripted.client, true);
  recorder->start();
  // The second start must neither send the command again nor register the handlers twice.
  recorder->start();
  EXPECT_EQ(scripted.commandsNamed("Network.enable"), 2u) << "the session's own, then the recorder's, once";
  scripted.emit(sessionEvents());
  // The finishing step runs on the recorder's queue. Without this wait, stop could write those
  // requests as still open, without their bodies and in another order.
  recorder->waitForBodies();
  // The three are ids 1, 3 and "unknown": the handler asks before it looks the id up. The failed
  // id 2 asks for none.
  EXPECT_EQ(scripted.commandsNamed("Network.getResponseBody"), 3u) << "every finished request, known or not";

  json document = json::parse(recorder->stop());
  EXPECT_EQ(scripted.commandsNamed("Network.disable"), 0u) << "the session's network tracking stays on";
  const json& log = document["log"];
  EXPECT_EQ(log["version"], "1.2");
  EXPECT_EQ(log["creator"], json::parse(R"({"name":"vexa-har-recorder","version":"0.1"})"));
  EXPECT_EQ(log["browser"], json::parse(R"({"name":"Chrome","version":""})"));
  EXPECT_EQ(log["pages"], json::array());
  const json& entries = log["entries"];
  // Two hops of id 1 and one entry each for ids 2, 3 and 4. An ASSERT, because the lines below
  // index into the list.
  ASSERT_EQ(entries.size(), 5u) << entries.dump(2);
  std::vector<std::string> urls;
  for (const auto& e : entries) urls.push_back(e["request"]["url"]);
  // The form comes before the final page because its failure arrives before that page's finish.
  EXPECT_EQ(urls, (std::vector<std::string>{"http://h/start?q=a%20b&flag", "http://h/form", "http://h/final",
                                            "http://h/cached.css", "http://h/open"}))
      << "completion order, then what was still open";

  const json& hop = entries[0];
  // From the wall time 1700000000.5, whose half second must survive as milliseconds.
  EXPECT_EQ(hop["startedDateTime"], "2023-11-14T22:13:20.500Z");
  // From 100.0 to the next hop's 100.25. Quarters are exact in binary, so the comparison can be
  // exact too.
  EXPECT_EQ(hop["time"], 250.0);
  // The redirect's response and end share one timestamp, which leaves nothing for receive.
  EXPECT_EQ(hop["timings"], json::parse(R"({"send":0,"wait":250.0,"receive":0.0})"));
  EXPECT_EQ(hop["response"]["status"], 302);
  EXPECT_EQ(hop["response"]["redirectURL"], "http://h/final");
  // Upper-cased from the event's "http/1.1".
  EXPECT_EQ(hop["response"]["httpVersion"], "HTTP/1.1");
  EXPECT_EQ(hop["request"]["queryString"], json::parse(R"([{"name":"q","value":"a b"},{"name":"flag","value":""}])"));
  // The piece "c" has no equals sign and is not listed.
  EXPECT_EQ(hop["request"]["cookies"], json::parse(R"([{"name":"a","value":"1"},{"name":"b","value":"2"}])"));
  // No post data at all gives -1; the open request further down has an empty body and gives 0.
  EXPECT_EQ(hop["request"]["bodySize"], -1);
  EXPECT_FALSE(hop["request"].contains("postData"));
  EXPECT_FALSE(hop["response"].contains("_error"));
  EXPECT_EQ(hop["_resourceType"], "Document");
  EXPECT_EQ(hop["_initiator"], "other");

  const json& failed = entries[1];
  EXPECT_EQ(failed["response"]["_error"], "net::ERR_FAILED");
  // No response ever came, so the status falls back to 0 and statusText is left out.
  EXPECT_EQ(failed["response"]["status"], 0);
  EXPECT_FALSE(failed["response"].contains("statusText"));
  // 100.1 has no exact binary form, hence the tolerance.
  EXPECT_NEAR(failed["time"].get<double>(), 100.0, 1e-6);
  // Also shows that the MIME type is taken from the request's Content-Type header.
  EXPECT_EQ(failed["request"]["postData"], json::parse(R"({"mimeType":"text/plain","text":"été"})"));
  EXPECT_EQ(failed["request"]["bodySize"], 5) << "the UTF-8 length of the Latin-1 text";

  const json& final = entries[2];
  // Measured from the second hop's own start: 101.0 - 100.25 is 750 ms, and the response at 100.5
  // splits it into 250 and 500.
  EXPECT_EQ(final["time"], 750.0);
  EXPECT_EQ(final["timings"], json::parse(R"({"send":0,"wait":250.0,"receive":500.0})"));
  EXPECT_EQ(final["response"]["httpVersion"], "H2");
  // The request repeats the protocol known from the response.
  EXPECT_EQ(final["request"]["httpVersion"], "H2");
  EXPECT_EQ(final["serverIPAddress"], "127.0.0.1");
  // The "bare" line gives no cookie, and SameSite is not carried over.
  EXPECT_EQ(final["response"]["cookies"],
            json::parse(R"([{"name":"id","value":"42","path":"/x","httpOnly":true,"secure":true}])"));
  int twoLines = 0;
  // Adds one for each header of that name; the value "a\nb" must appear as two items.
  for (const auto& h : final["response"]["headers"]) twoLines += h["name"] == "X-Two";
  EXPECT_EQ(twoLines, 2);
  // The size of 10 is what the data event counted, not the length of the decoded body, which has 9
  // characters. The text stays in base64 as it was received.
  EXPECT_EQ(final["response"]["content"],
            json({{"size", 10}, {"mimeType", "text/html"}, {"text", base::base64Encode("<p>hi</p>")}, {"encoding", "base64"}}));
  // The data event counted 7 encoded bytes, so the 99 of loadingFinished is not used.
  EXPECT_EQ(final["response"]["bodySize"], 7);
  EXPECT_FALSE(entries[0].contains("serverIPAddress"));

  EXPECT_EQ(entries[3]["_fromCache"], true);
  EXPECT_EQ(entries[3]["response"]["bodySize"], 1234) << "loadingFinished's count when no data came";
  // This response named no MIME type, which is written as an empty string instead of being left
  // out.
  EXPECT_EQ(entries[3]["response"]["content"]["mimeType"], "");

  const json& open = entries[4];
  // With no response, finish or failure, the end falls back to the start.
  EXPECT_EQ(open["time"], 0.0);
  // The event carried an empty postData: the size is 0, yet no postData member is written.
  EXPECT_EQ(open["request"]["bodySize"], 0);
  EXPECT_FALSE(open["request"].contains("postData"));
  EXPECT_EQ(open["request"]["method"], "PUT");

  // The recorder was not started again, so nothing may be left over from the first document.
  json again = json::parse(recorder->stop());
  EXPECT_EQ(again["log"]["entries"], json::array()) << "each stop empties both tables";
}

TEST(HARRecorderOnEvents, StopWithoutStartAndBodiesThatDoNotCome) {
  testing::ScriptedSession scripted;
  auto idle = std::make_shared<HARRecorder>(scripted.client, false);
  // Constructing the client may already have sent commands, so the check compares with this count
  // instead of zero.
  size_t before = scripted.server.receivedCommands().size();
  json document = json::parse(idle->stop());
  EXPECT_EQ(document["log"]["entries"], json::array());
  EXPECT_EQ(scripted.server.receivedCommands().size(), before) << "a stop sends nothing";

  // The reply carries an error and no body. The request must still be completed and written, only
  // without text.
  scripted.answer("Network.getResponseBody", {{"error", {{"code", -32000}, {"message", "No resource"}}}});
  auto recorder = std::make_shared<HARRecorder>(scripted.client, true);
  recorder->start();
  // The request event has no timestamp, method or headers, so this also passes through the
  // defaults.
  scripted.emit({event("Network.requestWillBeSent", {{"requestId", "9"}, {"request", {{"url", "http://h/x"}}}}),
                 event("Network.loadingFinished", {{"requestId", "9"}, {"timestamp", 1.0}})});
  // The record leaves the pending table only after the failed fetch, so the wait is needed here as
  // well.
  recorder->waitForBodies();
  json entry = json::parse(recorder->stop())["log"]["entries"][0];
  EXPECT_FALSE(entry["response"]["content"].contains("text"));
  EXPECT_EQ(entry["request"]["url"], "http://h/x");
}

TEST(HARRecorderOnEvents, AStartAfterAStopRecordsEachEventOnce) {
  testing::ScriptedSession scripted;
  auto recorder = std::make_shared<HARRecorder>(scripted.client, false);
  // The stop and second start come before any event, so whatever is recorded shows how many sets
  // of handlers are listening.
  recorder->start();
  recorder->stop();
  recorder->start();
  scripted.emit({event("Network.requestWillBeSent",
                       {{"requestId", "1"}, {"timestamp", 1.0}, {"request", {{"url", "http://h/once"}}}}),
                 event("Network.dataReceived", {{"requestId", "1"}, {"dataLength", 10}, {"encodedDataLength", 4}}),
                 event("Network.loadingFinished", {{"requestId", "1"}, {"timestamp", 2.0}})});
  json entries = json::parse(recorder->stop())["log"]["entries"];
  // With the handlers registered twice, the repeated request event would push the first record out
  // as an earlier hop, giving two entries.
  ASSERT_EQ(entries.size(), 1u) << entries.dump(2);
  // A second set of handlers would count the same data event again and give 20 and 8 instead of 10
  // and 4.
  EXPECT_EQ(entries[0]["response"]["content"]["size"], 10);
  EXPECT_EQ(entries[0]["response"]["bodySize"], 4);
}

// The network's own header events come in their own order: before their
// request, or after it has moved on to the next hop of a redirect.
TEST(HARRecorderOnEvents, HeaderEventsFindTheirHopWhateverTheOrder) {
  // The cookie value tells the two hops apart: a=1 belongs to the first request and a=2 to the
  // second.
  auto sent = [](const char* cookie) {
    return event("Network.requestWillBeSentExtraInfo", {{"requestId", "7"}, {"headers", {{"Cookie", cookie}}}});
  };
  // Here the status tells the hops apart, 302 for the redirect and 200 for the final answer, and
  // the cookie names r and f show which headers each hop received.
  auto received = [](int status, const char* cookie) {
    return event("Network.responseReceivedExtraInfo",
                 {{"requestId", "7"}, {"statusCode", status}, {"headers", {{"Set-Cookie", cookie}}}});
  };
  json first = event("Network.requestWillBeSent", {{"requestId", "7"}, {"request", {{"url", "http://h/start"}}}});
  // Reuses id 7 and brings the redirect's response along, which ends the first hop with status
  // 302.
  json hop = event("Network.requestWillBeSent",
                   {{"requestId", "7"},
                    {"request", {{"url", "http://h/final"}}},
                    {"redirectResponse", {{"status", 302}, {"headers", {{"Location", "/final"}}}}}});
  json answer = event("Network.responseReceived", {{"requestId", "7"}, {"response", {{"status", 200}}}});
  json finished = event("Network.loadingFinished", {{"requestId", "7"}});
  // The same events in three orders. In the last one a header event comes before any request, and
  // the 200 headers come after the request has finished; both still count, because headers are
  // matched to hops only at the stop.
  struct Case {
    const char* name;
    std::vector<json> events;
  } cases[] = {
      {"each after its request", {first, sent("a=1"), received(302, "r=1"), hop, sent("a=2"), answer,
                                   received(200, "f=1"), finished}},
      {"the first hop's after the redirect", {first, hop, sent("a=1"), received(302, "r=1"), sent("a=2"),
                                              received(200, "f=1"), answer, finished}},
      {"before their requests", {sent("a=1"), first, received(302, "r=1"), sent("a=2"), hop, answer, finished,
                                 received(200, "f=1")}},
  };
  for (const auto& c : cases) {
    // A new session and recorder per case, so no header events carry over from the case before.
    testing::ScriptedSession scripted;
    // Without content a finished request is completed in the event handler, so there is no queue
    // to wait for.
    auto recorder = std::make_shared<HARRecorder>(scripted.client, false);
    recorder->start();
    scripted.emit(c.events);
    json entries = json::parse(recorder->stop())["log"]["entries"];
    ASSERT_EQ(entries.size(), 2u) << c.name << entries.dump(2);
    EXPECT_EQ(entries[0]["request"]["url"], "http://h/start") << c.name;
    // Sent headers are matched by position: hop 0 takes the first stored set and hop 1 the second.
    EXPECT_EQ(entries[0]["request"]["cookies"][0]["value"], "1") << c.name;
    // Received headers are matched by status: the hop with 302 must get r even when its headers
    // came after the redirect.
    EXPECT_EQ(entries[0]["response"]["cookies"][0]["name"], "r") << c.name;
    EXPECT_EQ(entries[1]["request"]["cookies"][0]["value"], "2") << c.name;
    EXPECT_EQ(entries[1]["response"]["cookies"][0]["name"], "f") << c.name;
  }
}

TEST(HARRecorderOnChromium, RecordsAPageOfRealTraffic) {
  testing::ScopedTempHome home;
  testing::FixtureHttpServer site;
  // Redirects within the same server, so both hops must be recorded under one request id.
  site.addRoute("/start", {.status = 302, .body = "", .headers = {{"Location", "/final"}}});
  site.addRoute("/final", {.body = "<title>Final</title>",
                           .headers = {{"Set-Cookie", "id=42; Path=/; HttpOnly; SameSite=Lax"}}});
  // The max-age lets the browser reuse the stylesheet when the second page asks for it.
  site.addRoute("/style.css", {.contentType = "text/css", .body = "p{}", .headers = {{"Cache-Control", "max-age=3600"}}});
  site.addRoute("/one", "text/html", "<title>One</title><link rel=stylesheet href=/style.css>");
  site.addRoute("/two", "text/html", "<title>Two</title><link rel=stylesheet href=/style.css>");
  site.addRoute("/form", {.contentType = "text/plain", .body = "posted"});
  auto session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  // Opening /final before the recorder starts stores the id cookie, which the later request for
  // /start must carry, and puts the page on the server's origin for the relative fetches.
  json launched = testing::launchAllowingSlowStart(*session, site.url("/final"));
  ASSERT_TRUE(launched.contains("target_id")) << launched.dump();
  auto client = session->withState([](CDPBridge::State& s) { return s.client; });

  auto recorder = std::make_shared<HARRecorder>(client, true);
  recorder->start();
  // awaitPromise delays the reply until the whole script has run. It awaits each fetch before
  // starting the next, which keeps the two posts in order, and it catches the refused connection
  // so that the promise still resolves.
  json reply = client->send(
      "Runtime.evaluate",
      json{{"awaitPromise", true},
           {"expression",
            "(async () => { document.cookie = 'a=1';"
            " const read = async (r) => (await r).text();"
            " await read(fetch('/start'));"

            " await fetch('/form', {method: 'POST', body: 'x=1&y=2', headers: {'Content-Type': 'text/plain'}});"
            " await fetch('/form', {method: 'POST', body: new Uint8Array([0xe9, 0x74, 0xe9])});"
            " await fetch('http://127.0.0.1:1/refused').catch(() => {});"
            " return 'done'; })()"}});
  // Stops here if the script threw, because the entries looked up below would be missing.
  ASSERT_EQ(reply.value("result", json::object()).value("value", ""), "done") << reply.dump();
  // A resource another document of the site loaded already comes from the cache.
  session->tabs().navigateAndSummarize(site.url("/one"));
  // Asks for the same stylesheet as /one, and this second request is the one expected from the
  // cache.
  session->tabs().navigateAndSummarize(site.url("/two"));
  recorder->waitForBodies();
  json entries = json::parse(recorder->stop())["log"]["entries"];
  // The document is complete by now, and the browser ends before the assertions below, which can
  // return early.
  session->launcher().terminate();

  // Finds the nth entry, from 0, with this method and URL ending. nth-- is evaluated only when
  // both match, so other entries do not use up the count. No match gives a null value, which the
  // callers check before they index into it.
  auto find = [&](const std::string& suffix, const std::string& method = "GET", int nth = 0) -> json {
    for (const auto& e : entries)
      if (e["request"]["method"] == method && e["request"]["url"].get<std::string>().ends_with(suffix) && nth-- == 0)
        return e;
    return nullptr;
  };
  json hop = find("/start");
  ASSERT_FALSE(hop.is_null()) << entries.dump(2);
  EXPECT_EQ(hop["response"]["status"], 302);
  // The Location stays relative, exactly as the server sent it.
  EXPECT_EQ(hop["response"]["redirectURL"], "/final");
  // A redirected hop is closed at the time of the next request, so all of its time counts as wait.
  EXPECT_EQ(hop["timings"]["receive"], 0.0);
  // A set, because the order of the cookies in the header does not matter here.
  std::set<std::string> sent;
  for (const auto& c : hop["request"]["cookies"]) sent.insert(c["name"].get<std::string>() + "=" + c["value"].get<std::string>());
  EXPECT_EQ(sent, (std::set<std::string>{"a=1", "id=42"})) << "the cookies the browser sent: " << hop.dump(2);

  json final = find("/final");
  ASSERT_FALSE(final.is_null());
  EXPECT_EQ(final["response"]["status"], 200);
  EXPECT_EQ(final["response"]["cookies"], json::parse(R"([{"name":"id","value":"42","path":"/","httpOnly":true}])"));
  // A text response comes back as plain text, so it is stored without base64.
  EXPECT_EQ(final["response"]["content"]["text"], "<title>Final</title>");

  // Index 1 is the request made by /two; index 0 is the one by /one.
  json second = find("/style.css", "GET", 1);
  ASSERT_FALSE(second.is_null()) << entries.dump(2);
  EXPECT_EQ(second["_fromCache"], true);

  json text = find("/form", "POST", 0);
  json bytes = find("/form", "POST", 1);
  ASSERT_FALSE(text.is_null() || bytes.is_null());
  EXPECT_EQ(text["request"]["postData"], json::parse(R"({"mimeType":"text/plain","text":"x=1&y=2"})"));
  // The three bytes E9 74 E9 are not valid UTF-8 and come out as Latin-1 text.
  EXPECT_EQ(bytes["request"]["postData"]["text"], "été");

  json refused = find("/refused");
  ASSERT_FALSE(refused.is_null());
  // A refused connection has no response, so the status is 0. The error must be present, but its
  // wording is left to the browser.
  EXPECT_EQ(refused["response"]["status"], 0);
  EXPECT_NE(refused["response"].value("_error", ""), "");
}

}  // namespace
}  // namespace vexa
