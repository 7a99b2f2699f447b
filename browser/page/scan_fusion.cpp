/*
 * Enriches a finished page scan with accessibility and snapshot data and keeps a private, redacted
 * record of it on disk. fuseScan changes the scan result in place: within the node budget it reads
 * the accessibility tree and the snapshot, joins them to stamp accessibility node ids on the
 * tools, then has the tools classified at any page size. The log is posted last, so its copy of
 * the result holds these additions. The write runs as a background task that redacts the entry,
 * writes it and only then prunes old files.
 */
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "base/concurrent_pool.h"
#include "base/date_text.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/secret_redactor.h"
#include "base/url.h"
#include "browser/page_scans.h"
#include "browser/page_snapshot_reader.h"

namespace vexa {
namespace {

// Only .json files are counted and removed, and errors are swallowed, so a folder that can't be
// read simply stays as it is.
void keepNewest(const std::filesystem::path& folder, size_t count) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  if (files.size() <= count) return;
  // Names begin with the time of writing, so their order is the files' age.
  std::sort(files.begin(), files.end());
  // With 501 files and a count of 500 only i = 0 meets 0 + 500 < 501, so just the oldest goes.
  for (size_t i = 0; i + count < files.size(); ++i) std::filesystem::remove(files[i], ec);
}

// A whole decimal number, sign allowed, nothing around it.
std::optional<int64_t> decimalInteger(const std::string& text) {
  int64_t value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars accepts a leading minus but no plus, so the plus is stepped over: "+2" gives 2.
  if (begin != end && *begin == '+') ++begin;
  auto [stop, error] = std::from_chars(begin, end, value);
  // The stop != end test turns down trailing characters: "6x" parses as 6 but stops before the x.
  // An overflowing number fails through the error code.
  if (error != std::errc() || stop != end || begin == end) return std::nullopt;
  return value;
}

}  // namespace

void PageScans::fuseScan(json& result, CDPClient& client, const Text& query, int64_t nodeCount) {
  std::string pageUrl = link_.currentPage().url;
  if (pageUrl.empty() || pageUrl == "about:blank") return;
  PageAnalysis parts = analysis();
  PageClassifier* classifier = parts.classifier;
  PageSnapshotReader* reader = parts.snapshots;

  // Stays unset when the page is over the budget, which the log records as skipped. A tree that
  // was asked for but came back without nodes is an empty array instead.
  std::optional<json> axNodes;
  std::optional<json> snapshotSummary;
  int64_t snapshotMs = 0;
  if (nodeCount <= kFusionNodeBudget) {
    // The tree and the snapshot only read the page, so all is asked at once,
    // the tree first: the browser builds the snapshot while the tree's reply,
    // the larger by far, is read here.
    auto enabled = client.sendLater("Accessibility.enable");  // its reply tells nothing
    auto tree = client.sendLater("Accessibility.getFullAXTree");
    // The first call waits for the tree, stores it and shows it to the classifier; later calls
    // return the stored nodes. The classifier thus observes one tree once, whether the reader or
    // the plain call below gets there first.
    auto nodes = [&]() -> const json& {
      if (!axNodes) {
        json reply = tree.wait();
        auto found = reply.find("nodes");
        axNodes = found != reply.end() && found->is_array() ? std::move(*found) : json::array();
        if (classifier) classifier->observe(*axNodes, "fuse-scan");
      }
      return *axNodes;
    };
    auto asked = std::chrono::steady_clock::now();
    std::optional<PageSnapshotView> view;
    if (reader) view = reader->view(client, nodes, query, kFusionLines);
    // Makes sure the tree has been taken in even when there is no reader or the reader never asked
    // for it; the stamping below dereferences axNodes.
    nodes();
    if (view) {
      if (view->lines.is_array() && !view->lines.empty()) result["lines"] = std::move(view->lines);
      if (view->summary) {
        snapshotSummary = std::move(view->summary);
        // The snapshot waited behind the tree: the browser began it once the
        // tree was out, so that wait is no part of its time.
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(tree.arrivedAt() - asked).count();
        // If the tree arrived 300 ms after asking and the snapshot took 450 ms, 150 ms are
        // recorded. A tree that arrived before the asking gives a negative wait, which counts as 0
        // so that it adds no time.
        snapshotMs = std::max<int64_t>(0, view->snapshotMs - std::max<int64_t>(0, waited));
        stampAxNodeIds(result, *axNodes, view->vexaIdByBackendId);
      }
    }
  }
  // Stands outside the budget check, so the tools of a large page are classified too, only without
  // a tree.
  if (auto tools = result.find("tools"); classifier && tools != result.end() && tools->is_array())
    classifier->classifyTools(*tools, "scan");
  writeScanShadowLogAsync(result, std::move(axNodes), std::move(snapshotSummary), snapshotMs, nodeCount);
}

