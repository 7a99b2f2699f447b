#pragma once
// The web tool's page actions on Safari: the page agent run in the page by
// script, short page scripts, Safari's web area scanned by the native
// session where the agent finds nothing, and the rows handed on to the
// dispatcher's internal tools. Where this system cannot script Safari at all,
// every row answers that first.
#include <string>

#include "base/json.h"
#include "web/web_services.h"

namespace vexa {

class WebRouter;

namespace safari_actions {

json run(WebRouter& router, const WebServices& services, const std::string& action, const json& arguments);

// The page script of "wait_for": "ok" once every given condition holds in
// one run, else the empty text. The texts enter it as JSON literals.
std::string waitForScript(const std::string& selector, const std::string& text, const std::string& urlFragment);

}  // namespace safari_actions
}  // namespace vexa
