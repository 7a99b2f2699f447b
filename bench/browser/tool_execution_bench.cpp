// Scanned tools run by executeTool on the peers' scenario page, in the
// automation browser as the server launches it: the click of "Check
// availability" and the typing of a name into "Full name", beside the raw
// DevTools floor of the same steps on a session of its own (the button's box
// by one evaluate and the press-and-release pair; the field's focus and one
// Input.insertText) and beside the peers' click and type steps on the same
// page, all in the same run. Rounds alternate the floor and executeTool; each
// click starts from the unchecked status line, each typing from an empty
// field, and each answer and effect is checked.
//
// The goal: a click within the floor plus its own fixed pauses (0.06 s
// before, 0.02 s between press and release, 0.25 s before it is judged) plus
// 10 ms, the typing within the floor plus 10 ms. Shown apart: the click of a
// document's first tool, which also sends the activation gesture; a click
// whose change of the page is too small for the fingerprint, which the
// agent's own click follows; the fill's key events alone.
//
//   tool_execution_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "bench/bench_peers.h"
#include "bench/bench_timing.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/scenario_page.h"

using vexa::json;
using vexa::bench::Clock;
using vexa::bench::median;
using vexa::bench::millisSince;

namespace {

constexpr double kClickPausesMs = 60 + 20 + 250;
constexpr double kSlackMs = 10;
constexpr const char* kName = "Ada Lovelace";

json evaluate(vexa::CDPClient& client, const std::string& expression) {
  return client.send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}})["result"].value(
      "value", json());
}

void resetStatus(vexa::CDPClient& client) {
  evaluate(client, "document.getElementById('status').textContent = 'Not checked yet'");
}
void emptyField(vexa::CDPClient& client) { evaluate(client, "document.getElementById('name').value = ''"); }
bool checked(vexa::CDPClient& client) {
  return evaluate(client, "document.getElementById('status').textContent") ==
         "Available: 3 in stock, ready to ship tomorrow";
}
bool named(vexa::CDPClient& client) { return evaluate(client, "document.getElementById('name').value") == kName; }

// The floor: what any client must send for the same click and typing.
void rawClick(vexa::CDPClient& raw) {
  json box = evaluate(raw,
                      "(() => { const r = document.querySelector('button[type=button]').getBoundingClientRect(); "
                      "return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()");
  for (const char* type : {"mousePressed", "mouseReleased"})
    raw.send("Input.dispatchMouseEvent", json{{"type", type}, {"x", box["x"]}, {"y", box["y"]}, {"button", "left"},
                                              {"clickCount", 1}});
}
void rawType(vexa::CDPClient& raw) {
  evaluate(raw, "document.getElementById('name').focus()");
  raw.send("Input.insertText", json{{"text", kName}});
}

// The scanned tool's name by its label.
std::string toolNamed(const json& scan, const std::string& label) {
  for (const auto& tool : scan.value("tools", json::array()))
    if (tool.value("label", "") == label) return tool.value("name", "");
  return "";
}

