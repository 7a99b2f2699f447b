/*
 * Forwards each call to the session it is handed: the running check to the session itself, the
 * dialog question to its dialogs, the other operations to its page scans. Nothing about a session
 * is kept between calls, so one object can serve several sessions. The one thing held is a
 * reference to the embedding engine, which must outlive this object.
 */
#include "browser/page_scan_calls.h"

#include "browser/cdp_bridge.h"

namespace vexa {

bool SessionScanCalls::isRunning(CDPBridge& session) { return session.isRunning(); }

json SessionScanCalls::pageSummary(CDPBridge& session, const Text& query) {
  return session.pageScans().pageSummary(query);
}

std::optional<json> SessionScanCalls::pendingDialogInfo(CDPBridge& session) { return session.dialogs().pending(); }

json SessionScanCalls::executeTool(CDPBridge& session, const std::string& toolName, const json& arguments) {
  return session.pageScans().executeTool(toolName, arguments);
}

// The only call that adds something: page scans take the engine per call, so engine_ goes in
// first. Every argument is passed on, so the defaults declared on PageScans::content (2000 ms,
// five results) do not apply here.
json SessionScanCalls::content(CDPBridge& session, const Text& container, int64_t timeoutMs, const Text& url,
                               const Text& title, const Text& goal, int64_t topK) {
  return session.pageScans().content(engine_, container, timeoutMs, url, title, goal, topK);
}

json SessionScanCalls::waitFor(CDPBridge& session, const Text& selector, const Text& text, const Text& urlContains,
                               int64_t timeoutMs) {
  return session.pageScans().waitFor(selector, text, urlContains, timeoutMs);
}

json SessionScanCalls::readContainer(CDPBridge& session, const Text& containerId, const Text& intent, int64_t topK) {
  return session.pageScans().readContainer(containerId, intent, topK);
}

// The container is required here, while readContainer also accepts none and then reads the whole
// page.
json SessionScanCalls::drill(CDPBridge& session, const std::string& containerId, const Text& intent, int64_t topK) {
  return session.pageScans().drill(containerId, intent, topK);
}

json SessionScanCalls::evaluate(CDPBridge& session, const std::string& expression) {
  return session.pageScans().evaluate(expression);
}

json SessionScanCalls::exec(CDPBridge& session, int64_t elementId, const std::string& code) {
  return session.pageScans().exec(elementId, code);
}

json SessionScanCalls::toolCatalog(CDPBridge& session) { return session.pageScans().toolCatalog(); }

json SessionScanCalls::formSchema(CDPBridge& session) { return session.pageScans().formSchema(); }

}  // namespace vexa
