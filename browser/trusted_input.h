#pragma once
// A browser session's trusted input: mouse and key events sent through
// DevTools, clicks on elements found by selector, by text, by the text
// recognised on a screenshot or by accessibility node, typing, pasting, file
// upload, and the page agent's row and in-page tab commands. Its one piece of
// state, whether the page has seen the activation gesture, lives on the
// session's state queue.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "browser/agent_world.h"
#include "browser/page_activity.h"
#include "browser/session_link.h"
#include "recording/vision_ocr.h"

namespace vexa {

// What the web rows ask of the input of the session a call chose; their
// tests hand in a fake.
class PageInput {
 public:
  virtual ~PageInput() = default;
  // "click", "hover", "focus" or "fill" on the element behind a node id of a
  // scan or drill, reached through the browser's own node mapping.
  virtual json actOnAXNode(const std::string& axNodeId, const std::string& action,
                           const std::optional<std::string>& value, bool insertText) = 0;
  // Rows of data grids and in-page tabs by their visible text: one agent
  // command each, its answer passed back as it came. `match` is an object
  // from header to text; an absent argument reaches the agent as null.
  virtual json clickRow(const std::optional<std::string>& selector, const json& match,
                        const std::optional<std::string>& column, std::optional<int64_t> index) = 0;
  virtual json selectRows(const std::optional<std::string>& selector, const json& match, bool checked) = 0;
  virtual json switchTab(const std::string& name) = 0;
  virtual json bringToFront() = 0;
  // Through the desktop clipboard and Control+V; refused without one.
  virtual json paste(const std::string& text) = 0;
  virtual json typeKeys(const std::string& text, const std::optional<std::string>& selector, bool clear) = 0;
  virtual json pressKey(const std::string& name, bool shift) = 0;
  // In CSS pixels of the viewport.
  virtual json clickAt(int64_t x, int64_t y, const std::string& button, int64_t clicks,
                       const std::vector<std::string>& modifiers) = 0;
  virtual json drag(int64_t fromX, int64_t fromY, int64_t toX, int64_t toY, int64_t steps, const std::string& button,
                    const std::vector<std::string>& modifiers) = 0;
  // Clicks on elements no scan numbered: trusted input at the element's
  // centre, checked by the page's fingerprint, following a tab the click opened.
  virtual json clickByText(const std::string& text) = 0;
  virtual json clickBySelector(const std::string& selector, const std::optional<std::string>& text) = 0;
  // A click on text found in a screenshot of the viewport, optionally within
  // a landmark and near another text, the texts ranked with the engine given;
  // a dry run says what would be clicked.
  virtual json visionClick(const std::string& phrase, const std::optional<std::string>& containerId,
                           const std::optional<std::string>& nearText, bool dryRun, EmbeddingEngine& engine) = 0;
  // A local file into a file input, then the page told.
  virtual json uploadFile(const std::string& selector, const std::string& path) = 0;
  // Runs one call that may run the page's handlers, watching for a dialog
  // they open; an input with no page of its own runs the call as it is.
  virtual json watchingDialogs(const std::function<json()>& call) { return call(); }
};

// What trusted input needs of its session beyond the tab: the browser's
// targets, the page agent's world, the page's network, and the moves a
// click may make the session take.
struct InputLink {
  using Clock = std::chrono::system_clock;
  SessionLink session;
  // The browser's targets as the launcher lists them.
  std::function<std::vector<json>()> targets;
  // The page agent, called before and during a click or a fill.
  AgentWorld& agentWorld;
  // {"reason", "elapsed_ms", "inflight"} once the network is quiet or maxMs passed.
  std::function<json(int minWaitMs, int quietMs, int maxMs)> waitForNetworkIdle;
  // After a link click the page did not follow: the tab sent to the link's
  // address, unless it moved or began loading since `clickedAt`.
  std::function<bool(CDPClient& client, const std::string& href, Clock::time_point clickedAt,
                     bool unreadableLocationStayed)>
      followUnfollowedLink;
  // After a click: the session moves to a tab the click opened while the
  // pinned one stayed; answers the adoption report, empty when nothing opened.
  std::function<json(CDPClient& client, const std::string& priorUrl, const std::set<std::string>& idsBefore)>
      adoptSpawnedTab;
  // The confirm or prompt the page waits on; until it is answered the page
  // answers no script and takes no input.
  std::function<std::optional<json>()> pendingDialog;
  // A confirm or prompt open in another tab of the session: it holds that tab, not this page.
  std::function<std::optional<json>()> pendingDialogInOtherTab;
  // What the browser has reported of the page so far.
  std::function<PageActivity()> pageActivity;
};

class TrustedInput final : public PageInput {
 public:
  using Clock = InputLink::Clock;

