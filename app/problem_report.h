#pragma once
// The "Report a Problem…" mail: versions, system and the tail of the log.
#include <optional>
#include <string>

#include "app/status_menu.h"

namespace vexa::ProblemReport {

// Where reports go; the maker's support address.
inline constexpr const char* supportAddress = "support@vexa.invalid";

// The last 200 non-blank lines of the log, or a fixed note when the log is
// missing or not UTF-8.
std::string logTail(const std::optional<std::string>& logContents);

std::string subject(const BundleVersions& versions);
std::string body(const BundleVersions& versions, const std::string& systemVersion, const std::string& tail);
// mailto:<address>?subject=…&body=…, percent-encoded.
std::string mailtoUrl(const std::string& address, const std::string& subject, const std::string& body);

}  // namespace vexa::ProblemReport
