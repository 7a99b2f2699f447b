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

json TrustedInput::answerClick(json result, const ClickEvidence& evidence) {
  result["observed"] = evidence.observed();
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
