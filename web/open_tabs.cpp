// The open tabs an agent can pin a web session to. Listing never attaches to
// a tab or moves the session's current one.
#include "base/json_fields.h"
#include "base/text.h"
#include "browser/tab_control.h"
#include "web/script_injector.h"
#include "web/web_router.h"

namespace vexa {

// Chrome's tabs come first, then Safari's. A name other than "chrome" or "safari", such as the
// default "all", lists both.
std::vector<BrowserTarget> WebRouter::listTabs(const std::string& browser) {
  auto s = services();
  bool running = chromeRunning(*s);
  std::string which = base::unicodeLower(browser);
  std::vector<BrowserTarget> tabs;
  if (which != "safari") tabs = chromeTabs(running);
  if (which == "chrome") return tabs;
  for (const json& row : ScriptInjector::listSafariTabs())
    if (auto tab = BrowserTarget::fromRow(row, "safari")) tabs.push_back(std::move(*tab));
  return tabs;
}

std::vector<BrowserTarget> WebRouter::chromeTabs(bool authorized) {
  auto s = services();
  std::vector<BrowserTarget> tabs;
  if (!chromeRunning(*s)) return tabs;
  for (const json& target : s->tabs->targets()) {
    // Chrome's targets also include workers and frames; those of type "page" are the tabs.
    if (base::textField(target, "type") != "page") continue;
    json row = {{"url", base::textField(target, "url").value_or("")},
                {"title", base::textField(target, "title").value_or("")},
                {"authorized", authorized}};
    // The id is left out when the target has none, so that a missing id is not passed on as an
    // empty one.
    if (auto id = base::textField(target, "id")) row["target_id"] = *id;
    if (auto tab = BrowserTarget::fromRow(row, "chrome")) tabs.push_back(std::move(*tab));
  }
  return tabs;
}

std::optional<std::string> WebRouter::findTarget(const std::string& url) {
  auto s = services();
  return s->tabs ? s->tabs->findTarget(url) : std::nullopt;
}

json WebRouter::tabsAction(const json& arguments) {
  std::string browser = base::textField(arguments, "browser").value_or("all");
  auto tabs = listTabs(browser);
  auto urlFilter = base::textField(arguments, "url");
  auto titleFilter = base::textField(arguments, "title");
  std::string urlPart = base::unicodeLower(urlFilter.value_or(""));
  std::string titlePart = base::unicodeLower(titleFilter.value_or(""));
  // Both filters must pass, ignoring case, and an empty part lets everything through: "CART" keeps
  // a tab titled "Your cart".
  auto passes = [](const std::string& part, const std::string& text) {
    return part.empty() || base::unicodeLower(text).find(part) != std::string::npos;
  };
  json rows = json::array();
  for (const auto& tab : tabs)
    if (passes(urlPart, tab.url) && passes(titlePart, tab.title)) rows.push_back(tab.dictionary());
  // The count stands before the tabs because the rows are moved away there, and braces are
  // evaluated from left to right.
  json result = {{"count", rows.size()}, {"browser", base::unicodeLower(browser)}, {"tabs", std::move(rows)}};
  // Present as soon as a filter was given, even an empty one, so a count of 0 can be told from
  // having no tabs.
  if (urlFilter || titleFilter) result["filtered_from"] = tabs.size();
  return result;
}

}  // namespace vexa
