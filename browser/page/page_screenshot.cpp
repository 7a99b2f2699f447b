#include <string>

#include "base/json_fields.h"
#include "browser/cdp_bridge.h"
#include "browser/cdp_client.h"

namespace vexa {

json CDPBridge::screenshot() {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  json reply = client->send("Page.captureScreenshot", json{{"format", "png"}});
  if (auto data = base::textField(reply, "data")) return json{{"__image__", *data}};
  if (auto failure = base::textField(reply, "error")) return json{{"error", "Screenshot failed: " + *failure}};
  return json{{"error", "No screenshot data"}};
}

}  // namespace vexa
