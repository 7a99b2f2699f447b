// The HAR recorder over the events of 5,000 requests (redirect hops, cookies
// both ways, post data, fetched bodies) replayed by a scripted DevTools
// endpoint: the time and the peak memory of its stop, against serialising
// the same entries with the JSON writer alone, in the same run.
//
//   har_bench [requests]
// The last line is "ratio <stop / writer alone>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/json.h"
#include "browser/cdp_client.h"
#include "browser/har_recorder.h"
#include "browser/testing/fake_devtools_server.h"

using Clock = std::chrono::steady_clock;
using vexa::json;

namespace {

// The process's peak resident memory so far, in KiB.
long peakKiB() {
  // Linux reports the peak as a line such as "VmHWM:   5120 kB". Reading starts after the
  // six-character prefix, and atol skips the blanks and stops at the unit, giving 5120. Without
  // the file or the line the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Builds one DevTools event as text. It has a method but no id, which is what tells an event from
// the reply to a command.
std::string eventText(const char* method, json params) {
  return json{{"method", method}, {"params", std::move(params)}}.dump();
}

// Builds every event ahead of the run, so that the replay only sends finished strings. Each
// request gives five events, and each tenth one a sixth for its redirect: 5000 requests make
// 25,500 events.
std::vector<std::string> trafficOf(int requests) {
  std::vector<std::string> events;
  double t = 1000;
  for (int i = 0; i < requests; ++i) {
    std::string id = "r" + std::to_string(i);
    std::string url = "http://127.0.0.1:8080/item/" + std::to_string(i) + "?page=" + std::to_string(i % 7) + "&q=a%20b";
    json headers = {{"Accept", "*/*"}, {"Cookie", "session=abc123; theme = dark; n=" + std::to_string(i)},
                    {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/120"}};
    json request = {{"url", url}, {"method", i % 5 == 0 ? "POST" : "GET"}, {"headers", headers}};
    // Every fifth request is a POST whose body travels base64-encoded, as DevTools sends post data
    // entries; request 5 carries "field=5&x=1".
    if (i % 5 == 0) {
      request["headers"]["Content-Type"] = "application/x-www-form-urlencoded";
      request["postDataEntries"] = json::array({{{"bytes", vexa::base::base64Encode("field=" + std::to_string(i) + "&x=1")}}});
    }
    json sent = {{"requestId", id}, {"timestamp", t}, {"wallTime", 1.7e9 + t}, {"type", "XHR"},
                 {"initiator", {{"type", "script"}}}, {"documentURL", "http://127.0.0.1:8080/"}, {"request", request}};
    events.push_back(eventText("Network.requestWillBeSent", sent));
    // A redirect is a second requestWillBeSent under the same request id, carrying the response
    // that ended the first hop. Index 0 counts, so 11 requests have two redirects, at 0 and 10.
    if (i % 10 == 0) {
      json redirect = {{"status", 302}, {"statusText", "Found"}, {"protocol", "http/1.1"},
                       {"headers", {{"Location", url + "&hop=2"}, {"Set-Cookie", "hop=1; Path=/"}}}};
      // The first event is already stored as text, so changing this object affects only the second
      // hop.
      sent["timestamp"] = t + 0.01;
      sent["redirectResponse"] = redirect;
      sent["request"]["url"] = url + "&hop=2";
      events.push_back(eventText("Network.requestWillBeSent", sent));
    }
    events.push_back(eventText("Network.requestWillBeSentExtraInfo", {{"requestId", id}, {"headers", headers}}));
    // The Set-Cookie value holds two cookies separated by a newline, the form in which DevTools
    // reports a repeated header.
    json response = {{"status", 200}, {"statusText", "OK"}, {"protocol", "h2"}, {"mimeType", "application/json"},
                     {"remoteIPAddress", "127.0.0.1"}, {"remotePort", 8080},
                     {"headers", {{"Content-Type", "application/json"},
                                  {"Set-Cookie", "id=" + std::to_string(i) + "; Path=/x; HttpOnly; Secure\nb=2"},
                                  {"Cache-Control", "no-store"}}}};
    events.push_back(eventText("Network.responseReceived", {{"requestId", id}, {"timestamp", t + 0.02}, {"response", response}}));
    events.push_back(eventText("Network.dataReceived", {{"requestId", id}, {"dataLength", 512}, {"encodedDataLength", 300}}));
    events.push_back(eventText("Network.loadingFinished", {{"requestId", id}, {"timestamp", t + 0.03}, {"encodedDataLength", 400}}));
    // Requests start 1 ms apart but last 30 ms, so their timestamps overlap although the events of
    // each stay together in the list.
    t += 0.001;
  }
  return events;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
  auto events = std::make_shared<std::vector<std::string>>(trafficOf(requests));
  const std::string body = json{{"id", 1}, {"items", json::array({"alpha", "beta", "gamma", "delta"})}}.dump();
  const json bodyReply = {{"body", vexa::base::base64Encode(body)}, {"base64Encoded", true}};

  vexa::testing::FakeDevToolsServer server;
  // The replay command is answered only after all events have gone out, so its reply follows them
  // on the connection. Body requests get the same prepared body each time, and other commands an
  // empty object.
  server.setHandler([events, bodyReply](vexa::testing::FakeDevToolsServer::Peer& peer, const json& command) {
    std::string method = command.value("method", "");
    if (method == "Bench.replay")
      for (const auto& e : *events) peer.sendText(e);
    peer.reply(command["id"], method == "Network.getResponseBody" ? bodyReply : json::object());
  });
  auto client = std::make_shared<vexa::CDPClient>();
  if (!client->connect(server.webSocketURL())) {
    std::fprintf(stderr, "cannot connect to the scripted endpoint\n");
    return 1;
  }

  // Taken after the events are built, so the memory they need is not charged to the recorder.
  long before = peakKiB();
  auto recorder = std::make_shared<vexa::HARRecorder>(client, true);
  auto t0 = Clock::now();
  // Recording has to be on before the replay, or the events would arrive with nothing collecting
  // them.
  recorder->start();
  client->send("Bench.replay", std::nullopt, std::chrono::minutes(2));
  // Waiting here puts the body fetches in the replay time and leaves only the building of the
  // document for stop.
  recorder->waitForBodies();
  auto t1 = Clock::now();
  std::string document = recorder->stop();
  auto t2 = Clock::now();
  // Read before the document is parsed and written again, since those copies could raise the peak
  // too.
  long peak = peakKiB();

  auto parsed = vexa::base::parseJson(document);
  if (!parsed) {
    std::fprintf(stderr, "the recorder wrote no document\n");
    return 1;
  }
  size_t entries = (*parsed)["log"]["entries"].size();
  // The writer alone: the same document, already built, serialised again.
  auto t3 = Clock::now();
  // Only the dump lies between the two stamps; the parse that built the tree came earlier.
  std::string again = parsed->dump(2);
  auto t4 = Clock::now();

  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double stopMs = ms(t2 - t1);
  double writerMs = ms(t4 - t3);
  std::printf("HAR recorder, %d requests replayed (%zu events), %zu entries, %zu bytes\n", requests, events->size(),
              entries, document.size());
  std::printf("replay with body fetches   %8.1f ms\n", ms(t1 - t0));
  std::printf("stop                       %8.1f ms\n", stopMs);
  std::printf("JSON writer alone          %8.1f ms (%zu bytes)\n", writerMs, again.size());
  std::printf("peak memory                %8.1f MiB above the start (%.1f MiB in all)\n", (peak - before) / 1024.0,
              peak / 1024.0);
  std::printf("ratio %.2f\n", writerMs > 0 ? stopMs / writerMs : 0.0);
  // Each redirect adds an entry, and the division rounds up: 5000 requests must give 5000 + 500
  // entries, and 11 must give 11 + 2. Any other count makes the run fail.
  return entries == static_cast<size_t>(requests + (requests + 9) / 10) ? 0 : 1;
}
