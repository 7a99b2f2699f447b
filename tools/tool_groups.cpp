/*
 * Chooses which tools a session is shown by comparing its intent with a description of each tool
 * group. Warm-up embeds the descriptions and then publishes them through an atomic flag; routing
 * reads them only after seeing that flag. A route embeds the intent, ranks the groups by dot
 * product and joins the core tools with those of the best group and perhaps the second. Before
 * warm-up, or when the intent cannot be embedded, routing answers with the full tool set, so a
 * failure widens the choice and never hides a tool.
 */
#include "tools/tool_groups.h"

#include <algorithm>
#include <cstdio>

#include "base/log.h"
#include "base/vector_math.h"

namespace vexa {

ToolGroupRouter::ToolGroupRouter(EmbeddingEngine& engine) : engine_(engine) {}

const std::vector<std::string>& ToolGroupRouter::coreTools() {
  static const std::vector<std::string> tools = {"session", "execute", "search_available_tools", "research"};
  return tools;
}

const std::vector<ToolGroupRouter::ToolGroup>& ToolGroupRouter::groups() {
  // The descriptions are the text that gets embedded, so rewording one shifts the scores of every
  // intent. Row order matters as well: groups with equal scores rank in this order. A tool may sit
  // in several groups, as "web" does.
  static const std::vector<ToolGroup> table = {
      {"web",
       {"web"},
       "Browse a website. Open a page. Navigate to a URL. Click a link or button on a web page. Fill a form field. "
       "Type into a search box. Book a ticket online. Log in to a website. Sign up for an account. Add to cart. "
       "Checkout. Search on Google. Read page content. Shop online. Check order status. Find flights or hotels. "
       "Enter text on a webpage. Submit a form. Select a dropdown option. Toggle a checkbox on a site. Open a new "
       "tab. Switch browser tabs. Read an article. Scrape web content."},
      {"native",
       {"system", "window"},
       "Control a Mac app. Click a button in a native application. Use the menu bar. Press a keyboard shortcut. "
       "Type text into an app. Find an element on screen. Drag and drop. Scroll in an app window. Move or resize a "
       "window. Switch between desktops or spaces. Take a screenshot of the current app. Use Finder. Open System "
       "Settings. Interact with a dialog box. Right-click for context menu. Copy and paste. Use the clipboard. "
       "Automate a desktop application. Read what is on screen."},
      {"media",
       {"recording", "tts", "web"},
       "Record the screen. Capture a video. Create a demo or walkthrough. Narrate a tutorial. Speak text aloud. "
       "Text to speech. Voice over. Start or stop screen recording. Make a product demo video. Record a browser "
       "session. Say something to the user. Create a narrated demonstration. Play audio. Read text out loud. Show a "
       "side panel message. Chat with the user through the panel."},
      {"commands",
       {"quick_commands"},
       "Run a direct app command without clicking through UI. Open an app. Launch a shortcut. Create a new "
       "document. Send an email. Add a calendar event. Set a reminder. Play music. Pause playback. Change system "
       "settings. Toggle dark mode. Adjust volume. Run an automation. Execute a system command. Use Siri shortcuts. "
       "Quick action. App intent. Do something on the Mac without navigating menus."},
      {"code",
       {"code"},
       "Search code. Find a function or class. Look up a symbol in the codebase. Index a project for code search. "
       "Find where something is defined. Search for authentication logic. Find the API endpoint handler. Look up "
       "how a feature is implemented. Semantic code search. Grep for a pattern across files. Find references to a "
       "variable."},
      {"extensions",
       {"extensions"},
       "MCP protocol server management. Mount a JSON-RPC tool provider. List mounted stdio and HTTP tool servers. "
       "Authenticate a remote MCP endpoint with OAuth. Disconnect a tool server."},
  };
  return table;
}

std::set<std::string> ToolGroupRouter::allTools() {
  // The set folds repeats: four core names and nine group entries, with "web" listed twice, give
  // twelve tools.
  std::set<std::string> all(coreTools().begin(), coreTools().end());
  for (const auto& group : groups()) all.insert(group.tools.begin(), group.tools.end());
  return all;
}

float ToolGroupRouter::dot(const std::vector<float>& a, const std::vector<float>& b) { return base::dot(a, b); }

void ToolGroupRouter::warmUp() {
  // Leaving before the flag is set keeps route() on its full-set answer.
  if (!engine_.ready()) {
    Log::info("group-router", "EmbeddingEngine not ready — group routing disabled");
    return;
  }
  std::vector<GroupEmbedding> embedded;
  for (const auto& group : groups()) {
    // A group that fails to embed is left out and the others still count; its tools can then be
    // reached only through another group that lists them or the full-set answer.
    if (auto vector = engine_.embed(group.description))
      embedded.push_back({group, std::move(*vector)});
    else
      Log::error("group-router", "Failed to embed group '" + group.id + "'");
  }
  // The vector must be complete before the flag is stored: the release here pairs with the acquire
  // in ready(), so a thread that sees true also sees every embedding. After that route() reads
  // without a lock, so nothing may change the vector while routes can run.
  groupEmbeddings_ = std::move(embedded);
  ready_.store(true, std::memory_order_release);
  Log::info("group-router", "Warmed " + std::to_string(groupEmbeddings_.size()) + " group embeddings");
}

std::set<std::string> ToolGroupRouter::route(const std::string& intent, float margin) const {
  if (!ready()) return allTools();
  auto intentVector = engine_.embed(intent);
  if (!intentVector) return allTools();

  // Points into groupEmbeddings_ instead of copying the groups, which holds because that vector
  // stays unchanged after warm-up.
  std::vector<std::pair<const ToolGroup*, float>> scored;
  for (const auto& entry : groupEmbeddings_) scored.emplace_back(&entry.group, dot(*intentVector, entry.embedding));
  // Stable, so that ties keep the table's order and the same intent gives the same result each
  // time.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  std::string line = "intent='" + intent + "' scores:";
  for (const auto& [group, score] : scored) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", score);
    line += " " + group->id + "=" + text;
  }
  Log::info("group-router", line);

  std::set<std::string> tools(coreTools().begin(), coreTools().end());
  // With no group embedded at all, only the core tools come back, unlike the full-set answers
  // above.
  if (!scored.empty()) tools.insert(scored[0].first->tools.begin(), scored[0].first->tools.end());
  // The margin is inclusive: scores of 0.75 and 0.5 with a margin of 0.25 admit the runner-up, and
  // any smaller margin does not. A third group is not considered, however close it is.
  if (scored.size() >= 2 && scored[0].second - scored[1].second <= margin)
    tools.insert(scored[1].first->tools.begin(), scored[1].first->tools.end());
  return tools;
}

std::optional<std::set<std::string>> ToolGroupRouter::filterForSession(const std::string& intent) const {
  // No value means no filter. Once routing is ready, an intent that fails to embed yields a filter
  // naming all the tools instead.
  if (intent.empty() || !ready()) return std::nullopt;
  return route(intent);
}

}  // namespace vexa
