/*
 * Clicks the element that a visible text names: a page script picks it and gives an aim point,
 * mouse input over CDP presses there, and the page is compared before and after. The watch must
 * start before the press, because the evidence is measured against it. Unlike the click by
 * selector, this path makes no hit test and loads no link itself; answerClick settles the final
 * status.
 */
#include <thread>

#include "base/json_fields.h"
#include "browser/runtime_values.h"
#include "browser/trusted_input.h"
#include "browser/page/trusted_click_steps.h"
#include "resources/resource.h"

namespace vexa {
namespace {

constexpr const char* kNoEffectHint =
    "Click dispatched but page fingerprint unchanged. Try scrolling the target into view, dismissing overlays, or "
    "`web vision_click { goal }`.";

}  // namespace

json TrustedInput::clickByText(const std::string& text) {
  auto client = connectedClient();
  if (!client) return json{{"error", "CDP not connected"}};
  if (auto held = heldByDialog()) return *held;
  static const std::string script(resources::resource("page-agent/text_search.js"));
  // The text goes in as a literal: a quote, a backslash or a line break in it stays text.
  std::string expression =
      "(" + script + ")(" + jsStringLiteral(text) + ", " + clickWitnessScript() + ", " + clickAimScript() + ")";
  json reply = client->send("Runtime.evaluate",
                            json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", false}});
  auto found = reply.contains("exceptionDetails") ? std::nullopt : resultObject(reply);
  if (!found) return json{{"error", "click_by_text failed"}, {"details", reply}};
  auto status = base::textField(*found, "status").value_or("");
  if (status == "disabled")
    return disabledAnswer(json{{"text", base::textField(*found, "label").value_or("")},
                               {"tag", base::textField(*found, "tag").value_or("")}},
                          base::textField(*found, "element").value_or(text));
  // Answers such as "not_visible" or "empty_text" leave here unchanged, before the session is
  // primed or the mouse moves.
  if (status != "found") return *found;
  auto x = base::numberField(*found, "x"), y = base::numberField(*found, "y");
  if (!x || !y) return json{{"error", "click_by_text: missing coordinates"}, {"details", *found}};

  std::this_thread::sleep_for(trusted_click::kBeforeClick);
  auto idsBefore = pageTargetIds();
  std::string expectedUrl = link_.session.currentTab().url;
  // Priming comes before the watch, so its own traces are part of the baseline.
  primeUserActivation(*client);
  auto watch = watchClick(*client, ViewportPoint{*x, *y});
  mouseClickAt(*client, *x, *y, dialogOpened());

  json result = {{"status", "clicked"},
                 {"text", base::textField(*found, "label").value_or("")},
                 {"tag", base::textField(*found, "tag").value_or("")},
                 {"cursor", base::textField(*found, "cursor").value_or("")},
                 {"candidates", found->contains("candidates") ? (*found)["candidates"] : json(0)},
                 {"transport", "cdp-input-text"}};
  // An open dialog blocks page scripts, so the answer leaves before receipt and fingerprint are
  // read.
  if (auto dialog = pendingDialog()) return withOpenedDialog(std::move(result), *dialog);
  std::this_thread::sleep_for(trusted_click::kAfterClick);
  auto evidence = clickEvidence(*client, watch, clickReceipt(*client), PrintChange::any);
  // Covers the fingerprint alone, and is true when either print could not be read. The verdict
  // below rests on more: an inert button that took the click gives false here and still counts as
  // clicked.
  result["dom_changed"] = evidence.pageChanged;
  if (!evidence.happened()) {
    result["status"] = "no_effect";
    result["hint"] = kNoEffectHint;
  }
  json report = link_.adoptSpawnedTab(*client, expectedUrl, idsBefore);
  for (const auto& [key, value] : report.items()) result[key] = value;
  return answerClick(std::move(result), evidence);
}

}  // namespace vexa
