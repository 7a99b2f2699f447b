/*
 * Adds two things to a tool's result: the name of one tool to try next, and the state of the
 * browser page after an action. The suggestion gathers the tool names of the current surface,
 * drops the tool just used and lets the embedding engine rank the rest against the intent. The
 * refresh counts the page's tools, waits for the network, reads a page summary and, after a fill,
 * may poll for a change. It then hands the summary's tools to the engine, so a suggestion asked
 * for after a refresh is ranked with those fresh embeddings.
 */
#include "assist/suggest_next.h"

#include <set>

#include "assist/browser_page.h"
#include "ax/session_manager.h"
#include "browser/cdp_bridge.h"
#include "embedding/embedding_engine.h"

namespace vexa {
namespace {

constexpr int kSuggestionLimit = 7;
constexpr int kIdleMinimumMs = 100;
constexpr int kIdleQuietMs = 150;
constexpr int kIdleMaximumMs = 1500;
// With a poll every 75 ms, a page that never reacts is read at most 11 more times: the sleeps
// begin at 0, 75 and so on up to 750 ms, and at 825 ms the window is over.
constexpr std::chrono::milliseconds kFillReactionWindow{800};
constexpr std::chrono::milliseconds kFillPollInterval{75};

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A missing or non-integer count gives nothing, which equals no number, so such a summary never
// starts the polling.
std::optional<int64_t> elementCount(const json& summary) {
  auto it = summary.find("element_count");
  if (it == summary.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

bool isNonEmptyText(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// (name, the text its description embedding is made of) for each named tool.
std::vector<EmbeddingEngine::NamedText> toolTexts(const json& summary) {
  std::vector<EmbeddingEngine::NamedText> pairs;
  auto tools = summary.find("tools");
  if (tools == summary.end() || !tools->is_array()) return pairs;
  for (const auto& tool : *tools) {
    if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string()) continue;
    std::string name = tool["name"];
    std::string text = name;
    // An empty label is passed over for the description. With neither a label nor a textual
    // description, the name itself is embedded.
    if (isNonEmptyText(tool, "label"))
      text = tool["label"];
    else if (tool.contains("description") && tool["description"].is_string())
      text = tool["description"];
    pairs.emplace_back(std::move(name), std::move(text));
  }
  return pairs;
}

}  // namespace

SuggestNext::SuggestNext(Services services) : services_(std::move(services)) {}

json SuggestNext::addSuggestion(const std::string& toolName, const json& result,
                                const std::optional<std::string>& intent, const std::string& sessionIntent) {
  // An intent that is given but empty still replaces the session's, and so ends in no suggestion.
  const std::string query = intent ? *intent : sessionIntent;
  if (query.empty()) return json::object();
  if (!services_.engine.ready()) return json::object();
  if (result.is_object() && result.contains("error")) return json::object();

  std::vector<std::string> names = availableToolNames();
  if (names.empty()) return json::object();
  std::set<std::string> candidates(names.begin(), names.end());
  // The tool just used may well be the closest to the intent, so it is taken out before the
  // ranking. A name that is not among the candidates removes nothing.
  candidates.erase(toolName);
  if (candidates.empty()) return json::object();

  auto best = services_.engine.topTools(query, kSuggestionLimit, candidates);
  if (best.empty()) return json::object();
  return {{"suggested_next", {{"tool", best.front().first}}}};
}

// The page's tools when the browser has any, else the attached application's.
std::vector<std::string> SuggestNext::availableToolNames() {
  auto bridge = CDPBridge::current();
  if (services_.page.isRunning(*bridge))
    if (auto names = pageToolNames(*bridge); !names.empty()) return names;

  std::vector<std::string> names;
  json scan = services_.session.currentScanInfo();
  auto elements = scan.find("interactive_elements");
  if (elements == scan.end() || !elements->is_array()) return names;
  for (const auto& element : *elements)
    if (element.is_object() && element.contains("tool") && element["tool"].is_string())
      names.push_back(element["tool"]);
  return names;
}

json SuggestNext::refreshAfterFill(const json& result, const std::string& toolName) {
  if (result.is_object() && result.contains("error")) return result;
  if (!services_.page.isRunning(*CDPBridge::current())) return result;

  // Counted before the wait and the summary, because a new scan may already describe the changed
  // page and leave nothing to compare with.
  const size_t toolCountBefore = pageToolNames(*CDPBridge::current()).size();
  json idleWait = services_.page.waitForNetworkIdle(*CDPBridge::current(), kIdleMinimumMs, kIdleQuietMs,
                                                    kIdleMaximumMs);
  json summary = services_.page.pageSummary(*CDPBridge::current());
  if (!summary.is_object() || summary.contains("error")) return result;

  // A field that was filled may take a moment to show what it brought up.
  if (startsWith(toolName, "fill_") && elementCount(summary) == static_cast<int64_t>(toolCountBefore))
    summary = pollForReaction(std::move(summary), toolCountBefore);

  // An empty list is not handed over, so the engine keeps the tools it had.
  if (auto pairs = toolTexts(summary); !pairs.empty()) services_.engine.cacheToolEmbeddings(pairs);

  json refreshed = result;
  if (isNonEmptyText(summary, "url")) refreshed["url"] = summary["url"];
  if (isNonEmptyText(summary, "title")) refreshed["title"] = summary["title"];
  if (auto count = elementCount(summary)) refreshed["tool_count"] = *count;
  refreshed["idle_wait"] = idleWait;
  return refreshed;
}

// Sleeps before each reading, since the caller has just taken one. It returns the last summary
// read, whether or not the count changed in time.
json SuggestNext::pollForReaction(json summary, size_t toolCountBefore) {
  const auto deadline = services_.clock.now() + kFillReactionWindow;
  while (services_.clock.now() < deadline) {
    services_.clock.sleep(kFillPollInterval);
    summary = services_.page.pageSummary(*CDPBridge::current());
    auto count = elementCount(summary);
    if (count && *count != static_cast<int64_t>(toolCountBefore)) break;
  }
  return summary;
}

// A prefix alone is enough, but "web_navigate" must match whole.
bool SuggestNext::isPageChangingAction(const std::string& toolName) {
  for (const char* prefix : {"click_", "navigate_", "toggle_", "select_", "switch_tab_"})
    if (startsWith(toolName, prefix)) return true;
  return toolName == "web_navigate";
}

}  // namespace vexa
