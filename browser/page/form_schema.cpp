#include "base/json_fields.h"
#include "browser/cdp_bridge.h"
#include "resources/resource.h"

namespace vexa {

const std::string& CDPBridge::formSchemaScript() {
  static const std::string script(resources::resource("page-agent/form_schema.js"));
  return script;
}

json CDPBridge::formSchema() {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  // The fields carry the element numbers of a scan made now.
  pageSummary();
  ensurePageAgent();
  json reply = callFunction(*client, formSchemaScript());
  if (auto answer = resultObject(reply)) {
    withState([&](State& s) {
      (*answer)["url"] = s.pageUrl;
      (*answer)["title"] = s.pageTitle;
    });
    return *answer;
  }
  const json* result = base::objectField(reply, "result");
  if (auto description = result ? base::textField(*result, "description") : std::nullopt)
    return json{{"error", "Form-schema JS error: " + *description}};
  return json{{"error", "Form-schema returned no data"}};
}

}  // namespace vexa
