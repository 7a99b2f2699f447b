/*
 * Runs a bundled script in the current tab to describe its forms and returns that answer with the
 * page's address and title, or an object holding only an error.
 */
#include "base/json_fields.h"
#include "browser/page_scans.h"
#include "browser/runtime_values.h"
#include "resources/resource.h"

namespace vexa {

const std::string& PageScans::formSchemaScript() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::string script(resources::resource("page-agent/form_schema.js"));
  return script;
}

json PageScans::formSchema() {
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  // The fields carry the element numbers of a scan made now.
  pageSummary();
  link_.agentWorld.ensurePageAgent();
  json reply = callFunction(*client, formSchemaScript());
  if (auto answer = resultObject(reply)) {
    auto page = link_.currentPage();
    (*answer)["url"] = page.url;
    (*answer)["title"] = page.title;
    return *answer;
  }
  // Without an object result, the reply's description, when there is one, becomes the error text.
  const json* result = base::objectField(reply, "result");
  if (auto description = result ? base::textField(*result, "description") : std::nullopt)
    return json{{"error", "Form-schema JS error: " + *description}};
  return json{{"error", "Form-schema returned no data"}};
}

}  // namespace vexa
