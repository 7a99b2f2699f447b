#include "base/json_fields.h"
#include "browser/trusted_input.h"

namespace vexa {

TrustedInput::ClickWatch TrustedInput::watchClick(CDPClient& client, std::optional<ViewportPoint> point) {
  ClickWatch watch;
  watch.point = point;
  watch.print = clickFingerprint(client, point);
  // Taken last, so that nothing the reading itself set off passes for the click's doing.
  if (link_.pageActivity) watch.activity = link_.pageActivity();
  return watch;
}

TrustedInput::ClickEvidence TrustedInput::clickEvidence(CDPClient& client, const ClickWatch& watch,
                                                        std::optional<ClickReceipt> receipt, PrintChange change) {
  ClickEvidence evidence;
  evidence.receipt = receipt;
  evidence.urlBefore = watch.print ? watch.print->url : link_.session.currentTab().url;
  auto print = pendingDialog() ? std::nullopt : clickFingerprint(client, watch.point);
  if (!watch.print || !print)
    evidence.pageChanged = true;
  else
    evidence.pageChanged = change == PrintChange::any ? *watch.print != *print : pageChanged(*watch.print, *print);
  // Read after the fingerprint: every event the browser sent before that
  // reply has been handled by now.
  if (link_.pageActivity) evidence.since = link_.pageActivity().since(watch.activity);
  return evidence;
}

json TrustedInput::ClickEvidence::observed() const {
  json observed = json::object();
  if (receipt)
    observed["click_taken_by"] = receipt->received ? "element" : receipt->byContainer ? "container" : "elsewhere";
  if (since.documentsLoaded) {
    observed["page_loaded"] = since.documentUrl;
    observed["same_address"] = since.documentUrl == urlBefore;
  } else if (since.navigationsRequested || since.documentRequests) {
    observed["page_loading"] = true;
  } else if (since.movesWithinDocument) {
    observed["moved_within_page"] = since.documentUrl;
  }
  if (since.pageRequests) observed["requests"] = since.pageRequests;
  if (since.dialogsOpened) observed["dialogs"] = since.dialogsOpened;
  observed["page_changed"] = pageChanged;
  return observed;
}

namespace {

// The answer of a click that landed on something other than its target and
// that no fallback made good: saying "clicked" would send the agent on as if
// the target had acted.
void answerNotClicked(json& result, const TrustedInput::ClickEvidence& evidence) {
  const std::string& takenBy = evidence.receipt->takenBy;
  std::string landed = takenBy.empty() ? "The click reached neither the target nor anything around it"
                                       : "The click landed on " + takenBy + " instead of the target";
  result["status"] = "not_clicked";
  if (!takenBy.empty()) result["taken_by"] = takenBy;
  for (const char* key : {"dom_changed", "hint"}) result.erase(key);
  if (base::textField(result, "warning") == "no_dom_change") result.erase("warning");
  result["error"] = landed + ", so the target was not clicked" +
                    (evidence.quiet() ? "; nothing happened on the page." : "; the page did react to it (see observed).") +
                    " Close or move what lies over the target (a banner, a dialog's backdrop) or scroll it clear, "
                    "then retry.";
}

}  // namespace

json TrustedInput::answerClick(json result, const ClickEvidence& evidence) {
  result["observed"] = evidence.observed();
  auto status = base::textField(result, "status");
  if (evidence.targetMissed() && (status == "clicked" || status == "no_effect")) answerNotClicked(result, evidence);
  auto dialog = pendingDialog();
  if (!dialog) return result;
  // Opened after the evidence was read: the click did something after all.
  if (base::textField(result, "status") == "no_effect") {
    result["status"] = "clicked";
    for (const char* key : {"dom_changed", "warning", "error"}) result.erase(key);
  }
  return withOpenedDialog(std::move(result), *dialog);
}

}  // namespace vexa
