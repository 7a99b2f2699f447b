#pragma once
// A browser session's page as operable tools, and the agent's work on it:
// the scan and what an agent sees of its tools, a scanned tool run on its
// element, the agent's code on an element and in the page's own world,
// the page's text, its containers through the accessibility tree, the waits
// on the page and the form schema; beside every scan, the browser's own view
// of the page fused in. The last scan is this part's own state, on the
// session's state queue; the rest of the session it reaches through its
// PageLink.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "browser/agent_world.h"
#include "browser/cdp_client.h"
#include "browser/page_analysis.h"
#include "browser/session_link.h"
#include "browser/trusted_input.h"

namespace vexa {

class CDPChromeLauncher;
class Downloads;
class EmbeddingEngine;

struct PageTool {
  int elementId = 0;
  std::string action;
  std::string label;
};

struct PageIdentity {
  std::string url;
  std::string title;
};

struct ScannedPage {
  std::map<std::string, PageTool> toolMap;
  std::vector<json> elements;
  std::vector<json> containers;
};

// What the scans use of their session besides its queue and its tab.
struct PageLink {
  SessionLink session;
  // The process behind the session, for reading another of its tabs.
  CDPChromeLauncher& launcher;
  // The recent downloads a summary lists.
  Downloads& downloads;
  // The trusted input around a scanned tool's click and fill.
  TrustedInput& input;
  // The address and title the last navigation or scan left.
  std::function<PageIdentity()> currentPage;
  // Writes the address and the title that are given and answers the page's
  // record as it then is. Only on the state queue: a scan stores them in the
  // same step as its own state.
  std::function<PageIdentity(const std::optional<std::string>& url, const std::optional<std::string>& title)>
      recordPage;
  // The page agent every scan calls, and when the main frame last navigated.
  AgentWorld& agentWorld;
  std::function<std::optional<json>()> pendingDialog;
  std::function<json(int minWaitMs, int quietMs, int maxMs)> waitForNetworkIdle;
  // After a click: the session moves to a tab the click opened while the
  // pinned one stayed; answers the adoption report, empty when nothing opened.
  std::function<json(CDPClient& client, const std::string& priorUrl, const std::set<std::string>& idsBefore)>
      adoptSpawnedTab;
};

class PageScans {
 public:
  using Text = std::optional<std::string>;

  explicit PageScans(PageLink link);
  PageScans(const PageScans&) = delete;
  PageScans& operator=(const PageScans&) = delete;

  // The layers above that learn from the scanned pages (page_analysis.h),
  // handed over through the session; until then, none.
  void analyseWith(PageAnalysis analysis);

  // The page as operable tools (page/page_scan.cpp). pageSummary is the entry
  // every caller takes: it refuses without a connection, answers a page
  // blocked by a dialog at once, scans, scans once more when the page looks
  // unhydrated, and adds the pending dialog and the recent downloads.
  json pageSummary(const Text& query = std::nullopt);
  // One scan through the agent; on success replaces the stored scan and the
  // page's address and title, all at once. Puts the count of the document's
  // elements, as the scan leaves it, in `documentElements` when given (0
  // when that fails).
  json scanPage(CDPClient& client, int64_t* documentElements = nullptr);
  // Why a scan answer looks like a page still rendering, if it does.
  static std::optional<std::string> unhydratedReason(const json& answer);
  // A cheap description of the live page: its address, its interactive
  // elements and the body's children, joined by "|".
  std::optional<std::string> pageFingerprint();
  // The stored tools still belong to the page as it is now.
  bool isToolPoolFresh();

  // The last scan, each read at once on the state queue.
  bool hasScan();
  ScannedPage scannedPage();
  std::vector<std::string> pageToolNames();
  bool hasPageTool(const std::string& name);
  std::optional<int> pageToolElementId(const std::string& name);
  // Forgets the last scan: the session left its page.
  void forget();

  // What an agent sees of each tool (page/tool_descriptors.cpp): built from a
  // scan's tool map and elements alone; a tool without its element is left out.
  static json buildToolDescriptors(const std::map<std::string, PageTool>& toolMap, const std::vector<json>& elements,
                                   const std::map<std::string, std::string>& signatures);
  // Every numbered element of the page with its attributes and boxes.
  json toolCatalog();

  // Tool execution (page/tool_execution.cpp): a tool of the last scan run on
  // its element. A click is trusted input checked by its effect, a fill is
  // typed and read back; every other tool goes to the agent's command.
  json executeTool(const std::string& name, const json& arguments);
  // The element's classes and state attributes, compared before and after a click.
  std::optional<std::string> elementStateSignature(CDPClient& client, int64_t elementId);

  // A container through the browser's accessibility tree
  // (page/container_reading.cpp); the stored scan is left alone.
  // Its named interactive items, and a few of its lines.
  json drill(const std::string& containerId, const Text& intent, int64_t topK);
  // The readable lines of a container, or of the whole page without one,
  // with the text only the pixels carry (the read fallback).
  json readContainer(const Text& containerId, const Text& intent, int64_t topK);

