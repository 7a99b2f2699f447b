#pragma once
// What the web rows ask of the page scans (page_scans.h) of the session a
// call chose, each answering the operation's own result dictionary. The
// running server takes the sessions' own (SessionScanCalls); tests record
// calls.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

class CDPBridge;
class EmbeddingEngine;

class PageScanCalls {
 public:
  using Text = std::optional<std::string>;
  virtual ~PageScanCalls() = default;

  // Whether the session's browser runs, so its pages can be scanned at all.
  virtual bool isRunning(CDPBridge& session) = 0;
  virtual json pageSummary(CDPBridge& session, const Text& query) = 0;
  // The confirm or prompt that waits for the agent, if one does.
  virtual std::optional<json> pendingDialogInfo(CDPBridge& session) = 0;
  virtual json executeTool(CDPBridge& session, const std::string& toolName, const json& arguments) = 0;
  virtual json content(CDPBridge& session, const Text& container, int64_t timeoutMs, const Text& url, const Text& title,
                       const Text& goal, int64_t topK) = 0;
  virtual json waitFor(CDPBridge& session, const Text& selector, const Text& text, const Text& urlContains,
                       int64_t timeoutMs) = 0;
  virtual json readContainer(CDPBridge& session, const Text& containerId, const Text& intent, int64_t topK) = 0;
  virtual json drill(CDPBridge& session, const std::string& containerId, const Text& intent, int64_t topK) = 0;
  virtual json evaluate(CDPBridge& session, const std::string& expression) = 0;
  virtual json exec(CDPBridge& session, int64_t elementId, const std::string& code) = 0;
  virtual json toolCatalog(CDPBridge& session) = 0;
  virtual json formSchema(CDPBridge& session) = 0;
};

// Each call run on the session it is handed; a reading's paragraphs are
// ranked with the engine it is made with.
class SessionScanCalls final : public PageScanCalls {
 public:
  explicit SessionScanCalls(EmbeddingEngine& engine) : engine_(engine) {}

  bool isRunning(CDPBridge& session) override;
  json pageSummary(CDPBridge& session, const Text& query) override;
  std::optional<json> pendingDialogInfo(CDPBridge& session) override;
  json executeTool(CDPBridge& session, const std::string& toolName, const json& arguments) override;
  json content(CDPBridge& session, const Text& container, int64_t timeoutMs, const Text& url, const Text& title,
               const Text& goal, int64_t topK) override;
  json waitFor(CDPBridge& session, const Text& selector, const Text& text, const Text& urlContains,
               int64_t timeoutMs) override;
  json readContainer(CDPBridge& session, const Text& containerId, const Text& intent, int64_t topK) override;
  json drill(CDPBridge& session, const std::string& containerId, const Text& intent, int64_t topK) override;
  json evaluate(CDPBridge& session, const std::string& expression) override;
  json exec(CDPBridge& session, int64_t elementId, const std::string& code) override;
  json toolCatalog(CDPBridge& session) override;
  json formSchema(CDPBridge& session) override;

 private:
  EmbeddingEngine& engine_;
};

}  // namespace vexa
