/*
 * Builds the text of a support mail from version strings and the log, then packs it into a mailto
 * link. The functions share no state; body takes what logTail returns, and only mailtoUrl
 * percent-encodes, so the others return plain text.
 */
#include "app/problem_report.h"

#include <deque>
#include <sstream>

#include "base/url.h"
#include "base/utf8.h"

namespace vexa::ProblemReport {
namespace {

constexpr const char* missingLog = "(no log found at /tmp/vexa.log)";

}  // namespace

std::string logTail(const std::optional<std::string>& logContents) {
  if (!logContents || !base::isValidUtf8(*logContents)) return missingLog;
  std::deque<std::string> last;
  std::istringstream lines(*logContents);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    last.push_back(std::move(line));
    // Dropping the oldest line keeps the queue at 200: of 250 non-blank lines, 51 to 250 remain.
    if (last.size() > 200) last.pop_front();
  }
  std::string tail;
  for (const auto& line : last) {
    // Blank lines were skipped, so tail is empty only before the first line.
    if (!tail.empty()) tail += '\n';
    tail += line;
  }
  return tail;
}

std::string subject(const BundleVersions& versions) {
  return "Vexa " + versions.shortVersion.value_or("?") + " \u2014 problem report";
}

std::string body(const BundleVersions& versions, const std::string& systemVersion, const std::string& tail) {
  return "Describe the problem (what you tried, what happened, what you expected):\n\n\n---\nVexa " +
         versions.shortVersion.value_or("?") + " (" + versions.buildVersion.value_or("?") + ")\n" + systemVersion +
         "\n\nLog tail (/tmp/vexa.log):\n" + tail;
}

std::string mailtoUrl(const std::string& address, const std::string& subjectText, const std::string& bodyText) {
  // The address goes in as it is and must already suit a URL.
  return "mailto:" + address + "?subject=" + url::percentEncoded(subjectText) + "&body=" + url::percentEncoded(bodyText);
}

}  // namespace vexa::ProblemReport