  explicit TrustedInput(InputLink link);
  TrustedInput(const TrustedInput&) = delete;
  TrustedInput& operator=(const TrustedInput&) = delete;

  json actOnAXNode(const std::string& axNodeId, const std::string& action, const std::optional<std::string>& value,
                   bool insertText) override;
  json clickRow(const std::optional<std::string>& selector, const json& match,
                const std::optional<std::string>& column, std::optional<int64_t> index) override;
  json selectRows(const std::optional<std::string>& selector, const json& match, bool checked) override;
  json switchTab(const std::string& name) override;
  json bringToFront() override;
  json paste(const std::string& text) override;
  json typeKeys(const std::string& text, const std::optional<std::string>& selector, bool clear) override;
  json pressKey(const std::string& name, bool shift) override;
  json clickAt(int64_t x, int64_t y, const std::string& button = "left", int64_t clicks = 1,
               const std::vector<std::string>& modifiers = {}) override;
  static constexpr int64_t kMaxDragSteps = 1000;
  json drag(int64_t fromX, int64_t fromY, int64_t toX, int64_t toY, int64_t steps = 10,
            const std::string& button = "left", const std::vector<std::string>& modifiers = {}) override;
  json clickByText(const std::string& text) override;
  json clickBySelector(const std::string& selector, const std::optional<std::string>& text) override;
  json visionClick(const std::string& phrase, const std::optional<std::string>& containerId,
                   const std::optional<std::string>& nearText, bool dryRun, EmbeddingEngine& engine) override;
  json uploadFile(const std::string& selector, const std::string& path) override;

  // Mouse input (page/mouse_input.cpp), in CSS pixels of the viewport. The
  // release is waited for until the page has taken it, or until `stopWaiting`
  // answers true (a dialog the click opened holds the page).
  static void mouseClickAt(CDPClient& client, double x, double y, const std::function<bool()>& stopWaiting = {});
  static int64_t modifierMask(const std::vector<std::string>& names);

  // Keyboard input (page/trusted_typing.cpp): one key pair per Unicode
  // scalar. Answers how many scalars reached the page: fewer than the text
  // has once a dialog a key opened cut the typing short, the key that opened
  // it counted.
  static size_t typeViaKeyEvents(CDPClient& client, const std::string& text);
  // What of a text cut short went in: "length" (characters), "typed" and
  // "not_typed"; nothing when all of it did.
  static std::optional<json> partlyTyped(const std::string& text, size_t scalarsTyped);
  // Control+A, then Backspace, to the focused field.
  static void sendClearingKeys(CDPClient& client);
  // The second try of a fill the page did not keep: focus, clearing keys,
  // one text insertion, input and change events, and the read-back.
  json fillViaTrustedInput(CDPClient& client, int64_t elementId, const std::string& value);

  // Trusted clicks (page/trusted_clicks.cpp): what surrounds a click sent as
  // input events. The target ids the browser lists now, taken before a click.
  std::set<std::string> pageTargetIds();
  // The activation gesture, once per page: a page may ignore input until it
  // has seen some user activity.
  void primeUserActivation(CDPClient& client);
  // The page changed under the session: its next click sends the gesture again.
  void forgetActivation();
  // Dialogs a click opens (page/trusted_clicks.cpp). A click's handler may
  // open a confirm or prompt, at once or a moment later, which holds the
  // page: nothing it would answer is waited for once one is open.
  std::optional<json> pendingDialog() const { return link_.pendingDialog ? link_.pendingDialog() : std::nullopt; }
  std::function<bool()> dialogOpened() const {
    return [this] { return pendingDialog().has_value(); };
  }
  // The reply of a call that may run the page's handlers; an "abandoned"
  // error once a dialog opened.
  json awaitUnlessDialog(CDPClient::Pending pending, std::chrono::milliseconds timeout = CDPClient::kDefaultTimeout);
  // The answer of a call that opened a dialog: the dialog and how to answer
  // it. A call the dialog stopped midway says so instead of its error.
  static json withOpenedDialog(json result, const json& dialog, std::string_view opener = "click");
  // Any answer while another tab of the session holds a dialog: that dialog,
  // its tab, and how to answer it.
  static json withDialogInOtherTab(json result, const json& dialog);
  // A page a dialog held before the call began: the refusal that names it.
  std::optional<json> heldByDialog() const;
  // Runs one call that may run the page's handlers (a click, keys, a fill,
  // a script): refused while a dialog holds the page; while it runs, every
  // wait on the tab ends once a dialog opens, and its answer names the
  // dialog, or one open in another tab of the session.
  json watchingDialogs(const std::function<json()>& call) override;

