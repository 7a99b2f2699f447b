// The AppleScript templates that ship with the program. Every placeholder
// stands inside a string literal (numbers are coerced from it), and every
// value that reaches a shell goes through `quoted form of`, so no filled
// value can become code wherever a template runs.
#include <charconv>

#include "base/log.h"
#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

std::string required(const std::string& variable, const std::string& shownName) {
  return "if " + variable + " is \"\" then error \"Missing required parameter: " + shownName + "\"\n";
}

// A leading "~" becomes the home folder's POSIX path, which ends with "/".
std::string expandHome(const std::string& variable) {
  return "if " + variable + " starts with \"~\" then\n"
         "\tset homePath to POSIX path of (path to home folder)\n"
         "\tif (length of " + variable + ") > 1 then\n"
         "\t\tset " + variable + " to homePath & (text 2 thru -1 of " + variable + ")\n"
         "\telse\n"
         "\t\tset " + variable + " to homePath\n"
         "\tend if\n"
         "end if\n";
}

// Package managers install the tailscale command outside the default PATH.
std::string tailscale(const std::string& command) {
  return "do shell script \"PATH=/opt/homebrew/bin:/usr/local/bin:$PATH tailscale " + command;
}

const char* kDefaultReminderList = R"AS(tell application "Reminders"
	set targetList to default list
	if listName is not "" then
		if exists list listName then set targetList to list listName
	end if
end tell
)AS";

const char* kJsonHelpers = R"AS(on replaceText(source, find, replacement)
	set AppleScript's text item delimiters to find
	set pieces to text items of source
	set AppleScript's text item delimiters to replacement
	set joined to pieces as text
	set AppleScript's text item delimiters to ""
	return joined
end replaceText

on jsonEscape(value)
	set escaped to my replaceText(value as text, "\\", "\\\\")
	set escaped to my replaceText(escaped, "\"", "\\\"")
	set escaped to my replaceText(escaped, return, "\\n")
	return my replaceText(escaped, linefeed, "\\n")
end jsonEscape

)AS";

std::string trackSearch(const std::string& field, const std::string& matchedOn) {
  return "\tif foundTrack is missing value then\n"
         "\t\ttry\n"
         "\t\t\tset hits to (every track of library playlist 1 whose " + field + " contains searchText)\n"
         "\t\t\tif hits is not {} then\n"
         "\t\t\t\tset foundTrack to item 1 of hits\n"
         "\t\t\t\tset matchedOn to \"" + matchedOn + "\"\n"
         "\t\t\tend if\n"
         "\t\tend try\n"
         "\tend if\n";
}

const char* kOpenCalendar = "do shell script \"open -b com.apple.iCal\"\n";

