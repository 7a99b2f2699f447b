// The command templates that ship with the program: standard desktop
// commands for the common intents. Every placeholder is a whole argument of
// a command line or a positional parameter of a shell script, so no filled
// value can become code.
#include <charconv>

#include "base/log.h"
#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

constexpr auto kShell = TemplateLanguage::shell;

// A path in "$p" with a leading "~" made the home folder; a missing one is
// the run's error.
std::string pathIn(const std::string& placeholder, const std::string& shownName) {
  return "p=" + placeholder + "\n"
         "[ -n \"$p\" ] || { echo 'Missing required parameter: " + shownName + "' >&2; exit 2; }\n"
         "case $p in \"~\" | \"~/\"*) p=$HOME${p#\"~\"} ;; esac\n";
}

std::vector<BuiltinTemplate> makeTemplates() {
  return {
      {"System", "OpenURLIntent", "xdg-open {{url}}"},
      {"FileOps", "OpenFileIntent", pathIn("{{path}}", "path") + "exec xdg-open \"$p\"\n", kShell},
      {"FileOps", "GetFileInfoIntent",
       pathIn("{{path}}", "path") +
           "exec stat --printf='Name: %n\\nSize: %s bytes\\nModified: %y\\nType: %F\\n' -- \"$p\"\n",
       kShell},
      {"FileOps", "GetFileSizeIntent", pathIn("{{path}}", "path") + "exec du -sh -- \"$p\"\n", kShell},
      {"FileOps", "TrashFileIntent", pathIn("{{path}}", "path") + "exec gio trash -- \"$p\"\n", kShell},
      {"System", "NotifyIntent", "notify-send -- {{title}} {{body|}}"},
      {"System", "PingIntent", "ping -c {{count|3}} -- {{host|1.1.1.1}}"},
      // Media players through MPRIS.
      {"System", "PlayPauseIntent", "playerctl play-pause"},
      {"System", "NextTrackIntent", "playerctl next"},
      {"System", "PreviousTrackIntent", "playerctl previous"},
      // The sound server's default output, PulseAudio or PipeWire alike.
      {"System", "SetVolumeIntent", "pactl set-sink-volume @DEFAULT_SINK@ {{percent|50}}%"},
      {"System", "GetVolumeIntent", "pactl get-sink-volume @DEFAULT_SINK@"},
      {"System", "ToggleMuteIntent", "pactl set-sink-mute @DEFAULT_SINK@ toggle"},
      // The session manager locks every screen of the session.
      {"System", "LockScreenIntent",
       "dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1/session/auto "
       "org.freedesktop.login1.Session.Lock"},
  };
}

// The rows that earlier versions shipped, which do not run here; a database
// that still holds them loses them with the first rewrite.
constexpr std::pair<const char*, const char*> kRetiredRows[] = {
    {"Reminders", "CreateReminderIntent"}, {"Mail", "SendMail"},
    {"Mail", "ReadMailIntent"},            {"Mail", "ReadMailBodyIntent"},
    {"Mail", "CountUnreadIntent"},         {"Mail", "SearchMailIntent"},
    {"Workflow", "EmailToCalendarIntent"}, {"System", "PingIntent"},
    {"FileOps", "GetFileInfoIntent"},      {"FileOps", "GetFileSizeIntent"},
    {"Music", "SearchPlayIntent"},         {"Notes", "OpenNoteLinkAction"},
    {"Reminders", "ListRemindersIntent"},  {"Calendar", "OpenCalendarIntent"},
    {"Calendar", "ListCalendarsIntent"},   {"Calendar", "ListEventsIntent"},
    {"Terminal", "NewTabIntent"},          {"VoiceMemos", "RecordVoiceMemoIntent"},
    {"Preview", "OpenIntent"},             {"Preview", "RotateIntent"},
    {"Preview", "ResizeIntent"},           {"Preview", "ExportIntent"},
    {"Shortcuts", "RunShortcutIntent"},    {"Tailscale", "PingAppIntent"},
    {"Tailscale", "UseExitNodeIntent"},    {"Tailscale", "StopUsingExitNodeIntent"},
    {"Tailscale", "GetStatusIntent"},      {"Tailscale", "ConnectIntent"},
    {"Tailscale", "DisconnectIntent"},
};

int64_t storedVersion(sqlite3* db) {
  auto select = sqlite::Statement::prepare(
      db,
      "SELECT script_template FROM intent_scripts WHERE app_name = '__vexa__' AND intent_id = 'builtin_version' LIMIT 1");
  if (!select || !select->stepRow() || select->isNull(0)) return 0;
  std::string text = select->text(0);
  int64_t version = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
  return ec == std::errc() && end == text.data() + text.size() ? version : 0;
}

// The last piece of a dotted identifier.
std::string shortIdentifier(const std::string& command) {
  size_t end = command.size();
  while (end > 0) {
    size_t dot = command.rfind('.', end - 1);
    size_t begin = dot == std::string::npos ? 0 : dot + 1;
    if (end > begin) return command.substr(begin, end - begin);
    if (dot == std::string::npos) break;
    end = dot;
  }
  return command;
}

}  // namespace

const std::vector<BuiltinTemplate>& builtinTemplates() {
  static const std::vector<BuiltinTemplate> templates = makeTemplates();
  return templates;
}

void seedBuiltinTemplates(sqlite3* db) {
  if (storedVersion(db) >= builtinVersion) return;
  // One transaction: a rollback journal would otherwise sync the file once
  // per statement. The marker goes last, so an interrupted run repeats.
  sqlite::exec(db, "BEGIN IMMEDIATE");
  for (const auto& [app, command] : kRetiredRows)
    if (auto remove = sqlite::Statement::prepare(
            db, "DELETE FROM intent_scripts WHERE app_name = ? AND intent_id = ? AND language = 'applescript'")) {
      remove->bind(1, std::string(app)).bind(2, std::string(command));
      remove->step();
    }
  for (const auto& row : builtinTemplates()) {
    // Copies under a dotted, fully qualified identifier go too.
    if (auto remove = sqlite::Statement::prepare(db, "DELETE FROM intent_scripts WHERE app_name = ? AND intent_id LIKE ?")) {
      remove->bind(1, row.app).bind(2, "%" + shortIdentifier(row.command));
      remove->step();
    }
    if (auto insert = sqlite::Statement::prepare(
            db, "INSERT OR REPLACE INTO intent_scripts (app_name, intent_id, script_template, language) "
                "VALUES (?, ?, ?, ?)")) {
      insert->bind(1, row.app).bind(2, row.command).bind(3, row.script).bind(4, languageName(row.language));
      insert->step();
    }
  }
  if (auto marker = sqlite::Statement::prepare(
          db, "INSERT OR REPLACE INTO intent_scripts (app_name, intent_id, script_template, language) "
              "VALUES ('__vexa__', 'builtin_version', ?, 'command')")) {
    marker->bind(1, std::to_string(builtinVersion));
    marker->step();
  }
  sqlite::exec(db, "COMMIT");
  Log::info("intent", "Seeded builtin intent templates (v" + std::to_string(builtinVersion) + ")");
}

}  // namespace vexa::IntentRunner