  // Which element took a trusted click (page/trusted_clicks.cpp), however
  // little the page showed of it: the element aimed at (or something inside
  // it), an element that holds it when no point of the element itself could
  // be clicked (a card under a control that lets clicks through), or
  // something else (a layer over it), which it names; and whether the page
  // cancelled what the click does by default. The witness script is a
  // function of the element and of whether a point of it could be clicked,
  // which starts watching; the reading, a function of no argument, stops it
  // and answers the receipt, or null when nothing watched (the click took the
  // page to another document).
  struct ClickReceipt {
    bool received = false;
    bool cancelled = false;
    bool byContainer = false;
    std::string takenBy{};  // what took a click that reached neither
    // The element's own handlers, or those of an element around it, have run.
    bool reachedTarget() const { return received || byContainer; }
  };
  // A function of the element and of the matched text (or null) that
  // answers where a click on it lands: {x, y, reachable, disabled, element}.
  static const std::string& clickAimScript();
  static const std::string& clickWitnessScript();
  static const std::string& clickWitnessReading();
  static std::optional<ClickReceipt> receiptOf(const json& reply);
  // The reading in the page's main world.
  static std::optional<ClickReceipt> clickReceipt(CDPClient& client);

  // A cheap summary of the page, read before and after a click.
  struct ClickFingerprint {
    std::string url;
    std::string title;
    int64_t bodyLen = 0;  // UTF-16 code units of the body's text
    int64_t buttons = 0;
    int64_t inputs = 0;
    // Checked, selected, expanded, pressed, open and value of the control at
    // the click point and of the controls it owns; empty without a point.
    std::string controls{};
    bool operator==(const ClickFingerprint&) const = default;
  };
  struct ViewportPoint {
    double x = 0;
    double y = 0;
  };
  static constexpr int64_t kBodyLenChange = 20;
  static std::optional<ClickFingerprint> clickFingerprint(CDPClient& client,
                                                          std::optional<ViewportPoint> at = std::nullopt);
  static bool pageChanged(const ClickFingerprint& before, const ClickFingerprint& after);
  static int64_t fingerprintNumber(const json& value);
  // What a trusted click did (page/click_evidence.cpp), read from what the
  // browser reported between the press and the answer rather than from how
  // much text changed: which element took it, a navigation or reload of the
  // main frame, the requests the page sent, a dialog, and the fingerprint.
  struct ClickWatch {
    PageActivity activity;
    std::optional<ClickFingerprint> print;
    std::optional<ViewportPoint> point;
  };
  // Just before the press.
  ClickWatch watchClick(CDPClient& client, std::optional<ViewportPoint> point);
  struct ClickEvidence {
    std::optional<ClickReceipt> receipt;  // none when nothing could be read
    PageActivity since;                   // the counts since the watch began
    std::string urlBefore{};
    // The fingerprint moved, or could not be read again.
    bool pageChanged = false;
    // Nothing followed the click: no navigation, request or dialog, the page as it was.
    bool quiet() const { return !since.any() && !pageChanged; }
    // Something happened: an agent told "no_effect" would click again.
    bool happened() const { return (receipt && receipt->reachedTarget()) || !quiet(); }
    // The click landed on something that neither is nor holds the target,
    // and nothing followed: the only click after which a second one at the
    // target cannot act twice.
    bool missedTarget() const { return receipt && !receipt->reachedTarget() && quiet(); }
    // A fallback (the page agent's own click, the link's address loaded)
    // did for the target what the trusted click did not.
    bool fallbackReached = false;
    // The target never received the click, and no fallback stood in for it.
    bool targetMissed() const { return receipt && !receipt->reachedTarget() && !fallbackReached; }
    // A link's address is loaded directly only when the click did not reach
    // the link and nothing followed; a link that took it is the page's own
    // to follow, cancel or download.
    bool linkLeftToUs() const { return (!receipt || !receipt->reachedTarget()) && quiet(); }
    // The answer's "observed": what the browser reported, by kind.
    json observed() const;
  };
  // How the fingerprints are compared: by pageChanged's measure, or any field
  // moved at all (the text by a single character).
  enum class PrintChange { measured, any };
  ClickEvidence clickEvidence(CDPClient& client, const ClickWatch& watch, std::optional<ClickReceipt> receipt,
                              PrintChange change = PrintChange::measured);
  // The click's answer once its evidence is in: "observed" added, a click
  // the target never received answered as such, and the dialog named when
  // one opened.
  json answerClick(json result, const ClickEvidence& evidence);
  // A click refused because its element is a disabled control, which the
  // page has said may not be used yet: nothing was sent. `element` names it.
  static json disabledAnswer(json result, const std::string& element);

