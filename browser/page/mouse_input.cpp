/*
 * Sends clicks and drags to the page as Input.dispatchMouseEvent commands. mouseClickAt works on a
 * client it is given and lets the caller cut its waits short, while clickAt and drag first need a
 * connected client. Those two build their events with mouseEvent, which limits the coordinates,
 * and each looks after every press or move for a reason to stop: clickAt asks for a pending
 * dialog, drag reads the outcome that deliver reports. The events of one gesture go out strictly
 * one after another.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "base/json_fields.h"
#include "base/text.h"
#include "browser/trusted_input.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// mouseClickAt keeps the button down this long; clickAt adds no pause of its own.
constexpr auto kPressHold = 20ms;
// Slept after each answered move, so a drag of 4 steps takes at least 40 ms.
constexpr auto kDragStepPause = 10ms;

json notConnected() { return json{{"error", "CDP not connected"}}; }

// Input coordinates stay within what the browser's 32-bit points hold.
int64_t coordinate(double value) {
  constexpr double low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
  // The clamp has to come before the cast, because converting a double outside the integer's range
  // is undefined. The fraction is cut toward zero, so -6.67 becomes -6.
  return static_cast<int64_t>(std::trunc(std::clamp(value, low, high)));
}
// Huge values lose low digits as a double, but they are clamped anyway; 32-bit values convert
// exactly.
int64_t coordinate(int64_t value) { return coordinate(static_cast<double>(value)); }

json mouseEvent(const char* type, int64_t x, int64_t y, const std::string& button, int64_t mask) {
  return json{{"type", type}, {"x", coordinate(x)}, {"y", coordinate(y)}, {"button", button}, {"modifiers", mask}};
}

}  // namespace

// A reply not marked abandoned counts as answered, even if it carries an error. For an abandoned
// one, whether the command had gone out decides between givenUp and notSent.
TrustedInput::Delivery TrustedInput::deliver(CDPClient& client, const std::string& method, const json& params) {
  auto pending = client.sendLater(method, params);
  bool sent = pending.sent();
  if (!base::booleanField(pending.wait(), "abandoned").value_or(false)) return Delivery::answered;
  return sent ? Delivery::givenUp : Delivery::notSent;
}

// Case is ignored, unknown names add nothing, and a repeated name sets the same bit again: ctrl
// with shift gives 2 | 8 = 10.
int64_t TrustedInput::modifierMask(const std::vector<std::string>& names) {
  int64_t mask = 0;
  for (const auto& name : names) {
    std::string lowered = base::unicodeLower(name);
    if (lowered == "alt" || lowered == "option") mask |= 1;
    if (lowered == "ctrl" || lowered == "control") mask |= 2;
    if (lowered == "cmd" || lowered == "command" || lowered == "meta") mask |= 4;
    if (lowered == "shift") mask |= 8;
  }
  return mask;
}

void TrustedInput::mouseClickAt(CDPClient& client, double x, double y, const std::function<bool()>& stopWaiting) {
  auto event = [&](const char* type) {
    return json{{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}};
  };
  // The browser answers an event once the page's handlers have run, and a
  // handler that opened a dialog runs until the dialog is answered.
  auto dispatch = [&](const char* type) {
    client.sendLater("Input.dispatchMouseEvent", event(type)).waitUnless(CDPClient::kDefaultTimeout, stopWaiting);
  };
  dispatch("mousePressed");
  // An empty std::function throws when called, hence the first test. If the caller wants to stop
  // after the press, no release is sent.
  if (stopWaiting && stopWaiting()) return;
  std::this_thread::sleep_for(kPressHold);
  dispatch("mouseReleased");
}

json TrustedInput::clickAt(int64_t x, int64_t y, const std::string& button, int64_t clicks,
                        const std::vector<std::string>& modifiers) {
  auto client = connectedClient();
  if (!client) return notConnected();
  // The match is exact, so any other name, "Right" included, becomes left.
  std::string sent = button == "right" ? "right" : button == "middle" ? "middle" : "left";
  int64_t mask = modifierMask(modifiers);
  int64_t count = std::clamp<int64_t>(clicks, 1, std::numeric_limits<int32_t>::max());
  if (auto held = heldByDialog()) return *held;
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    json event = mouseEvent(type, x, y, sent, mask);
    event["clickCount"] = count;
    awaitUnlessDialog(client->sendLater("Input.dispatchMouseEvent", event));
    if (auto dialog = pendingDialog())
      return withOpenedDialog(json{{"status", "clicked"}, {"x", x}, {"y", y}}, *dialog);
  }
  // The answer repeats the coordinates as the caller gave them, not as clamped for the events.
  return json{{"status", "clicked"}, {"x", x}, {"y", y}};
}

json TrustedInput::drag(int64_t fromX, int64_t fromY, int64_t toX, int64_t toY, int64_t steps, const std::string& button,
                     const std::vector<std::string>& modifiers) {
  auto client = connectedClient();
  if (!client) return notConnected();
  // Only right is told apart here; a middle drag goes out as left.
  std::string sent = button == "right" ? "right" : "left";
  int64_t mask = modifierMask(modifiers);
  // At least one step, so the division by n below is never by zero.
  int64_t n = std::clamp<int64_t>(steps, 1, kMaxDragSteps);

  json ends = {{"from", json::array({fromX, fromY})}, {"to", json::array({toX, toY})}};
  // A dialog that a handler opened stopped the drag before its release: the
  // button is still down at the last point the page was sent.
  json reached = json::array({coordinate(fromX), coordinate(fromY)});
  // Captures reached by reference, so the answer holds the point as it stands when the drag stops.
  auto interrupted = [&] {
    json answer = ends;
    answer.update(json{{"status", "drag_interrupted"}, {"released", false}, {"reached", reached}});
    return answer;
  };

  json press = mouseEvent("mousePressed", fromX, fromY, sent, mask);
  press["clickCount"] = 1;
  if (deliver(*client, "Input.dispatchMouseEvent", press) != Delivery::answered) return interrupted();
  // In double precision, so no difference of two coordinates overflows.
  double x0 = static_cast<double>(fromX), y0 = static_cast<double>(fromY);
  double dx = static_cast<double>(toX) - x0, dy = static_cast<double>(toY) - y0;
  for (int64_t i = 1; i <= n; ++i) {
    double t = static_cast<double>(i) / static_cast<double>(n);
    // The last step takes the target itself, so rounding cannot miss it. From 0 to 10 in 3 steps,
    // 3.33 and 6.67 are cut to 3 and 6, then comes 10.
    int64_t x = i == n ? coordinate(toX) : coordinate(x0 + dx * t);
    int64_t y = i == n ? coordinate(toY) : coordinate(y0 + dy * t);
    auto moved = deliver(*client, "Input.dispatchMouseEvent", mouseEvent("mouseMoved", x, y, sent, mask));
    // A move that went out counts as reached even when its answer was given up; an unsent one
    // leaves the previous point.
    if (moved != Delivery::notSent) reached = json::array({x, y});
    if (moved != Delivery::answered) return interrupted();
    std::this_thread::sleep_for(kDragStepPause);
  }
  json release = mouseEvent("mouseReleased", toX, toY, sent, mask);
  release["clickCount"] = 1;
  // Unlike a move, a release that was sent but given up still completes the drag; only an unsent
  // one leaves the button down.
  if (deliver(*client, "Input.dispatchMouseEvent", release) == Delivery::notSent) return interrupted();
  ends["status"] = "dragged";
  return ends;
}

}  // namespace vexa
