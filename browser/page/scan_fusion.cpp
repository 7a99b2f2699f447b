#include <sys/stat.h>

#include <algorithm>

#include "base/concurrent_pool.h"
#include "base/date_text.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/secret_redactor.h"
#include "base/url.h"
#include "browser/cdp_bridge.h"
#include "browser/page_classifier_hook.h"

namespace vexa {
namespace {

void keepNewest(const std::filesystem::path& folder, size_t count) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  if (files.size() <= count) return;
  // Names begin with the time of writing, so their order is the files' age.
  std::sort(files.begin(), files.end());
  for (size_t i = 0; i + count < files.size(); ++i) std::filesystem::remove(files[i], ec);
}

}  // namespace

void CDPBridge::fuseScan(json& result, CDPClient& client, const std::optional<std::string>&) {
  std::string pageUrl = withState([](State& s) { return s.pageUrl; });
  if (pageUrl.empty() || pageUrl == "about:blank") return;

  json counted = client.send("Runtime.evaluate",
                             json{{"expression", "document.querySelectorAll('*').length"}, {"returnByValue", true}});
  const json* value = base::objectField(counted, "result");
  int64_t nodeCount = value ? base::integerField(*value, "value").value_or(0) : 0;

  std::optional<json> axNodes;
  if (nodeCount <= kFusionNodeBudget) {
    client.send("Accessibility.enable");
    json tree = client.send("Accessibility.getFullAXTree");
    auto nodes = tree.find("nodes");
    axNodes = nodes != tree.end() && nodes->is_array() ? *nodes : json::array();
    observePageNodes(*axNodes, "fuse-scan");
  }
  if (auto tools = result.find("tools"); tools != result.end() && tools->is_array()) classifyPageTools(*tools, "scan");
  writeScanShadowLogAsync(result, std::move(axNodes), std::nullopt, 0, nodeCount);
}

void CDPBridge::writeScanShadowLogAsync(const json& result, std::optional<json> axNodes,
                                        std::optional<json> snapshotSummary, int64_t snapshotMs, int64_t nodeCount) {
  auto [url, title] = withState([](State& s) { return std::pair(s.pageUrl, s.pageTitle); });
  ShadowLogRecord record{url, title, nodeCount, result, std::move(axNodes), std::move(snapshotSummary), snapshotMs};
  base::postConcurrent(base::Priority::utility, [folder = scanShadowLogFolder(), record = std::move(record)] {
    writeScanShadowLog(folder, record);
  });
}

std::filesystem::path CDPBridge::scanShadowLogFolder() { return base::vexaHome() / "scan-shadow-logs"; }

void CDPBridge::writeScanShadowLog(const std::filesystem::path& folder, const ShadowLogRecord& record) {
  std::string ts = base::internetDateTimeMillis(Clock::now());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);

  json entry = {{"ts", ts},
                {"url", record.url},
                {"title", record.title},
                {"node_count", record.nodeCount},
                {"scan_response", record.scanResponse}};
  if (record.axNodes)
    entry["ax_tree"] = *record.axNodes;
  else
    entry["skipped"] = "too_big";
  if (record.snapshotSummary) {
    entry["dom_snapshot"] = *record.snapshotSummary;
    entry["dom_snapshot_ms"] = record.snapshotMs;
  }
  // Field values in the accessibility tree carry what users typed.
  SecretRedactor::redactTexts(entry);

  auto parts = url::parse(record.url);
  std::string host = parts && parts->host && !parts->host->empty() ? *parts->host : "unknown";
  std::replace(host.begin(), host.end(), '/', '_');
  std::string name = ts;
  std::replace(name.begin(), name.end(), ':', '-');
  auto text = base::writeJsonPretty(entry);
  if (!text) return;
  if (!base::writeFileAtomically(folder / (name + "-" + host + ".json"), *text, 0600)) return;
  keepNewest(folder, kShadowLogFiles);
}

}  // namespace vexa
