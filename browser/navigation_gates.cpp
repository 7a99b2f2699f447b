/*
 * Turns the outcome of a navigation into a json report with a kind, a signal and a hint, or into
 * nullopt when no rule matches. classifyNavigationError works from the main document's error text,
 * its status and the load outcome; detectGate works from the page's title and final URL. Both stop
 * at the first match, so the order of the checks and of the table entries decides where they
 * overlap. The text is lower-cased before it is searched, so new table fragments must be
 * lower-case too.
 */
#include "browser/cdp_bridge.h"

#include <array>
#include <string_view>

#include "base/text.h"
#include "base/url.h"

namespace vexa {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The order of the parts decides, not their place in the text: "a=cf_chl_1&b=js_challenge" gives
// js_challenge when that is listed first. The result points at the table's text, so it stays valid
// after the searched string is gone.
template <size_t N>
std::optional<std::string_view> firstContained(std::string_view text, const std::array<std::string_view, N>& parts) {
  for (auto part : parts)
    if (contains(text, part)) return part;
  return std::nullopt;
}

struct LoadingFailureRow {
  std::array<std::string_view, 3> fragments;  // empty entries match nothing
  std::string_view kind;
  std::string_view hint;
};

// The first row whose fragment the lower-cased error text contains decides.
constexpr LoadingFailureRow kLoadingFailures[] = {
    {{"name_not_resolved"},
     "dns_error",
     "DNS could not resolve the host. Check the URL spelling or try a different origin."},
    {{"connection_refused", "connection_reset", "connection_closed"},
     "connection_error",
     "Host reachable but refused the connection. Service may be down or blocking your IP."},
    {{"cert_", "ssl"}, "tls_error", "TLS/certificate error — abandon or pick a different URL."},
    {{"timed_out", "timeout"},
     "net_timeout",
     "Network request timed out before the main document responded. Retry once; if it repeats the origin is likely "
     "slow or rate-limiting."},
    {{"http_response_code_failure"},
     "http_error",
     "Origin responded with a non-success status (4xx/5xx) that Chrome refused to render. Double-check the URL; many "
     "APIs won't render as pages."},
};

// With no matching row the kind is net_error and the hint quotes the text in its original case. A
// text such as net::ERR_CONNECTION_TIMED_OUT holds none of the connection fragments, so it goes on
// to the timed_out row and becomes net_timeout.
json loadingFailure(const std::string& errorText) {
  std::string lower = base::asciiLower(errorText);
  // Rows with fewer than three fragments are padded with empty ones, and find() locates an empty
  // string in any text. Without the empty() test the first row would turn every error into a
  // dns_error.
  for (const auto& row : kLoadingFailures)
    for (auto fragment : row.fragments)
      if (!fragment.empty() && contains(lower, fragment))
        return json{{"kind", row.kind}, {"hint", row.hint}};
  return json{{"kind", "net_error"},
              {"hint", "Main document request failed (" + errorText + "). Retry or try a different URL."}};
}

// Exact codes come first, then the range 500 to 599, then a general text, which 418 and 600 both
// get.
std::string statusHint(int status) {
  std::string code = std::to_string(status);
  switch (status) {
    case 404: return "Origin returned 404 Not Found. Double-check the path or search for the resource on the site.";
    case 403:
      return "Origin returned 403 Forbidden. Access may require auth, a different region, or a non-bot user agent.";
    case 429: return "Origin returned 429 Too Many Requests. Back off and retry later.";
    default: break;
  }
  if (status >= 500 && status <= 599)
    return "Origin returned HTTP " + code + " — server-side failure. Retry once; abandon if it repeats.";
  return "Origin returned HTTP " + code + ". Check URL or try a different path.";
}

// Looked for anywhere in the title, so "Access Denied | Shop" matches too; a very short entry
// would catch ordinary pages.
constexpr std::array<std::string_view, 8> kBotTitles = {
    "just a moment", "prove your humanity", "verify you are human", "human verification",
    "unusual traffic", "access denied",     "robot check",          "are you a robot"};
constexpr std::array<std::string_view, 3> kGeoBlockTitles = {"not available in your area",
                                                             "not available in your region", "service not available"};
constexpr std::array<std::string_view, 3> kCountryPickerTitles = {"select your country", "choose your region",
                                                                  "international: select"};
// cf_chl_ is the start of cf_chl_jschl, so the longer one has to stand before it or it would never
// be reported.
constexpr std::array<std::string_view, 3> kChallengeMarkers = {"js_challenge", "cf_chl_jschl", "cf_chl_"};

constexpr std::string_view kCaptchaAdvice = "Pause and `await_human { reason: 'captcha' }` — Vexa does not solve CAPTCHAs.";

// Accepts "sorry" alone or followed directly by an ellipsis, in fewer than 20 characters as a
// reader counts them. "Sorry… " takes 7, so 12 more make 19 and pass, while 13 make 20 and fail.
// "Sorry we moved" has no ellipsis and fails at any length.
bool isSorryTitle(const std::string& lowerTitle, const std::string& title) {
  bool sorry = lowerTitle == "sorry" || lowerTitle.starts_with("sorry\u2026");
  return sorry && base::graphemeCount(title) < 20;
}

// A title that is nothing but the page's own host name.
bool isHostTitle(const std::string& title, const std::string& finalHost) {
  // Only the host of the parsed title is compared, so "shop.example/biz" still matches the final
  // host shop.example. finalHost must arrive lower-cased.
  auto parts = url::parse("https://" + title);
  if (!parts || !parts->host) return false;
  return base::asciiLower(*parts->host) == finalHost && finalHost.size() >= 4 && base::graphemeCount(title) < 40;
}

}  // namespace