  // The agent's commands (page/page_commands.cpp). An agent's code against
  // one scanned element, bound to `el`, in the agent's world; "el.click()"
  // becomes the agent's synthetic click.
  json exec(int64_t elementId, const std::string& code);
  // An expression in the page's own world, its promise awaited.
  json evaluate(const std::string& expression);

  // The page's visible text (page/page_content.cpp): inline, in a private
  // file when long, or as the paragraphs closest to a goal, ranked with the
  // engine given. A url or title pattern reads another tab of the browser
  // over a connection of its own.
  static constexpr size_t kInlineContentLimit = 4000;
  json content(EmbeddingEngine& engine, const Text& container, int64_t timeoutMs = 2000, const Text& url = std::nullopt,
               const Text& title = std::nullopt, const Text& goal = std::nullopt, int64_t topK = 5);
  // Patterns lower-cased; at least one must be given.
  static bool pageTargetMatches(const json& target, const Text& urlPattern, const Text& titlePattern);
  static std::string contentRootExpression(const std::string& selector);
  // By the engine's vectors while it is ready, else by the goal's words.
  static json rankParagraphs(EmbeddingEngine& engine, const std::string& text, const std::string& goal, int64_t topK,
                             const Text& container, const PageIdentity& page);
  static json readToResult(const std::string& text, const PageIdentity& page);
  // <private temporary folder>/vexa/content_<slug>.txt
  static std::filesystem::path contentFilePath(const std::string& pageUrl);

  // Polls the page every 0.2 s for a selector, a text or a URL fragment
  // (page/page_wait.cpp).
  json waitFor(const Text& selector, const Text& text, const Text& urlContains, int64_t timeoutMs);

  // The page's forms as data to plan a fill with, after a fresh scan (page/form_schema.cpp).
  json formSchema();
  static const std::string& formSchemaScript();

  // The browser's own view beside the agent's scan (page/scan_fusion.cpp):
  // within the node budget the accessibility tree is fetched, and every
  // fused scan leaves a record in the scan-shadow log.
  static constexpr int64_t kFusionNodeBudget = 10000;
  static constexpr int kFusionLines = 3;
  // `elementCount`: the document's elements, as scanPage counted them.
  void fuseScan(json& result, CDPClient& client, const Text& query, int64_t elementCount);
  // Writes "ax_node_id" on each tool descriptor that leads, through its
  // element's "data-vexa-id" in the DOM snapshot, to an accessibility node
  // of the same backend node.
  void stampAxNodeIds(json& result, const json& axNodes, const std::map<int64_t, std::string>& vexaIdByBackendId);
  struct ShadowLogRecord {
    std::string url;
    std::string title;
    int64_t nodeCount = 0;
    json scanResponse;
    std::optional<json> axNodes;  // none: the page was over the node budget
    std::optional<json> snapshotSummary;
    int64_t snapshotMs = 0;
  };
  // Writes the record, its texts redacted, as one private file in the
  // folder, which keeps the newest kShadowLogFiles files.
  static constexpr size_t kShadowLogFiles = 500;
  static void writeScanShadowLog(const std::filesystem::path& folder, ShadowLogRecord record);
  static std::filesystem::path scanShadowLogFolder();

  struct State {
    std::vector<json> elements;
    std::vector<json> containers;
    std::map<std::string, PageTool> toolMap;
    std::string poolFingerprint;
  };
  // Runs body(State&) on the session's state queue and answers what it returns.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return link_.session.stateQueue.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }

 private:
  json callFunction(CDPClient& client, const std::string& declaration, const json& args = json::array());
  json fillTool(CDPClient& client, const PageTool& tool, const std::string& value);
  json clickTool(CDPClient& client, const PageTool& tool, const json& forwarded);
  json commandTool(CDPClient& client, const PageTool& tool, const json& forwarded);
  // The page agent's click on a scanned element, waited for until it ends or opens a dialog.
  void awaitAgentClick(CDPClient& client, int64_t elementId);
  json contentOfTarget(EmbeddingEngine& engine, const Text& container, int64_t timeoutMs, const Text& url,
                       const Text& title, const Text& goal, int64_t topK);
  // Copies what it needs and writes on the utility pool; returns at once.
  void writeScanShadowLogAsync(const json& result, std::optional<json> axNodes, std::optional<json> snapshotSummary,
                               int64_t snapshotMs, int64_t nodeCount);

  PageAnalysis analysis();

  PageLink link_;
  std::mutex analysisLock_;  // guards analysis_
  PageAnalysis analysis_;
  // One scan at a time: a scan renumbers every element of the page, so a
  // second scan running beside the first would make the ids it is about to
  // store stale. Held across the scan's calls to the page, nothing else.
  std::mutex scanSerial_;
  State state_;  // only on link_.session.stateQueue
};

}  // namespace vexa
