/*
 * Runs both formatters over tables of moments and expected texts, and compares the log's timestamp
 * in length with the whole-second form.
 */
#include "base/date_text.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace vexa::base {
namespace {

using namespace std::chrono;

// 999 ms past the second must be dropped and not carried into 09:15:03; the leap day checks the
// calendar.
TEST(DateText, InternetDateTimeIsUtcWholeSeconds) {
  struct Case {
    system_clock::time_point moment;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {sys_days{2026y / January / 31} + 9h + 15min + 2s + 999ms, "2026-01-31T09:15:02Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(internetDateTime(c.moment), c.text);
  EXPECT_EQ(Log::timestamp().size(), std::string("2026-01-31T09:15:02Z").size());
}

// 47.9 ms must give 047, cut and zero-padded, and the last millisecond of 1969 must give 999
// instead of a negative fraction.
TEST(DateText, InternetDateTimeMillisKeepsThreeDigits) {
  struct Case {
    system_clock::time_point moment;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {sys_days{2026y / January / 31} + 9h + 15min + 2s + 47ms + 900us, "2026-01-31T09:15:02.047Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 999ms, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(internetDateTimeMillis(c.moment), c.text);
}

}  // namespace
}  // namespace vexa::base