// An error text outranks a status: with both a failure text and a 500, the report is
// loading_failed and has no status field. An empty text counts as none at this first check, so the
// status decides next.
std::optional<json> CDPBridge::classifyNavigationError(const NavigationRecord& record, const std::string& requestedURL,
                                                       const std::string& finalURL) {
  if (record.mainDocErrorText && !record.mainDocErrorText->empty()) {
    json report = loadingFailure(*record.mainDocErrorText);
    report["signal"] = "loading_failed";
    report["error_text"] = *record.mainDocErrorText;
    report["requested_url"] = requestedURL;
    report["final_url"] = finalURL;
    return report;
  }
  if (record.mainDocStatus && *record.mainDocStatus >= 400) {
    int status = *record.mainDocStatus;
    // The split at 500 has no upper bound, while statusHint limits its server-failure text to 599.
    // A 600 is therefore a server_error with the general hint.
    return json{{"kind", status < 500 ? "http_error" : "server_error"},
                {"signal", "status_code"},
                {"status", status},
                {"requested_url", requestedURL},
                {"final_url", finalURL},
                {"hint", statusHint(status)}};
  }
  // Applies only when nothing is known of the main document. A status of 200 means that it did
  // arrive, so a late load event alone is not reported. This check asks whether an error text is
  // present, so even an empty one rules the timeout out.
  if (record.lastLoadOutcome == "timeout" && !record.mainDocErrorText && !record.mainDocStatus)
    return json{{"kind", "nav_timeout"},
                {"signal", "lifecycle"},
                {"requested_url", requestedURL},
                {"final_url", finalURL},
                {"hint",
                 "Page never reached `load` within the nav budget. The main document may still be serviceable — try "
                 "`web scan` or `web wait_for` with a longer timeout."}};
  return std::nullopt;
}

// Builds the record from the network activity, which has the document's error and status, and from
// the session's state, which has the load outcome. The two are read one after the other, not as
// one snapshot.
std::optional<json> CDPBridge::classifyNavigationError(const std::string& requestedURL, const std::string& finalURL) {
  auto document = networkActivity_.mainDocument();
  auto outcome = withState([](State& s) { return s.lastLoadOutcome; });
  return classifyNavigationError(NavigationRecord{document.errorText, document.status, outcome}, requestedURL,
                                 finalURL);
}

// Title rules run before query rules: "Just a moment, please" with ?__cf_chl_tk=1 is reported with
// the signal title and no marker.
std::optional<json> CDPBridge::detectGate(const std::string&, const std::string& finalURL, const std::string& title) {
  std::string lowerTitle = base::unicodeLower(title);
  auto finalParts = url::parse(finalURL);
  // A URL that does not parse leaves the host empty, and isHostTitle turns down hosts under 4
  // characters, so no title can match it.
  std::string finalHost = finalParts && finalParts->host ? base::asciiLower(*finalParts->host) : "";
  auto report = [&](std::string_view kind, std::string_view signal, std::string hint) {
    return json{{"kind", kind}, {"signal", signal}, {"title", title}, {"final_url", finalURL}, {"hint", hint}};
  };

  if (firstContained(lowerTitle, kBotTitles))
    return report("bot", "title", "Bot-protection page. " + std::string(kCaptchaAdvice));
  if (isSorryTitle(lowerTitle, title))
    return report("bot", "sorry_title",
                  "Looks like a bot-wall (Thumbtack / generic 'Sorry' page). Try `await_human` or abandon this host.");
  if (firstContained(lowerTitle, kGeoBlockTitles))
    return report("unavailable", "title",
                  "Hard geo-block — this content isn't served to your region. No Vexa workaround; abandon or VPN.");
  if (isHostTitle(title, finalHost))
    return report("bot", "empty_title",
                  "Page title stripped to hostname — common bot-detection signature (Yelp / TripAdvisor). Try "
                  "`await_human` or abandon.");
  if (firstContained(lowerTitle, kCountryPickerTitles))
    return report("country_picker", "title",
                  "Country-selection gate. Pick the region in the DOM or rewrite the URL to the locale-specific "
                  "variant.");

  // Only the query is searched; "challenge" in the path or the fragment does not count.
  std::string query = finalParts ? base::asciiLower(finalParts->query.value_or("")) : "";
  if (query.empty()) return std::nullopt;
  if (auto marker = firstContained(query, kChallengeMarkers)) {
    json gate = report("bot", "challenge_query",
                       "Bot-protection challenge in URL query (" + std::string(*marker) + "). " +
                           std::string(kCaptchaAdvice));
    // Holds the table entry that matched, not the whole parameter name: __cf_chl_tk gives cf_chl_.
    gate["marker"] = *marker;
    return gate;
  }
  // Has to come after the markers, since js_challenge contains this word as well and would lose
  // its more exact report.
  if (contains(query, "challenge"))
    return report("bot", "challenge_query_generic",
                  "Bot-protection challenge in URL query. " + std::string(kCaptchaAdvice));
  return std::nullopt;
}

}  // namespace vexa
