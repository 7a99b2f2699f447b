#include "browser/page_scan_calls.h"

#include "browser/cdp_bridge.h"

namespace vexa {
namespace {

class SessionScanCalls final : public PageScanCalls {
 public:
  json pageSummary(CDPBridge& session, const Text& query) override { return session.pageScans().pageSummary(query); }
  std::optional<json> pendingDialogInfo(CDPBridge& session) override { return session.dialogs().pending(); }
  json executeTool(CDPBridge& session, const std::string& toolName, const json& arguments) override {
    return session.pageScans().executeTool(toolName, arguments);
  }
  json content(CDPBridge& session, const Text& container, int64_t timeoutMs, const Text& url, const Text& title,
               const Text& goal, int64_t topK) override {
    return session.pageScans().content(container, timeoutMs, url, title, goal, topK);
  }
  json waitFor(CDPBridge& session, const Text& selector, const Text& text, const Text& urlContains,
               int64_t timeoutMs) override {
    return session.pageScans().waitFor(selector, text, urlContains, timeoutMs);
  }
  json readContainer(CDPBridge& session, const Text& containerId, const Text& intent, int64_t topK) override {
    return session.pageScans().readContainer(containerId, intent, topK);
  }
  json drill(CDPBridge& session, const std::string& containerId, const Text& intent, int64_t topK) override {
    return session.pageScans().drill(containerId, intent, topK);
  }
  json evaluate(CDPBridge& session, const std::string& expression) override {
    return session.pageScans().evaluate(expression);
  }
  json exec(CDPBridge& session, int64_t elementId, const std::string& code) override {
    return session.pageScans().exec(elementId, code);
  }
  json toolCatalog(CDPBridge& session) override { return session.pageScans().toolCatalog(); }
  json formSchema(CDPBridge& session) override { return session.pageScans().formSchema(); }
};

}  // namespace

PageScanCalls& PageScanCalls::onSessions() {
  static SessionScanCalls calls;
  return calls;
}

}  // namespace vexa