  // Whether the topmost element at the point lies inside a match of the
  // selector; fails open (ok) whenever the page gives no clear answer.
  struct HitTestResult {
    bool ok = true;
    std::string topTag;
  };
  static HitTestResult hitTest(CDPClient& client, const std::optional<std::string>& selector, double x, double y);

  // Scrolls the element to the middle and answers where a click on it lands
  // (clickAimScript), halves away from zero; nothing for an element without
  // a box (page/ax_node_actions.cpp).
  struct ElementAim {
    int64_t x = 0;
    int64_t y = 0;
    bool reachable = true;
    bool disabled = false;
    std::string element{};
    bool operator==(const ElementAim&) const = default;
  };
  static std::optional<ElementAim> elementAim(CDPClient& client, const std::string& objectId);

  // Recognised text resolved against the DOM (page/ocr_point_resolution.cpp):
  // what a click at a point of the viewport (CSS pixels) would reach, where
  // to click instead when the point lies in a container's padding or under a
  // clear layer, and the signs of a wrong target, a disabled control among
  // them ("disabled", naming it). Every outcome is an answer with its
  // "click_path", never an "error". With `watch`, the click witness starts
  // on the element found (when there is one and it is not disabled).
  json clickOCRPoint(CDPClient& client, int64_t x, int64_t y, const std::string& intent, const std::string& ocrText,
                     bool watch = false);

  // What the vision click weighs (page/vision_click.cpp). Screenshot pixels
  // near which the target is expected.
  struct AnchorPoint {
    double x = 0;
    double y = 0;
  };
  using Candidate = VisionOCR::Ranked;
  static bool ocrHitInsideContainer(const OCRElement& text, double minX, double maxX, double minY, double maxY);
  // Infinity without anchors.
  static double nearestAnchorDistance(const OCRElement& text, const std::vector<AnchorPoint>& anchors);
  // Up to 0.4 off the score, all of it at `diagonal` or farther from every anchor.
  static Candidate scoreOCRCandidate(const Candidate& candidate, const std::vector<AnchorPoint>& anchors,
                                     double diagonal);
  // The candidates re-ordered toward the near text and the record that says
  // how: the probe's place on the page (CSS pixels) is the anchor when it
  // found one, else the recognised texts that match the near text (score at
  // least 0.95). `ocrMatches` is the near text's ranking against the scope.
  static json placeNearText(std::vector<Candidate>& candidates, const std::string& nearText,
                            const std::optional<json>& probe, const std::vector<Candidate>& ocrMatches,
                            const std::vector<OCRElement>& scope, double ratio);
  // The words of a recognised line that carry the phrase, as a text of their
  // own with their box: the longest run of words holding a word of the
  // phrase. Nothing when the phrase covers the whole line, or none of it.
  static std::optional<OCRElement> phraseWords(const OCRElement& line, const std::string& phrase);
  // The refusal when the best candidate scores below the floor (0.55 once a
  // near text placed the candidates, else 0.75); nothing when it passes.
  static std::optional<json> belowConfidenceFloor(const std::string& phrase, const std::vector<Candidate>& candidates,
                                                  const std::optional<json>& nearTextInfo,
                                                  const std::optional<json>& scope);

  struct State {
    bool userActivityPrimed = false;
  };
  // Runs body(State&) on the session's state queue and answers what it returns.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return link_.session.stateQueue.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }

 private:
  // The tab's connection while it is connected.
  std::shared_ptr<CDPClient> connectedClient() const { return link_.session.connectedClient(); }
  json callInAgentWorld(CDPClient& client, const std::string& declaration, const json& args = json::array()) {
    return link_.agentWorld.callFunction(client, declaration, args);
  }
  void sendActivationGesture(CDPClient& client);
  // How far one input event got while a dialog may cut the call short
  // (page/mouse_input.cpp): it was answered (or failed otherwise), it reached
  // the page but its answer was given up, or it was never sent.
  enum class Delivery { answered, givenUp, notSent };
  static Delivery deliver(CDPClient& client, const std::string& method, const json& params);
  // A page agent command that clicks rows or tabs: its answer object, the
  // error `noData` without one, or the click's answer once it opened a dialog.
  json clickingCommand(CDPClient& client, const std::string& declaration, const json& args, const std::string& noData);
  json clickAXElement(CDPClient& client, const std::string& axNodeId, const std::string& objectId,
                      const ElementAim& aim);
  json fillAXElement(CDPClient& client, const std::string& axNodeId, const std::string& objectId,
                     const std::string& value, bool insertText);

  InputLink link_;
  State state_;  // only on link_.session.stateQueue
};

}  // namespace vexa
