// Rows of data grids and in-page tabs by their visible text: one page agent
// command each, its answer passed back as it came.
#include "browser/runtime_values.h"
#include "browser/trusted_input.h"

namespace vexa {
namespace {

// Arguments travel beside these declarations as a JSON array and are matched by position, so each
// array built below must keep the order of the parameter list here.
constexpr const char* kClickRowDeclaration =
    "function(selector, match, column, index) { return window.__vexaCDP.clickRow(selector, match, column, index); }";
constexpr const char* kSelectRowsDeclaration =
    "function(selector, match, checked) { return window.__vexaCDP.selectRows(selector, match, checked); }";
constexpr const char* kSwitchTabDeclaration = "function(name) { return window.__vexaCDP.switchTab(name); }";

// An absent text becomes null instead of being left out, which would shift every later argument
// one place.
json optionalArgument(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Null, a list and {} all count as no match given.
bool hasKeys(const json& match) { return match.is_object() && !match.empty(); }

}  // namespace

json TrustedInput::clickRow(const std::optional<std::string>& selector, const json& match,
                            const std::optional<std::string>& column, std::optional<int64_t> index) {
  auto client = connectedClient();
  if (!client) return json{{"error", "CDP not connected"}};
  if (!hasKeys(match) && !index)
    return json{{"error", "click_row requires 'match' (header:value) or 'index' (1-based row number)"}};
  // With match null and index 3 and nothing else given, the page agent receives [null, {}, null,
  // 3]: a match without keys is replaced by {}, so it gets an object whatever the caller passed.
  return clickingCommand(*client, kClickRowDeclaration,
                         json::array({optionalArgument(selector), hasKeys(match) ? match : json::object(),
                                      optionalArgument(column), index ? json(*index) : json(nullptr)}),
                         "click_row returned no data");
}

json TrustedInput::selectRows(const std::optional<std::string>& selector, const json& match, bool checked) {
  auto client = connectedClient();
  if (!client) return json{{"error", "CDP not connected"}};
  // There is no row number to fall back on here, so an empty match is refused before the page is
  // touched.
  if (!hasKeys(match)) return json{{"error", "select_rows requires 'match' with at least one header:value pair"}};
  return clickingCommand(*client, kSelectRowsDeclaration, json::array({optionalArgument(selector), match, checked}),
                         "select_rows returned no data");
}

json TrustedInput::switchTab(const std::string& name) {
  auto client = connectedClient();
  if (!client) return json{{"error", "CDP not connected"}};
  return clickingCommand(*client, kSwitchTabDeclaration, json::array({name}), "switchTab returned no data");
}

// The order matters: a dialog that already holds the page is reported before anything is sent, and
// the agent is ensured before a declaration calls into it.
json TrustedInput::clickingCommand(CDPClient& client, const std::string& declaration, const json& args,
                                   const std::string& noData) {
  if (auto held = heldByDialog()) return *held;
  link_.agentWorld.ensurePageAgent();
  json reply = awaitUnlessDialog(link_.agentWorld.callFunctionLater(client, declaration, args));
  // Checked before the reply is read, because a wait cut short by a dialog may have no answer
  // object and would otherwise end as the noData error.
  if (auto dialog = pendingDialog()) return withOpenedDialog(json{{"status", "clicked"}}, *dialog);
  if (auto answer = resultObject(reply)) return *answer;
  return json{{"error", noData}};
}

}  // namespace vexa
