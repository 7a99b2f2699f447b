// The messages a user pastes into a chat with each coding agent, which then
// wires Vexa into its own configuration.
#include "base/json.h"
#include "onboarding/connect_step.h"

namespace vexa {

namespace {

// A value inside the JSON and TOML snippets: quoted and escaped, so an odd
// folder name cannot end the string early.
std::string quoted(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

// The paragraph of the three stdio agents that names the bridge, and the
// heading after it.
std::string bridgeIntro(const std::string& lead, const std::string& bridge) {
  // `lead` is the start of a sentence that this text completes, hence the callers' endings in "so
  // Vexa". The path stands here as prose for a reader and goes in unescaped; the snippets use
  // `quoted` instead. The closing blank line lets the caller's first instruction begin its own
  // paragraph.
  return lead + " ships a small bridge at `" + bridge +
         "` that forwards stdio to the local HTTP server. The bridge reads the auth token itself \u2014 no secrets in "
         "the config file.\n"
         "\n"
         "## 1. Edit the config\n"
         "\n";
}

// The server entry of the JSON configurations that start the bridge.
std::string bridgeEntry(const std::string& bridge) {
  // This is one member and not a whole JSON object, because the user pastes it into an object that
  // may already hold other servers. `quoted` supplies the surrounding quotes: a folder named `a"b`
  // becomes `a\"b` within them. The block ends in a single newline, so callers add another to get
  // a blank line.
  return "```json\n"
         "\"vexa\": {\n"
         "  \"command\": " +
         quoted(bridge) +
         "\n"
         "}\n"
         "```\n";
}

// Claude Code connects over HTTP itself, so this message needs the token and no bridge path. The
// doubled backslash in the source leaves one at the end of the shell line, which joins the two
// lines into a single command.
std::string claudeCode(const std::string& token) {
  return "# Install Vexa (Claude Code)\n"
         "\n"
         "Vexa is a local MCP server running at `http://127.0.0.1:19820/mcp`. Add it to Claude Code.\n"
         "\n"
         "## 1. Register the server\n"
         "\n"
         "Run in the terminal:\n"
         "\n"
         "```bash\n"
         "claude mcp add --transport http vexa http://127.0.0.1:19820/mcp \\\n"
         "  --header \"Authorization: Bearer " +
         token +
         "\"\n"
         "```\n"
         "\n"
         "## 2. Verify\n"
         "\n"
         "Run `claude mcp list` and confirm `vexa` shows as connected.\n"
         "\n"
         "## 3. Use it\n"
         "\n"
         "Start a new Claude Code session. The server loads on session start, so existing sessions won't pick it up "
         "until you re-open.";
}

// Takes no token, since the bridge reads it for itself. The shared intro already opens section 1,
// so the text after it starts with the instruction and the next heading is number 2.
std::string claudeDesktop(const std::string& bridge) {
  return "# Install Vexa (Claude Desktop)\n"
         "\n" +
         bridgeIntro("Claude Desktop only speaks stdio, so Vexa", bridge) +
         "Open `~/.config/Claude/claude_desktop_config.json`. Create the file if it doesn't exist.\n"
         "\n"
         "Add this entry to the `mcpServers` object (create `mcpServers` if it's missing):\n"
         "\n" +
         bridgeEntry(bridge) +
         "\n"
         "## 2. Restart Claude Desktop\n"
         "\n"
         "Fully quit Claude Desktop (Ctrl+Q \u2014 closing the window isn't enough) and reopen it. The server only "
         "loads at launch.\n"
         "\n"
         "## 3. Verify\n"
         "\n"
         "Start a new conversation and ask to list available tools. You should see Vexa's tools: `session`, `system`, "
         "`web`, `view`, `window`, and others.";
}

// The configuration is TOML, so `bridgeEntry` does not fit, but `quoted` does: JSON's escapes for
// quotes and backslashes mean the same in a TOML basic string. The snippet brings its own table
// header, which keeps `command` out of whatever table comes before it at the end of the file.
std::string codex(const std::string& bridge) {
  return "# Install Vexa (Codex)\n"
         "\n" +
         bridgeIntro("Codex only speaks stdio to MCP servers, so Vexa", bridge) +
         "Open `~/.codex/config.toml`. Create the file if it doesn't exist. Both the Codex CLI and IDE extension read "
         "from this file.\n"
         "\n"
         "Append:\n"
         "\n"
         "```toml\n"
         "[mcp_servers.vexa]\n"
         "command = " +
         quoted(bridge) +
         "\n"
         "```\n"
         "\n"
         "## 2. Restart Codex\n"
         "\n"
         "Close any open Codex sessions and start a new one. The IDE extension picks up the new config on its next "
         "session.\n"
         "\n"
         "## 3. Verify\n"
         "\n"
         "In a new session, list MCP servers and confirm `vexa` is connected.";
}

// An HTTP agent configured through JSON: the entry carries the address and an authorization header
// where `bridgeEntry` would carry a command, so the two snippets share no code.
std::string antigravity(const std::string& token) {
  return "# Install Vexa (Antigravity)\n"
         "\n"
         "Vexa is a local MCP server running at `http://127.0.0.1:19820/mcp`.\n"
         "\n"
         "## 1. Open the raw config\n"
         "\n"
         "In Antigravity, open the Agent pane \u2192 `\u2026` menu \u2192 **MCP Servers** \u2192 **Manage MCP "
         "Servers** \u2192 **View raw config**. This opens `mcp_config.json`.\n"
         "\n"
         "## 2. Add the server\n"
         "\n"
         "Add this entry to the `mcpServers` object:\n"
         "\n"
         "```json\n"
         "\"vexa\": {\n"
         "  \"type\": \"http\",\n"
         "  \"url\": \"http://127.0.0.1:19820/mcp\",\n"
         "  \"headers\": { \"Authorization\": \"Bearer " +
         token +
         "\" }\n"
         "}\n"
         "```\n"
         "\n"
         "## 3. Reload\n"
         "\n"
         "Save the file. Then in the Agent pane, reload MCP servers from the same `\u2026` menu.\n"
         "\n"
         "## 4. Verify\n"
         "\n"
         "Open a new agent session and confirm Vexa's tools are available.";
}

// The entry is the same as for Claude Desktop, but its parent object is `mcp.servers` and not
// `mcpServers`.
std::string openClaw(const std::string& bridge) {
  return "# Install Vexa (OpenClaw)\n"
         "\n" +
         bridgeIntro("OpenClaw's MCP client is stdio-only in practice (HTTP servers are silently dropped), so Vexa",
                     bridge) +
         "Open `~/.openclaw/openclaw.json`. Create the file if it doesn't exist.\n"
         "\n"
         "Add this under `mcp.servers` (create the object if missing):\n"
         "\n" +
         bridgeEntry(bridge) +
         "\n"
         "## 2. Reload\n"
         "\n"
         "Restart the OpenClaw gateway and any running sessions so the new config is picked up.\n"
         "\n"
         "## 3. Verify\n"
         "\n"
         "Ask OpenClaw to list MCP tools \u2014 Vexa's tools should appear.";
}

}  // namespace

// The two HTTP agents use `token` and ignore `bridge`; the three stdio agents do the opposite, so
// a caller may leave the unused one empty. The tests compare each result byte for byte with a
// reference text, so a change of wording, even of a final newline, has to be made in both places.
std::string ConnectStep::installMessage(AgentKind kind, const std::string& token, const std::filesystem::path& bridge) {
  switch (kind) {
    case AgentKind::claudeCode:
      return claudeCode(token);
    case AgentKind::claudeDesktop:
      return claudeDesktop(bridge.string());
    case AgentKind::codex:
      return codex(bridge.string());
    case AgentKind::antigravity:
      return antigravity(token);
    case AgentKind::openClaw:
      return openClaw(bridge.string());
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so
  // compilers that check enum switches can point out an agent added without a message.
  return {};
}

}  // namespace vexa