// Joins three tables: tool name to element id, element id to backend node, backend node to
// accessibility node. A tool that drops out at any step is left unstamped.
void PageScans::stampAxNodeIds(json& result, const json& axNodes,
                               const std::map<int64_t, std::string>& vexaIdByBackendId) {
  auto tools = result.find("tools");
  if (tools == result.end() || !tools->is_array() || tools->empty()) return;

  // The given map is turned round. It is walked by rising backend id and later entries overwrite,
  // so if two nodes carry the same element id the higher backend id wins.
  std::map<int64_t, int64_t> backendByElement;
  for (const auto& [backendId, text] : vexaIdByBackendId)
    if (auto id = decimalInteger(text)) backendByElement[*id] = backendId;
  if (backendByElement.empty()) return;

  // When several accessibility nodes name one backend node, the last in the tree's order is kept.
  std::map<int64_t, std::string> axByBackend;
  if (axNodes.is_array())
    for (const json& node : axNodes) {
      auto nodeId = base::textField(node, "nodeId");
      auto backendId = base::integerField(node, "backendDOMNodeId");
      if (nodeId && backendId) axByBackend[*backendId] = *nodeId;
    }
  if (axByBackend.empty()) return;

  // The lambda returns a copy, so the loop below runs outside withState.
  auto toolMap = withState([](State& s) { return s.toolMap; });
  size_t stamped = 0;
  for (json& tool : *tools) {
    auto name = base::textField(tool, "name");
    auto entry = name ? toolMap.find(*name) : toolMap.end();
    if (entry == toolMap.end()) continue;
    auto backend = backendByElement.find(entry->second.elementId);
    if (backend == backendByElement.end()) continue;
    auto ax = axByBackend.find(backend->second);
    if (ax == axByBackend.end()) continue;
    tool["ax_node_id"] = ax->second;
    ++stamped;
  }
  if (stamped > 0)
    Log::info("cdp-bridge", "stamped ax_node_id on " + std::to_string(stamped) + "/" + std::to_string(tools->size()) +
                                " tools (data-vexa-id → backend → ax)");
}

void PageScans::writeScanShadowLogAsync(const json& result, std::optional<json> axNodes,
                                        std::optional<json> snapshotSummary, int64_t snapshotMs, int64_t nodeCount) {
  // Address and title are read here and not in the task, by whose time the tab may show another
  // page.
  auto [url, title] = link_.currentPage();
  ShadowLogRecord record{url, title, nodeCount, result, std::move(axNodes), std::move(snapshotSummary), snapshotMs};
  // The task owns its folder and record and captures no reference to this object. It is mutable so
  // that the record can be moved out of it.
  base::postConcurrent(base::Priority::utility, [folder = scanShadowLogFolder(), record = std::move(record)]() mutable {
    writeScanShadowLog(folder, std::move(record));
  });
}

std::filesystem::path PageScans::scanShadowLogFolder() { return base::vexaHome() / "scan-shadow-logs"; }

void PageScans::writeScanShadowLog(const std::filesystem::path& folder, ShadowLogRecord record) {
  std::string ts = base::internetDateTimeMillis(std::chrono::system_clock::now());
  std::error_code ec;
  // create_directories leaves the mode of an existing folder alone, so the mode is set again on
  // every write.
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);

  json entry = {{"ts", ts},
                {"url", record.url},
                {"title", record.title},
                {"node_count", record.nodeCount}};
  // Moved in rather than listed above: a braced list copies what it holds.
  entry["scan_response"] = std::move(record.scanResponse);
  if (record.axNodes)
    entry["ax_tree"] = std::move(*record.axNodes);
  else
    entry["skipped"] = "too_big";
  // The time is written only along with a summary; without one it would be a meaningless 0.
  if (record.snapshotSummary) {
    entry["dom_snapshot"] = std::move(*record.snapshotSummary);
    entry["dom_snapshot_ms"] = record.snapshotMs;
  }
  // Field values in the accessibility tree carry what users typed.
  SecretRedactor::redactTexts(entry);

  // An address without a host, such as a data: URL, is filed under "unknown". A slash in the host
  // would be taken as a folder, hence the underscore.
  auto parts = url::parse(record.url);
  std::string host = parts && parts->host && !parts->host->empty() ? *parts->host : "unknown";
  std::replace(host.begin(), host.end(), '/', '_');
  std::string name = ts;
  // Swapping one character for another keeps the stamps equally long and in order, which
  // keepNewest relies on.
  std::replace(name.begin(), name.end(), ':', '-');
  auto text = base::writeJsonPretty(entry);
  if (!text) return;
  // A failed write returns before pruning, so no old record is given up without a new one in its
  // place.
  if (!base::writeFileAtomically(folder / (name + "-" + host + ".json"), *text, 0600)) return;
  keepNewest(folder, kShadowLogFiles);
}

}  // namespace vexa
