/*
 * Converts a tab between a loosely keyed JSON row and a typed record. Reading accepts two
 * spellings for some numbers and fills in defaults; writing uses one spelling each, which reading
 * prefers, so a written row can be read back.
 */
#include "web/browser_target.h"

#include "base/json_fields.h"
#include "base/text.h"

namespace vexa {

std::optional<BrowserTarget> BrowserTarget::fromRow(const json& row, const std::string& defaultBrowser) {
  BrowserTarget target;
  target.browser = base::unicodeLower(base::textField(row, "browser").value_or(defaultBrowser));
  // The browser is the one required field: a row without it is dropped unless the caller's default
  // fills the gap.
  if (target.browser.empty()) return std::nullopt;
  target.url = base::textField(row, "url").value_or("");
  target.title = base::textField(row, "title").value_or("");
  target.windowIndex = base::wholeNumberField(row, "window");
  target.tabIndex = base::wholeNumberField(row, "tab_index");
  // The older value wins: "tab" counts only when "tab_index" gave no whole number, and "tabId"
  // below yields to "id" likewise.
  if (!target.tabIndex) target.tabIndex = base::wholeNumberField(row, "tab");
  target.chromeTabId = base::wholeNumberField(row, "chrome_tab_id");
  target.extensionTabId = base::wholeNumberField(row, "id");
  if (!target.extensionTabId) target.extensionTabId = base::wholeNumberField(row, "tabId");
  target.active = base::booleanField(row, "active").value_or(false);
  target.authorized = base::booleanField(row, "authorized").value_or(false);
  target.targetId = base::textField(row, "target_id");
  return target;
}

json BrowserTarget::dictionary() const {
  json row = {{"browser", browser}, {"url", url}, {"title", title}, {"active", active}, {"authorized", authorized}};
  // Unset numbers are left out instead of written as null or 0, so a reader can tell absent from
  // zero.
  if (windowIndex) row["window"] = *windowIndex;
  if (tabIndex) row["tab_index"] = *tabIndex;
  if (chromeTabId) row["chrome_tab_id"] = *chromeTabId;
  if (extensionTabId) row["id"] = *extensionTabId;
  if (targetId) row["target_id"] = *targetId;
  return row;
}

}  // namespace vexa
