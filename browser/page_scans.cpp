/*
 * Keeps the last scan's state and the analysis handed over by the layers above. The state is
 * touched only through withState, on the session's state queue; the analysis has a mutex of its
 * own. Readers get copies, which stay valid when a later scan replaces the state.
 */
#include "browser/page_scans.h"

#include <utility>

namespace vexa {

PageScans::PageScans(PageLink link) : link_(std::move(link)) {}

void PageScans::analyseWith(PageAnalysis analysis) {
  std::lock_guard guard(analysisLock_);
  analysis_ = analysis;
}

PageAnalysis PageScans::analysis() {
  std::lock_guard guard(analysisLock_);
  return analysis_;
}

json PageScans::callFunction(CDPClient& client, const std::string& declaration, const json& args) {
  return link_.agentWorld.callFunctionLater(client, declaration, args).wait();
}

// A scan that yielded no tools counts as no scan, since only the tool map is tested.
bool PageScans::hasScan() {
  return withState([](State& s) { return !s.toolMap.empty(); });
}

ScannedPage PageScans::scannedPage() {
  // Copied in one queue step, so tools, elements and containers come from the same scan.
  return withState([](State& s) { return ScannedPage{s.toolMap, s.elements, s.containers}; });
}

std::vector<std::string> PageScans::pageToolNames() {
  return withState([](State& s) {
    std::vector<std::string> names;
    names.reserve(s.toolMap.size());
    for (const auto& [name, tool] : s.toolMap) names.push_back(name);
    return names;
  });
}

bool PageScans::hasPageTool(const std::string& name) {
  return withState([&](State& s) { return s.toolMap.count(name) > 0; });
}

std::optional<int> PageScans::pageToolElementId(const std::string& name) {
  return withState([&](State& s) -> std::optional<int> {
    auto it = s.toolMap.find(name);
    if (it == s.toolMap.end()) return std::nullopt;
    return it->second.elementId;
  });
}

void PageScans::forget() {
  // Replacing the whole State also drops the pool fingerprint.
  withState([](State& s) { s = State{}; });
}

}  // namespace vexa
