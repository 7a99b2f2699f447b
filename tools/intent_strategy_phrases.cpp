// The classifier's example phrases, in groups that share a strategy. Their
// order matters: on equal similarity the earlier phrase wins.
#include <vector>

#include "tools/intent_classifier.h"

namespace vexa {
namespace {

using Web = IntentClassifier::Web;
using App = IntentClassifier::App;

// One strategy and the phrases that lead to it. The phrases are views of string literals, which
// live as long as the program, so the flattened list can hand them on without copying their text;
// a phrase built at run time would not have that guarantee.
struct Group {
  IntentClassifier::IntentStrategy strategy;
  std::vector<std::string_view> phrases;
};

// Spells out at each use that the strategy is a web page with a fixed address, in contrast to
// currentPage, which gives none.
constexpr Web page(std::string_view address) { return Web{address}; }
// Works on whatever page the browser shows.
constexpr Web currentPage{};
// Shared by two groups, so that directions and restaurant searches keep leading to the same
// address when it changes.
constexpr std::string_view kGoogleMaps = "https://maps.google.com";

// A strategy may appear in several groups, as the maps page and currentPage do, because position
// counts as well as content. The web groups all come before the App groups, so a tie between the
// two kinds goes to the web page. A phrase repeated further down could therefore never win over
// its first appearance. Phrases without one fixed site, such as "check my bank account", use
// currentPage. The strategy comes from the group and not from names inside a phrase: "play
// spotify" leads to App{"Music"}. Put a new phrase where its rank in a tie is right.
const Group kGroups[] = {
    {page("https://www.amazon.com/your-orders"),
     {"find my orders on amazon", "check amazon orders", "track my amazon package"}},
    {page("https://www.amazon.com"), {"shop on amazon", "buy something on amazon"}},
    {page("https://www.amazon.com/cart"), {"check my amazon cart"}},
    {page("https://www.amazon.com/hz/wishlist"), {"amazon wish list"}},
    {page("https://www.google.com"), {"search google", "google something", "look something up online", "search the web"}},
    {currentPage, {"browse a website", "open a webpage", "go to a website", "open a URL"}},
    {page("https://mail.google.com"), {"check gmail", "open gmail", "check my email on the web", "read my gmail"}},
    {page("https://outlook.live.com/mail"), {"check outlook email", "open outlook"}},
    {page("https://mail.yahoo.com"), {"check yahoo mail"}},
    {page("https://www.youtube.com"), {"open youtube", "watch youtube videos", "watch a video", "search youtube"}},
    {page("https://www.netflix.com"), {"watch netflix", "open netflix"}},
    {page("https://www.disneyplus.com"), {"watch disney plus"}},
    {page("https://www.twitch.tv"), {"watch twitch"}},
    {page("https://x.com"), {"browse twitter", "open twitter", "check twitter", "open X", "check my tweets"}},
    {page("https://www.facebook.com"), {"check facebook", "open facebook"}},
    {page("https://www.instagram.com"), {"check instagram", "open instagram"}},
    {page("https://www.linkedin.com"), {"check linkedin", "open linkedin"}},
    {page("https://www.linkedin.com/messaging"), {"linkedin messages"}},
    {page("https://www.linkedin.com/jobs"), {"linkedin jobs"}},
    {page("https://www.reddit.com"), {"check reddit", "open reddit", "browse reddit"}},
    {page("https://www.tiktok.com"), {"open tiktok"}},
    {page("https://github.com"), {"check github", "open github"}},
    {page("https://github.com/pulls"), {"look at pull requests on github"}},
    {page("https://github.com/notifications"), {"check my github notifications"}},
    {page("https://github.com/issues"), {"github issues"}},
    {page("https://gitlab.com"), {"open gitlab"}},
    {page("https://stackoverflow.com"), {"check stack overflow"}},
    {currentPage, {"open jira", "check confluence"}},
    {page("https://www.notion.so"), {"open notion"}},
    {page("https://www.figma.com"), {"open figma"}},
    {page("https://linear.app"), {"open linear"}},
    {page("https://app.slack.com"), {"check slack"}},
    {page("https://trello.com"), {"open trello"}},
    {page("https://docs.google.com/document"), {"open google docs"}},
    {page("https://docs.google.com/spreadsheets"), {"open google sheets"}},
    {page("https://docs.google.com/presentation"), {"open google slides"}},
    {page("https://drive.google.com"), {"open google drive"}},
    {page("https://calendar.google.com"), {"open google calendar"}},
    {page(kGoogleMaps), {"open google maps", "get directions"}},
    {page("https://translate.google.com"), {"google translate", "translate something"}},
    {currentPage, {"online banking", "check my bank account", "pay bills online"}},
    {page("https://finance.yahoo.com"), {"check stock market", "check stock prices"}},
    {page("https://www.coinbase.com"), {"check crypto prices"}},
    {page("https://www.google.com/travel/flights"), {"book a flight", "search for flights"}},
    {page("https://www.booking.com"), {"book a hotel"}},
    {page(kGoogleMaps), {"find a restaurant"}},
    {page("https://www.doordash.com"), {"order food delivery"}},
    {page("https://www.ubereats.com"), {"order uber eats"}},
    {page("https://news.google.com"), {"check the news", "read the news"}},
    {page("https://weather.com"), {"check the weather", "weather forecast", "what's the weather"}},
    {page("https://chatgpt.com"), {"open chatgpt", "ask chatgpt"}},
    {page("https://claude.ai"), {"open claude"}},
    {page("https://www.perplexity.ai"), {"open perplexity"}},
    {page("https://www.speedtest.net"), {"check my wifi speed", "speed test"}},
    {App{"Notes"},
     {"create a note", "write a new note", "write a quick note", "jot something down", "take a note", "open notes",
      "save a note", "add to my notes"}},
    {App{"Mail"},
     {"send an email", "compose an email", "write an email", "check my email", "read my email", "open mail",
      "reply to an email", "check my inbox", "how many unread emails"}},
    {App{"Messages"},
     {"send a message", "text someone", "send a text", "send an iMessage", "open messages", "reply to a message"}},
    {App{"Calendar"},
     {"check my calendar", "create a calendar event", "schedule a meeting", "add event to calendar",
      "what's on my calendar today", "open calendar", "show my schedule"}},
    {App{"Reminders"},
     {"set a reminder", "create a reminder", "check my reminders", "show my reminders", "open reminders",
      "add to my to-do list", "mark reminder as done"}},
    {App{"Music"},
     {"play music", "play a song", "open music", "pause the music", "skip this song", "next track",
      "what song is playing", "play spotify", "open spotify"}},
    {App{"Photos"},
     {"browse my photos", "open photos", "show my photo albums", "find my photos from last week", "export photos"}},
    {App{"Finder"},
     {"open finder", "find a file", "search for a file", "list files", "browse files", "show my downloads",
      "show my documents", "open downloads folder", "move a file", "delete a file", "trash a file",
      "compress a file"}},
    {App{"Pages"}, {"write a document", "create a document", "open pages", "export as PDF", "export as Word"}},
    {App{"Numbers"}, {"create a spreadsheet", "open numbers", "export as Excel", "export as CSV"}},
    {App{"Keynote"}, {"create a presentation", "open keynote", "play my presentation"}},
    {App{"Terminal"}, {"open terminal", "run a command", "new terminal tab", "run a shell command"}},
    {App{"Calculator"}, {"open calculator", "do a calculation", "calculate something"}},
    {App{"Contacts"}, {"find a contact", "search contacts", "create a contact", "add a contact", "open contacts"}},
    {App{"Books"}, {"read a book", "open my book", "read my kindle book", "continue reading", "open books"}},
    {App{"System"},
     {"change system settings", "open system preferences", "open system settings", "toggle dark mode",
      "turn on dark mode", "turn off dark mode", "check battery level", "set the volume", "mute my mac",
      "lock my screen", "check disk space", "wifi settings", "bluetooth settings", "display settings"}},
    {App{"VoiceMemos"}, {"record a voice memo", "record audio", "start recording"}},
    {App{"Preview"}, {"open a PDF", "view a PDF", "open an image"}},
    {App{"Screenshot"}, {"take a screenshot", "capture my screen", "screenshot"}},
    {App{"Maps"}, {"open maps"}},
    {App{"FindMy"}, {"find my devices", "where is my iPhone", "find my friends"}},
    {App{"ChatGPT"}, {"ask chatgpt on desktop", "open chatgpt app", "start a chatgpt conversation"}},
};

}  // namespace

// Flattens the groups into one list in which each phrase carries its own strategy, so the
// classifier can walk the phrases without knowing the groups. The span refers to a list that lives
// until the program ends, so callers may keep it but do not own it.
std::span<const IntentClassifier::StrategyPhrase> IntentClassifier::strategyPhrases() {
  // The list is built on the first call and reused afterwards; C++ makes this initialisation
  // happen once even when threads arrive together. kGroups is filled during static initialisation,
  // so the first call belongs after that, as whatever it reads is kept for good.
  static const std::vector<StrategyPhrase> phrases = [] {
    std::vector<StrategyPhrase> rows;
    // Walking groups and then phrases in written order is what carries the tie-breaking rule into
    // the flat list. The three order-tracking phrases take indexes 0 to 2, "shop on amazon"
    // becomes 3 and "check my amazon cart" 5. Sorting the rows or collecting them through an
    // unordered container would change which phrase wins a tie.
    for (const auto& group : kGroups)
      for (std::string_view phrase : group.phrases) rows.push_back({phrase, group.strategy});
    return rows;
  }();
  // The vector converts to a span of constant elements. It is never changed after this point, so
  // the span stays valid.
  return phrases;
}

}  // namespace vexa
