/*
 * Runs the page agent's scan in the current tab over CDP and turns its record into stored state
 * (elements, containers, tools, fingerprint) and a JSON summary for the caller. pageSummary drives
 * this: it refuses while a dialog is open, scans, and scans once more after a network wait if
 * unhydratedReason finds the first answer incomplete. scanPage makes the round trip and swaps the
 * new state in with one withState call. isToolPoolFresh later compares the stored fingerprint with
 * a live one to tell whether the page has changed.
 */
#include "base/json_fields.h"
#include "base/log.h"
#include "browser/downloads.h"
#include "browser/javascript_dialogs.h"
#include "browser/page_scans.h"
#include "browser/runtime_values.h"

namespace vexa {
namespace {

constexpr const char* kScanDeclaration = "function() { return window.__vexaCDP.scan(); }";
// Joins the address, the number of interactive elements and the number of the body's direct
// children. Only these three are compared, so a change of text alone does not alter the
// fingerprint.
constexpr const char* kFingerprintExpression =
    "[location.href, document.querySelectorAll('button, a[href], input, textarea, select, [role=\"button\"], "
    "[tabindex]').length, document.body ? document.body.childElementCount : 0].join('|')";
constexpr const char* kElementCountExpression = "document.querySelectorAll('*').length";
constexpr const char* kHydrationCounts[] = {"form_fields_in_dom", "fill_tool_count", "result_card_count",
                                            "card_interactives_in_dom", "card_interactives_tagged"};

// The dictionaries of a list in the record; anything else counts as none.
std::vector<json> dictionaries(const json& record, const char* key) {
  std::vector<json> found;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return found;
  for (const auto& item : *it)
    if (item.is_object()) found.push_back(item);
  return found;
}

// An error answer has no toolCount, so it reads as 0 here and unhydratedReason asks for a retry.
int64_t countOf(const json& answer, const char* key) { return base::integerField(answer, key).value_or(0); }

CDPClient::Pending evaluateLater(CDPClient& client, const char* expression) {
  return client.sendLater("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}});
}

// Carries the tools and count keys of a scan answer, empty, so a caller that reads them needs no
// special case. A dialog record without a type is called just "dialog" in the hint.
json blockedPageAnswer(const json& dialog, const std::string& url, const std::string& title) {
  std::string type = base::textField(dialog, "type").value_or("dialog");
  return json{{"url", url},
              {"title", title},
              {"elements", json::array()},
              {"tools", json::array()},
              {"element_count", 0},
              {"toolCount", 0},
              {"pending_dialog", dialog},
              {"hint", "A native JS " + type + " is open and blocking the page. Call " +
                           JavaScriptDialogs::kAnswerCall + " to resolve it, then retry."}};
}

}  // namespace

json PageScans::pageSummary(const Text& query) {
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  // A dialog blocks the page's scripts, so a scan would only wait out its time.
  if (auto dialog = link_.pendingDialog()) {
    auto page = link_.currentPage();
    return blockedPageAnswer(*dialog, page.url, page.title);
  }
  // One may open while the scan runs (a timer an earlier click set, a tab
  // sharing the page's event loop): the scan then stops waiting and names it.
  CDPClient::GiveUpScope held(*client, [this] { return link_.pendingDialog().has_value(); });

  int64_t elementCount = 0;
  json answer = scanPage(*client, &elementCount);
  if (auto reason = unhydratedReason(answer)) {
    Log::info("cdp-bridge", "Scan unhydrated (" + *reason + ") — waiting for idle before retry");
    link_.waitForNetworkIdle(200, 400, 3000);
    answer = scanPage(*client, &elementCount);
    if (auto dialog = link_.pendingDialog()) answer["pending_dialog"] = *dialog;
    fuseScan(answer, *client, query, elementCount);
    return answer;
  }
  if (auto dialog = link_.pendingDialog()) answer["pending_dialog"] = *dialog;
  // Downloads are added only on this path; an answer that came from the retry goes without them.
  link_.downloads.addToSummary(answer);
  fuseScan(answer, *client, query, elementCount);
  return answer;
}

// When the scan yields no record, this returns an error object and leaves the state of the last
// good scan in place. documentElements may be null; otherwise it is written even if the scan
// fails.
json PageScans::scanPage(CDPClient& client, int64_t* documentElements) {
  // Held to the end of the method, so a second scan waits here until the first has published. The
  // state itself is entered only for the swap, not while the page is working.
  std::lock_guard serial(scanSerial_);
  link_.agentWorld.ensurePageAgent();
  // Sent behind the scan without waiting for it: all three see the page as
  // the scan leaves it, in one round trip rather than three.
  auto scan = link_.agentWorld.callFunctionLater(client, kScanDeclaration, json::array());
  auto fingerprinted = evaluateLater(client, kFingerprintExpression);
  auto counted = evaluateLater(client, kElementCountExpression);
  // All three replies are collected before any is judged, so the early returns below leave no
  // command pending.
  json reply = scan.wait();
  json fingerprint = fingerprinted.wait();
  json count = counted.wait();
  const json* value = base::objectField(count, "result");
  if (documentElements) *documentElements = value ? base::integerField(*value, "value").value_or(0) : 0;
  auto record = resultObject(reply);
  if (!record) {
    const json* result = base::objectField(reply, "result");
    if (auto description = result ? base::textField(*result, "description") : std::nullopt)
      return json{{"error", "Scan JS error: " + *description}};
    return json{{"error", "Scan returned no data"}};
  }

  auto elements = dictionaries(*record, "elements");
  auto containers = dictionaries(*record, "containers");
  auto grids = dictionaries(*record, "grids");
  auto tabs = dictionaries(*record, "tabs");
  auto url = base::textField(*record, "url");
  auto title = base::textField(*record, "title");

  std::map<std::string, PageTool> toolMap;
  std::map<std::string, std::string> signatures;
  for (const auto& tool : dictionaries(*record, "tools")) {
    auto name = base::textField(tool, "name");
    auto elementId = base::integerField(tool, "elementId");
    auto action = base::textField(tool, "action");
    // A tool missing any of the three is dropped. Names are the map's keys, so of two tools with
    // one name the later replaces the earlier.
    if (!name || !elementId || !action) continue;
    std::string label = base::textField(tool, "label").value_or(base::textField(tool, "description").value_or(""));
    toolMap[*name] = PageTool{static_cast<int>(*elementId), *action, label};
    if (auto signature = base::textField(tool, "signature"); signature && !signature->empty())
      signatures[*name] = *signature;
  }
  // Must come before the swap below, which moves elements and toolMap away.
  json descriptors = buildToolDescriptors(toolMap, elements, signatures);

  // Readers see one scan whole, never one scan's elements beside another's tools.
  size_t elementCount = elements.size(), toolCount = toolMap.size();
  auto [pageUrl, pageTitle] = withState([&](State& s) {
    s.elements = std::move(elements);
    s.containers = std::move(containers);
    // An unreadable fingerprint is stored as empty, which isToolPoolFresh takes as stale.
    s.poolFingerprint = evaluatedString(fingerprint).value_or("");
    s.toolMap = std::move(toolMap);
    return link_.recordPage(url, title);
  });
  Log::info("cdp-bridge", "Scanned " + std::to_string(elementCount) + " elements, " + std::to_string(toolCount) +
                              " tools, " + std::to_string(grids.size()) + " grids from " + pageUrl);

  // Both counts are of descriptors, not of what was scanned. If one of 5 tools has no matching
  // element, the log line says 5 and both counts say 4.
  size_t described = descriptors.size();
  json answer = {{"status", "scanned"}, {"source", "cdp"}, {"transport", "cdp"},
                 {"toolCount", described}, {"element_count", described}};
  answer["tools"] = std::move(descriptors);
  if (!pageUrl.empty()) answer["url"] = pageUrl;
  if (!pageTitle.empty()) answer["title"] = pageTitle;
  if (!grids.empty()) answer["grids"] = grids;
  if (!tabs.empty()) answer["tabs"] = tabs;
  for (const char* key : kHydrationCounts)
    if (auto count = base::integerField(*record, key)) answer[key] = *count;
  if (base::booleanField(*record, "modal_active") == true) {
    answer["modal_active"] = true;
    if (const json* modal = base::objectField(*record, "modal")) answer["modal"] = *modal;
  }
  return answer;
}

// The checks run in order and the first match is returned; nullopt means the answer looks
// complete.
std::optional<std::string> PageScans::unhydratedReason(const json& answer) {
  if (countOf(answer, "toolCount") == 0) return "0 tools";
  if (auto grids = answer.find("grids"); grids != answer.end() && grids->is_array())
    for (const auto& grid : *grids)
      if (grid.is_object() && base::integerField(grid, "row_count") == 0) return "grid present, 0 rows";
  int64_t formFields = countOf(answer, "form_fields_in_dom");
  if (formFields > 0 && countOf(answer, "fill_tool_count") == 0)
    return "form present (" + std::to_string(formFields) + " named inputs), 0 fill tools";
  int64_t cards = countOf(answer, "result_card_count");
  int64_t inDom = countOf(answer, "card_interactives_in_dom");
  int64_t tagged = countOf(answer, "card_interactives_tagged");
  // Fewer than half tagged, written as a product so that an odd total is not rounded: 3 of 7 gives
  // 6 < 7 and a reason, 4 of 7 gives 8 and none.
  if (cards > 3 && inDom > 0 && 2 * tagged < inDom)
    return std::to_string(cards) + " result cards, " + std::to_string(tagged) + "/" + std::to_string(inDom) +
           " card interactives tagged";
  return std::nullopt;
}

std::optional<std::string> PageScans::pageFingerprint() {
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return std::nullopt;
  return evaluatedString(evaluateLater(*client, kFingerprintExpression).wait());
}

// The stored value is copied out first, so the state is not held during the round trip to the
// page. If either fingerprint is missing or empty, the answer is false.
bool PageScans::isToolPoolFresh() {
  std::string stored = withState([](State& s) { return s.poolFingerprint; });
  if (stored.empty()) return false;
  auto now = pageFingerprint();
  return now && !now->empty() && *now == stored;
}

}  // namespace vexa
