/*
 * Turns step or action lists into a signed Shortcuts workflow file. createShortcut flattens steps
 * into actions through the step table and passes them to createShortcutFile, which wraps them in a
 * workflow, serializes that as a binary property list, writes it to a fresh temporary folder and
 * runs the signing tool on it. The order matters: signing reads the unsigned file from disk, and
 * only a signed file is opened. Failures come back as a JSON object with "error", and the folder
 * is removed when writing or signing fails.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "assist/process_runner.h"
#include "base/crypto.h"
#include "base/file_util.h"
#include "tools/arguments.h"
#include "tools/property_list.h"
#include "tools/shortcut_file_builder.h"

namespace vexa::ShortcutBuilder {
namespace {

namespace fs = std::filesystem;
using platform::SystemTool;
using tools::textArgument;

json action(const std::string& identifier, json params = json::object()) {
  return {{"action", identifier}, {"params", std::move(params)}};
}

// The fallback applies only when textArgument yields no value; an empty string it does return is
// kept as it is.
std::string text(const json& step, std::string_view key, const std::string& fallback = "") {
  return textArgument(step, key).value_or(fallback);
}

// One row of the step table: the types it answers to and the actions a step
// of those types becomes.
struct StepRow {
  // The views point at string literals, which live as long as the program, so the static table can
  // hold them without copying.
  std::vector<std::string_view> types;
  // Must return an array even for a single action, because createShortcut loops over the result. A
  // plain function pointer is enough since the lambdas in the table capture nothing.
  json (*actions)(const json& step);
};

// The table is built on the first call and shared by later ones. Adding a step type means adding a
// row; a name that appeared in two rows would reach only the first, because the lookup stops at
// its first match.
const std::vector<StepRow>& stepTable() {
  static const std::vector<StepRow> table{
      {{"show_result", "show", "alert"},
       [](const json& s) {
         return json{action("is.workflow.actions.showresult", {{"Text", textToken(text(s, "text", "Hello!"))}})};
       }},
      {{"ask_input", "ask", "prompt"},
       [](const json& s) {
         return json{action("is.workflow.actions.ask", {{"WFAskActionPrompt", text(s, "prompt", "Enter value:")},
                                                        {"WFInputType", text(s, "input_type", "Text")}})};
       }},
      {{"open_url", "open"},
       [](const json& s) {
         // Two actions for one step: the URL action comes first because the action after it takes
         // the URL as its input. Swapping them would leave the second with nothing to work on.
         return json{action("is.workflow.actions.url", {{"WFURLActionURL", text(s, "url")}}),
                     action("is.workflow.actions.openurl")};
       }},
      {{"open_app"},
       [](const json& s) {
         return json{action("is.workflow.actions.openapp", {{"WFAppIdentifier", text(s, "app")}})};
       }},
      {{"run_script", "shell", "bash"},
       [](const json& s) {
         return json{action("is.workflow.actions.runscript",
                            {{"WFShellScript", text(s, "script")}, {"Shell", text(s, "shell", "/bin/bash")}})};
       }},
      {{"get_url", "http", "fetch"},
       [](const json& s) {
         return json{action("is.workflow.actions.url", {{"WFURLActionURL", text(s, "url")}}),
                     action("is.workflow.actions.downloadurl")};
       }},
      {{"text"},
       [](const json& s) {
         return json{action("is.workflow.actions.gettext", {{"WFTextActionText", textToken(text(s, "text"))}})};
       }},
      {{"set_variable", "variable"},
       [](const json& s) {
         return json{action("is.workflow.actions.setvariable", {{"WFVariableName", text(s, "name", "Variable")}})};
       }},
      {{"clipboard", "copy"}, [](const json&) { return json{action("is.workflow.actions.setclipboard")}; }},
      {{"get_clipboard", "paste"}, [](const json&) { return json{action("is.workflow.actions.getclipboard")}; }},
      {{"notification", "notify"},
       [](const json& s) {
         return json{action(
             "is.workflow.actions.notification",
             {{"WFNotificationActionTitle", text(s, "title", "Vexa")}, {"WFNotificationActionBody", text(s, "body")}})};
       }},
      {{"wait", "delay"},
       [](const json& s) {
         return json{
             action("is.workflow.actions.delay", {{"WFDelayTime", tools::integerArgument(s, "seconds").value_or(1)}})};
       }},
      {{"speak", "say"},
       [](const json& s) {
         return json{action("is.workflow.actions.speaktext", {{"WFText", textToken(text(s, "text"))}})};
       }},
      {{"send_message", "message", "imessage"},
       [](const json& s) {
         return json{
             action("is.workflow.actions.sendmessage",
                    {{"WFSendMessageContent", textToken(text(s, "body"))},
                     {"WFSendMessageActionRecipients", json::array({{{"WFContactFieldValue", text(s, "to")}}})}})};
       }},
      {{"set_dnd", "focus", "do_not_disturb"},
       [](const json& s) {
         return json{action("is.workflow.actions.dnd", {{"Enabled", tools::boolArgument(s, "enabled").value_or(true)},
                                                        {"AssertionType", "Turned On"}})};
       }},
      {{"comment"},
       [](const json& s) {
         return json{action("is.workflow.actions.comment", {{"WFCommentActionText", text(s, "text")}})};
       }},
  };
  return table;
}

// Names match exactly and with case. A type no row knows is taken as the action identifier itself,
// so {"type": "x.y", "params": {"A": 1}} becomes the action "x.y" with {"A": 1}. This lets a
// caller use actions the table does not cover.
json actionsForStep(const std::string& type, const json& step) {
  for (const auto& row : stepTable())
    for (std::string_view name : row.types)
      if (name == type) return row.actions(step);
  // Only this fallback reads "params"; the table's rows take their values from the step's own
  // fields. Anything but an object is replaced by an empty one.
  auto params = step.find("params");
  return json{action(type, params != step.end() && params->is_object() ? *params : json::object())};
}

// The action entries of the workflow, each with a fresh upper-case UUID that
// a "UUID" of its own parameters replaces.
json workflowActions(const json& actions) {
  json entries = json::array();
  for (const auto& entry : actions) {
    // Checking is_object first keeps the text lookup, and the find further down, to real objects.
    // Entries without a textual "action" are dropped without an error.
    auto identifier = entry.is_object() ? textArgument(entry, "action") : std::nullopt;
    if (!identifier) continue;
    json parameters{{"UUID", base::uuidString()}};
    auto params = entry.find("params");
    if (params != entry.end() && params->is_object()) {
      for (const auto& [key, value] : params->items()) {
        // Only strings directly under "params" are examined: "Hi {{name}}" is wrapped by
        // textToken, while "Hi" stays a plain string. Tokens the step table has already built are
        // objects, so they pass through unchanged and are not wrapped twice.
        bool placeholder = value.is_string() && value.get_ref<const std::string&>().find("{{") != std::string::npos;
        parameters[key] = placeholder ? textToken(value.get<std::string>()) : value;
      }
    }
    entries.push_back({{"WFWorkflowActionIdentifier", *identifier}, {"WFWorkflowActionParameters", parameters}});
  }
  return entries;
}

json workflow(const json& actions) {
  // The icon colour is above 2147483647, the largest signed 32-bit integer, so it has to stay in
  // an unsigned or wider type.
  return {{"WFWorkflowMinimumClientVersionString", "900"},
          {"WFWorkflowMinimumClientVersion", 900},
          {"WFWorkflowIcon", {{"WFWorkflowIconStartColor", 4282601983u}, {"WFWorkflowIconGlyphNumber", 59511}}},
          {"WFWorkflowInputContentItemClasses", {"WFStringContentItem", "WFURLContentItem"}},
          {"WFWorkflowActions", workflowActions(actions)}};
}

// A new file only: nothing that exists at the path, a link included, is
// written through.
Result<void> writeNewFile(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail if the name is taken, mode 0600 leaves the file to its owner, and
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{std::strerror(errno)};
  size_t written = 0;
  while (written < bytes.size()) {
    // One write may take fewer bytes than offered. If 4 of 10 are taken, the next round starts at
    // offset 4 with 6 left. An interrupted call is repeated with the same range.
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept before close, which may set errno itself and hide the reason the write failed.
      int error = errno;
      ::close(fd);
      return Error{std::strerror(error)};
    }
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success too. A
  // partly written file is left for the caller, which removes the whole folder.
  if (::close(fd) != 0) return Error{std::strerror(errno)};
  return {};
}

}  // namespace

// The text goes into "string" unchanged, and the attachment map is an explicit empty object.
json textToken(const std::string& text) {
  return {{"Value", {{"string", text}, {"attachmentsByRange", json::object()}}},
          {"WFSerializationType", "WFTextTokenString"}};
}

json createShortcut(const std::string& name, const json& steps) {
  json actions = json::array();
  for (const auto& step : steps) {
    auto type = step.is_object() ? textArgument(step, "type") : std::nullopt;
    if (!type) continue;
    // A step may add more than one action, so an "open_url" step followed by a "speak" step gives
    // three entries, in step order.
    for (auto& converted : actionsForStep(*type, step)) actions.push_back(std::move(converted));
  }
  return createShortcutFile(name, actions, true);
}

json createShortcutFile(const std::string& name, const json& actions, bool open) {
  // Serializing comes before the folder is made, so a failure here leaves nothing on disk to clean
  // up.
  auto bytes = tools::binaryPropertyList(workflow(actions));
  if (!bytes) return {{"error", "failed to serialize plist"}};

  // A folder of this call's own: simultaneous creations never share a file,
  // and nothing is written at a name others can foresee.
  auto folder = base::makeTempDir("vexa-shortcut-");
  if (!folder) return {{"error", "failed to write plist: " + folder.error()}};
  fs::path unsignedPath = *folder / "vexa_shortcut_unsigned.shortcut";
  fs::path signedPath = *folder / "vexa_shortcut_signed.shortcut";
  // Passed to the removals so that a failed cleanup neither throws nor replaces the answer.
  std::error_code ignored;
  if (auto written = writeNewFile(unsignedPath, *bytes); !written) {
    fs::remove_all(*folder, ignored);
    return {{"error", "failed to write plist: " + written.error()}};
  }

  // The "anyone" mode signs the file so that people outside the signer's contacts can import it
  // too.
  ProcessOutput signing = runProcess(SystemTool::shortcuts,
                                     {"sign", "-m", "anyone", "-i", unsignedPath.string(), "-o", signedPath.string()});
  if (signing.status != 0) {
    // No answer names the folder, so nothing would ever read what it holds.
    fs::remove_all(*folder, ignored);
    return {{"error", "signing failed: " + signing.stderr}};
  }
  // Only the unsigned copy goes. The folder and the signed file must outlast this call, because
  // the answer names the path and the opened app may read it after the open command has returned.
  fs::remove(unsignedPath, ignored);

  json result{{"status", "created"}, {"name", name}, {"path", signedPath.string()}, {"actions", actions.size()}};
  if (open) {
    // A failed open is not an "error" answer: the signed file exists, so "status" stays "created"
    // and the reason goes into "import_error". "imported" is set only when opening was requested,
    // and true means the open command succeeded; the person still has to accept the dialog.
    ProcessOutput opened = runProcess(SystemTool::open, {signedPath.string()});
    if (opened.status == 0) {
      result["imported"] = true;
      result["message"] =
          "Shortcut '" + name + "' created and opened for import. Accept the import dialog in the Shortcuts app.";
    } else {
      result["imported"] = false;
      result["import_error"] = opened.stderr;
    }
  }
  return result;
}

}  // namespace vexa::ShortcutBuilder