std::vector<BuiltinTemplate> makeTemplates() {
  return {
      {"Reminders", "CreateReminderIntent",
       "set reminderTitle to \"{{title}}\"\n"
       "set listName to \"{{list|}}\"\n"
       "set reminderNotes to \"{{notes|}}\"\n" +
           required("reminderTitle", "title") + kDefaultReminderList +
           R"AS(tell application "Reminders"
	make new reminder at end of targetList with properties {name:reminderTitle, body:reminderNotes}
end tell
)AS"},
      {"Mail", "SendMail",
       "set recipientAddress to \"{{to}}\"\n"
       "set messageSubject to \"{{subject}}\"\n"
       "set messageBody to \"{{body}}\"\n" +
           required("recipientAddress", "to") +
           R"AS(tell application "Mail"
	set newMessage to make new outgoing message with properties {subject:messageSubject, content:messageBody, visible:false}
	tell newMessage
		make new to recipient at end of to recipients with properties {address:recipientAddress}
	end tell
	send newMessage
end tell
)AS"},
      {"Mail", "ReadMailIntent",
       R"AS(set messageCount to "{{count|5}}" as integer
set output to ""
tell application "Mail"
	repeat with m in (messages 1 through messageCount of inbox)
		set output to output & "---" & linefeed
		set output to output & "From: " & (sender of m) & linefeed
		set output to output & "Subject: " & (subject of m) & linefeed
		set output to output & "Date: " & ((date received of m) as string) & linefeed
		set output to output & "Read: " & ((read status of m) as string) & linefeed
	end repeat
end tell
return output
)AS"},
      {"Mail", "ReadMailBodyIntent",
       R"AS(set messageIndex to "{{index|1}}" as integer
tell application "Mail"
	set m to message messageIndex of inbox
	set output to "From: " & (sender of m) & linefeed
	set output to output & "Subject: " & (subject of m) & linefeed
	set output to output & "Date: " & ((date received of m) as string) & linefeed
	set output to output & "---" & linefeed & (content of m)
end tell
return output
)AS"},
      {"Mail", "CountUnreadIntent",
       R"AS(tell application "Mail"
	return "Unread messages: " & ((unread count of inbox) as string)
end tell
)AS"},
      {"Mail", "SearchMailIntent",
       "set criteria to \"{{criteria}}\"\n" + required("criteria", "criteria") +
           R"AS(set output to ""
set found to 0
tell application "Mail"
	set lastIndex to count of messages of inbox
	if lastIndex > 200 then set lastIndex to 200
	repeat with i from 1 to lastIndex
		try
			set m to message i of inbox
			if (subject of m) contains criteria or (sender of m) contains criteria then
				set output to output & "---" & linefeed & "From: " & (sender of m) & linefeed
				set output to output & "Subject: " & (subject of m) & linefeed
				set output to output & "Date: " & ((date received of m) as string) & linefeed
				set found to found + 1
				if found = 10 then exit repeat
			end if
		end try
	end repeat
end tell
if found = 0 then return "No matches for: " & criteria
return output
)AS"},
      {"Workflow", "EmailToCalendarIntent",
       R"AS(set calendarName to "{{calendar|Home}}"
set startHour to "{{hour|9}}" as integer
tell application "Mail"
	set m to message 1 of inbox
	set messageSubject to subject of m
	set messageContent to content of m
	set messageSender to sender of m
end tell
set startDate to current date
set time of startDate to startHour * hours
set endDate to startDate + 60 * minutes
tell application "Calendar"
	tell calendar calendarName
		make new event with properties {summary:messageSubject, start date:startDate, end date:endDate, description:"From: " & messageSender & linefeed & linefeed & messageContent}
	end tell
end tell
return "Created event: " & messageSubject
)AS"},
      {"System", "PingIntent",
       R"AS(set pingCount to "{{count|3}}" as integer
set pingHost to "{{host|1.1.1.1}}"
return do shell script "ping -c " & quoted form of (pingCount as string) & " " & quoted form of pingHost & " 2>&1"
)AS"},
      {"FileOps", "GetFileInfoIntent",
       "set filePath to \"{{path}}\"\n" + required("filePath", "path") + expandHome("filePath") +
           R"AS(return do shell script "stat -f 'Name: %N%nSize: %z bytes%nModified: %Sm%nType: %HT' " & quoted form of filePath
)AS"},
      {"FileOps", "GetFileSizeIntent",
       "set filePath to \"{{path}}\"\n" + required("filePath", "path") + expandHome("filePath") +
           "return do shell script \"du -sh \" & quoted form of filePath & \" 2>/dev/null\"\n"},
      {"Music", "SearchPlayIntent",
       kJsonHelpers + std::string("set searchText to \"{{query}}\"\n") + required("searchText", "query") +
           "set matchedOn to \"\"\n"
           "set foundTrack to missing value\n"
           "tell application \"Music\"\n" +
           trackSearch("name", "track") + trackSearch("artist", "artist") + trackSearch("album", "album") +
           R"AS(	if foundTrack is missing value then return "{\"status\":\"not_found\",\"query\":\"" & my jsonEscape(searchText) & "\"}"
	play foundTrack
	set playerState to player state as text
	return "{\"status\":\"playing\",\"matched_on\":\"" & matchedOn & "\",\"query\":\"" & my jsonEscape(searchText) & "\",\"player_state\":\"" & my jsonEscape(playerState) & "\",\"track\":\"" & my jsonEscape(name of foundTrack) & "\",\"artist\":\"" & my jsonEscape(artist of foundTrack) & "\",\"album\":\"" & my jsonEscape(album of foundTrack) & "\"}"
end tell
)AS"},
      {"Notes", "OpenNoteLinkAction",
       "set noteName to \"{{target}}\"\n" + required("noteName", "target (note name)") +
           R"AS(tell application "Notes"
	activate
	try
		show note noteName
	on error
		set namedNotes to (every note whose name is noteName)
		if namedNotes is {} then error "Note not found: " & noteName
		show item 1 of namedNotes
	end try
end tell
return "Opened: " & noteName
)AS"},
      {"Reminders", "ListRemindersIntent",
       "set listName to \"{{list|}}\"\n" + std::string(kDefaultReminderList) +
           R"AS(set output to ""
tell application "Reminders"
	repeat with r in (every reminder of targetList whose completed is false)
		set output to output & "- " & (name of r)
		if due date of r is not missing value then set output to output & " (due: " & ((due date of r) as string) & ")"
		set output to output & linefeed
	end repeat
end tell
if output is "" then return "No open reminders"
return output
)AS"},
      {"Calendar", "OpenCalendarIntent", kOpenCalendar + std::string("delay 1\nreturn \"Opened Calendar\"\n")},
      {"Calendar", "ListCalendarsIntent",
       kOpenCalendar + std::string(R"AS(delay 2
tell application "Calendar"
	set calendarNames to name of every calendar
end tell
if calendarNames is {} then return "No calendars"
set AppleScript's text item delimiters to linefeed
set output to calendarNames as text
set AppleScript's text item delimiters to ""
return output
)AS")},
      {"Calendar", "ListEventsIntent",
       kOpenCalendar + std::string(R"AS(delay 2
set dayStart to current date
set time of dayStart to 0
set dayEnd to dayStart + 1 * days
set output to ""
tell application "Calendar"
	repeat with c in every calendar
		repeat with e in (every event of c whose start date is greater than or equal to dayStart and start date is less than dayEnd)
			set output to output & "---" & linefeed & "Title: " & (summary of e) & linefeed
			set output to output & "Calendar: " & (name of c) & linefeed
			set output to output & "Start: " & ((start date of e) as string) & linefeed
			set output to output & "End: " & ((end date of e) as string) & linefeed
			set eventNotes to description of e
			if eventNotes is not missing value and eventNotes is not "" then set output to output & "Notes: " & eventNotes & linefeed
			set output to output & linefeed
		end repeat
	end repeat
end tell
if output is "" then return "No events today"
return output
)AS")},
      // The command is what the caller asks Terminal to run, by design.
      {"Terminal", "NewTabIntent",
       R"AS(set shellCommand to "{{command|}}"
tell application "Terminal"
	activate
	do script shellCommand
end tell
)AS"},
      {"VoiceMemos", "RecordVoiceMemoIntent",
       "do shell script \"open -b com.apple.VoiceMemos\"\n"
       "return \"Opened Voice Memos \xE2\x80\x94 press the record button to start.\"\n"},
      {"Preview", "OpenIntent",
       "set filePath to \"{{files}}\"\n" + required("filePath", "files") + expandHome("filePath") +
           "do shell script \"open -a Preview \" & quoted form of filePath\n"
           "return \"Opened in Preview: \" & filePath\n"},
      {"Preview", "RotateIntent",
       "set filePath to \"{{documents}}\"\n"
       "set clockwise to \"{{isClockwise|true}}\"\n" +
           required("filePath", "documents (file path)") + expandHome("filePath") +
           R"AS(set angle to "90"
if clockwise is "false" then set angle to "-90"
do shell script "/usr/bin/sips -r " & quoted form of angle & " " & quoted form of filePath
return "Rotated " & filePath & " by " & angle & " degrees"
)AS"},
      {"Preview", "ResizeIntent",
       "set filePath to \"{{documents}}\"\n" + required("filePath", "documents (file path)") +
           expandHome("filePath") +
           R"AS(set newWidth to "{{width|800}}" as integer
set newHeight to "{{height|600}}" as integer
do shell script "/usr/bin/sips -z " & quoted form of (newHeight as string) & " " & quoted form of (newWidth as string) & " " & quoted form of filePath
return "Resized " & filePath & " to " & newWidth & "x" & newHeight
)AS"},
      {"Preview", "ExportIntent",
       "set filePath to \"{{documents}}\"\n"
       "set exportFormat to \"{{type|jpeg}}\"\n"
       "set outFolder to \"{{folder|}}\"\n" +
           required("filePath", "documents (file path)") + expandHome("filePath") + expandHome("outFolder") +
           R"AS(if outFolder is "" then
	do shell script "/usr/bin/sips -s format " & quoted form of exportFormat & " " & quoted form of filePath
	return "Exported " & filePath & " as " & exportFormat
end if
do shell script "/bin/mkdir -p " & quoted form of outFolder
do shell script "/usr/bin/sips -s format " & quoted form of exportFormat & " " & quoted form of filePath & " --out " & quoted form of outFolder
return "Exported " & filePath & " as " & exportFormat & " to " & outFolder
)AS"},
      {"Shortcuts", "RunShortcutIntent",
       "set shortcutName to \"{{shortcut}}\"\n" + required("shortcutName", "shortcut") +
           R"AS(tell application "Shortcuts Events"
	run shortcut shortcutName
end tell
return "Ran shortcut: " & shortcutName
)AS"},
      {"Tailscale", "PingAppIntent",
       "set device to \"{{device}}\"\n" + required("device", "device") + "return " +
           tailscale("ping -c 3 \" & quoted form of device\n")},
      {"Tailscale", "UseExitNodeIntent",
       "set exitNode to \"{{exitNode}}\"\n" + required("exitNode", "exitNode") +
           tailscale("set --exit-node=\" & quoted form of exitNode\n") +
           "return \"Set exit node to \" & exitNode\n"},
      {"Tailscale", "StopUsingExitNodeIntent",
       tailscale("set --exit-node=\"\n") + "return \"Cleared exit node\"\n"},
      {"Tailscale", "GetStatusIntent", "return " + tailscale("status\"\n")},
      {"Tailscale", "ConnectIntent", tailscale("up\"\n") + "return \"Tailscale connected\"\n"},
      {"Tailscale", "DisconnectIntent", tailscale("down\"\n") + "return \"Tailscale disconnected\"\n"},
  };
}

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
  for (const auto& row : builtinTemplates()) {
    // Copies under a dotted, fully qualified identifier go too.
    if (auto remove = sqlite::Statement::prepare(db, "DELETE FROM intent_scripts WHERE app_name = ? AND intent_id LIKE ?")) {
      remove->bind(1, row.app).bind(2, "%" + shortIdentifier(row.command));
      remove->step();
    }
    if (auto insert = sqlite::Statement::prepare(
            db, "INSERT OR REPLACE INTO intent_scripts (app_name, intent_id, script_template) VALUES (?, ?, ?)")) {
      insert->bind(1, row.app).bind(2, row.command).bind(3, row.script);
      insert->step();
    }
  }
  if (auto marker = sqlite::Statement::prepare(
          db, "INSERT OR REPLACE INTO intent_scripts (app_name, intent_id, script_template) VALUES ('__vexa__', 'builtin_version', ?)")) {
    marker->bind(1, std::to_string(builtinVersion));
    marker->step();
  }
  sqlite::exec(db, "COMMIT");
  Log::info("intent", "Seeded builtin intent templates (v" + std::to_string(builtinVersion) + ")");
}

}  // namespace vexa::IntentRunner