struct Figures {
  std::vector<double> floor, tool, keys;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // The automation browser as the server launches it, on a fresh profile,
  // headless as without a display; a scan writes its shadow log there too.
  vexa::testing::ScopedTempHome home;
  ::unsetenv("DISPLAY");
  vexa::testing::FixtureHttpServer pages;
  pages.addRoute("/scenario", "text/html", vexa::testing::scenarioPage());
  auto owner = std::make_shared<vexa::CDPBridge>(vexa::CDPBridge::Role::chrome(), 9222, vexa::TabStore::shared());
  auto& session = *owner;
  // Every way out stops the browser.
  struct Stop {
    vexa::CDPBridge& session;
    ~Stop() { session.launcher().terminate(); }
  } stop{session};
  json launched = session.tabs().launch();
  if (launched.value("status", "") != "launched") {
    std::fprintf(stderr, "launch failed: %s\n", launched.dump().c_str());
    return 1;
  }
  std::shared_ptr<vexa::CDPClient> client;
  std::string button, field;
  json scan;
  // A new document, scanned as an agent's first look, and its first click.
  auto firstLook = [&] {
    scan = session.tabs().navigateAndSummarize(pages.url("/scenario"));
    if (scan.value("status", "") != "navigated") return false;
    client = session.client();
    client->send("Emulation.setDeviceMetricsOverride",
                 json{{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});
    scan = session.pageScans().pageSummary();
    button = toolNamed(scan, "Check availability");
    field = toolNamed(scan, "Full name");
    return !button.empty() && !field.empty();
  };
  json answer;
  auto click = [&] { answer = session.pageScans().executeTool(button, json::object()); };
  auto clickDone = [&] {
    return answer.value("status", "") == "clicked" && answer.value("transport", "") == "cdp-input" && checked(*client);
  };
  auto type = [&] { answer = session.pageScans().executeTool(field, json{{"value", kName}}); };
  auto typeDone = [&] {
    return answer.value("status", "") == "filled" && !answer.contains("transport") && named(*client);
  };

  std::vector<double> firstClicks;
  for (int i = 0; i < 3; ++i) {
    if (!firstLook()) {
      std::fprintf(stderr, "no scan of the scenario page with \"Check availability\" and \"Full name\": %s\n",
                   scan.dump().substr(0, 2000).c_str());
      return 1;
    }
    auto start = Clock::now();
    click();
    firstClicks.push_back(millisSince(start));
    if (!clickDone()) {
      std::fprintf(stderr, "the first click did not check availability: %s\n", answer.dump().c_str());
      return 1;
    }
  }

  // The floor on a session of its own to the same tab.
  auto tabId = session.withState([](vexa::CDPBridge::State& s) { return s.currentTargetId.value_or(""); });
  auto attached = session.launcher().connectToTarget(tabId);
  if (!attached) {
    std::fprintf(stderr, "no second session on the tab: %s\n", attached.error().c_str());
    return 1;
  }
  vexa::CDPClient& raw = **attached;
  Figures clicks, typings;
  auto startUnchecked = [&] { resetStatus(*client); };
  auto startEmpty = [&] { emptyField(*client); };
  auto focusEmpty = [&] {
    emptyField(*client);
    evaluate(*client, "document.getElementById('name').focus()");
  };
  struct Step {
    std::function<void()> reset, run;
    std::function<bool()> done;
    const char* fault;
    std::vector<double>* times;
  };
  const Step steps[] = {
      {startUnchecked, [&] { rawClick(raw); }, [&] { return checked(*client); },
       "the raw click did not check availability", &clicks.floor},
      {startUnchecked, click, clickDone, "executeTool's click did not check availability", &clicks.tool},
      {startEmpty, [&] { rawType(raw); }, [&] { return named(*client); },
       "the raw typing left the field without the name", &typings.floor},
      {startEmpty, type, typeDone, "executeTool's fill left the field without the name", &typings.tool},
      // The fill's own typing apart: two key events a character, as it sends them.
      {focusEmpty, [&] { vexa::TrustedInput::typeViaKeyEvents(*client, kName); }, [&] { return named(*client); },
       "the key events left the field without the name", &typings.keys},
  };
  // Round 0 warms them up.
  for (int i = 0; i <= rounds; ++i) {
    for (const auto& step : steps) {
      step.reset();
      answer = nullptr;
      auto start = Clock::now();
      step.run();
      double ms = millisSince(start);
      if (!step.done()) {
        std::fprintf(stderr, "%s: %s\n", step.fault, answer.dump().c_str());
        return 1;
      }
      if (i > 0) step.times->push_back(ms);
    }
  }
  raw.disconnect();

  // A change of the status line too small for the page fingerprint (under
  // 20 characters): the click is judged by it, so the agent's click follows.
  evaluate(*client,
           "document.querySelector('button[type=button]').onclick = () => "
           "{ document.getElementById('status').textContent = 'Available: 3'; }");
  std::vector<double> smallChanges;
  std::string smallAnswer;
  for (int i = 0; i < std::min(rounds, 5); ++i) {
    resetStatus(*client);
    auto start = Clock::now();
    click();
    smallChanges.push_back(millisSince(start));
    smallAnswer = answer.value("status", "?");
  }

  double floorClick = median(clicks.floor), toolClick = median(clicks.tool);
  double floorType = median(typings.floor), toolType = median(typings.tool);
  double clickGoal = floorClick + kClickPausesMs + kSlackMs, typeGoal = floorType + kSlackMs;
  std::printf("executeTool on the scenario page (\"Check availability\", \"Full name\"), milliseconds, median of %d\n",
              rounds);
  std::printf("  %-48s %8.1f\n", "raw click (evaluate box + press + release)", floorClick);
  std::printf("  %-48s %8.1f  goal %.1f (floor + %.0f of pauses + %.0f) %s\n", "executeTool click", toolClick,
              clickGoal, kClickPausesMs, kSlackMs, toolClick <= clickGoal ? "ok" : "OVER");
  std::printf("  %-48s %8.1f\n", "  of which above floor and pauses", toolClick - floorClick - kClickPausesMs);
  std::printf("  %-48s %8.1f\n", "first click of a document (activation gesture)", median(firstClicks));
  std::printf("  %-48s %8.1f  answers \"%s\"\n", "click whose change is under 20 characters", median(smallChanges),
              smallAnswer.c_str());
  std::printf("  %-48s %8.1f\n", "raw typing (focus + Input.insertText)", floorType);
  std::printf("  %-48s %8.1f  goal %.1f (floor + %.0f) %s\n", "executeTool fill", toolType, typeGoal, kSlackMs,
              toolType <= typeGoal ? "ok" : "OVER");
  std::printf("  %-48s %8.1f\n", "  of which the name as 24 key events", median(typings.keys));
  std::fflush(stdout);

  for (const char* step : {"click", "type"}) {
    double ours = std::string(step) == "click" ? toolClick : toolType;
    for (const auto& peer : vexa::bench::peerStep(vexa::testing::sourceDir() + "/bench/browser",
                                                  vexa::testing::npmCache(), pages.url("/scenario"), rounds, step)) {
      if (!peer.skipped.empty()) {
        std::printf("  %-48s skipped: %s\n", peer.peer.c_str(), peer.skipped.c_str());
        continue;
      }
      std::printf("  %-48s %8.1f  ratio executeTool / it %.2f\n", peer.peer.c_str(), peer.medianMs,
                  peer.medianMs > 0 ? ours / peer.medianMs : 0.0);
    }
  }
  return toolClick <= clickGoal && toolType <= typeGoal ? 0 : 2;
}
