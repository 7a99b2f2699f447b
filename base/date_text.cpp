/*
 * Formats a moment as UTC text; the millisecond form inserts its fraction into the whole-second
 * form, so both must round the same way, down.
 */
#include "base/date_text.h"

#include <cstdio>
#include <ctime>

namespace vexa::base {

std::string internetDateTime(std::chrono::system_clock::time_point moment) {
  // A plain cast would round moments before 1970 up: -1 ms belongs to second -1, which is
  // 23:59:59.
  std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string internetDateTimeMillis(std::chrono::system_clock::time_point moment) {
  auto millis = std::chrono::floor<std::chrono::milliseconds>(moment).time_since_epoch().count() % 1000;
  // The remainder keeps the sign, so -1 ms becomes 999.
  if (millis < 0) millis += 1000;
  std::string text = internetDateTime(moment);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
  return text.insert(text.size() - 1, fraction);
}

}  // namespace vexa::base
