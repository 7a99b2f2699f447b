/*
 * Checks reading and writing of date texts by sending range bounds through parseRangeDate and
 * comparing what writeDate makes of the result. Each case sets its own time zone, since wall-clock
 * texts and dates alone depend on it.
 */
#include "calendar/date_texts.h"

#include <gtest/gtest.h>

#include "calendar/calendar_test_support.h"

namespace vexa::calendar {
namespace {

// One row of the table: the value is read with TZ set to zone and must be written back as given.
// It is a json rather than a string so that numbers, booleans and arrays can be tried as well.
struct RangeCase {
  const char* name;
  const char* zone;
  json value;
  const char* written;  // nullptr: nothing is read
};

// Berlin appears in both seasons: 09:00 is 07:00 UTC in April, at +02:00, and 08:00 UTC in
// January, at +01:00.
TEST(DateTextsTest, RangeBoundsReadAndWriteBack) {
  const RangeCase cases[] = {
      {"zoned", "UTC", "2026-04-17T09:00:00Z", "2026-04-17T09:00:00.000Z"},
      {"zoned with milliseconds", "UTC", "2026-04-17T09:00:00.000Z", "2026-04-17T09:00:00.000Z"},
      {"quarter second", "UTC", "2026-04-17T09:00:00.250Z", "2026-04-17T09:00:00.250Z"},
      {"offset east", "America/Los_Angeles", "2026-04-17T09:00:00+02:00", "2026-04-17T07:00:00.000Z"},
      {"nine digits truncated", "UTC", "2026-04-17T09:00:00.123456789Z", "2026-04-17T09:00:00.123Z"},
      {"one digit", "UTC", "2026-04-17T09:00:00.5Z", "2026-04-17T09:00:00.500Z"},
      {"ten digits", "UTC", "2026-04-17T09:00:00.1234567890Z", nullptr},
      {"wall clock, Berlin summer", "Europe/Berlin", "2026-04-17T09:00:00", "2026-04-17T07:00:00.000Z"},
      {"wall clock with blank", "Europe/Berlin", "2026-04-17 09:00", "2026-04-17T07:00:00.000Z"},
      {"wall clock with seconds and blank", "America/Los_Angeles", "2026-04-17 09:00:30", "2026-04-17T16:00:30.000Z"},
      {"wall clock minutes", "UTC", "2026-04-17T09:00", "2026-04-17T09:00:00.000Z"},
      {"wall clock fraction", "Europe/Berlin", "2026-01-17T09:00:00.125", "2026-01-17T08:00:00.125Z"},
      {"date alone is local midnight", "Europe/Berlin", "2026-04-17", "2026-04-16T22:00:00.000Z"},
      {"date alone in Los Angeles", "America/Los_Angeles", "2026-04-17", "2026-04-17T07:00:00.000Z"},
      {"day first", "UTC", "17/04/2026", nullptr},
      {"no such day", "UTC", "2026-02-30", nullptr},
      {"empty", "UTC", "", nullptr},
      {"number", "UTC", 20260417, nullptr},
      {"boolean", "UTC", true, nullptr},
      {"array", "UTC", json::array({"2026-04-17"}), nullptr},
      {"trailing text", "UTC", "2026-04-17T09:00:00Zx", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be set before the text is parsed; the destructor restores the old zone at the end of
    // each round.
    testing::ScopedTimeZone zone(c.zone);
    auto read = parseRangeDate(&c.value);
    if (!c.written) {
      EXPECT_FALSE(read.has_value());
      continue;
    }
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(writeDate(*read), c.written);
  }
  EXPECT_FALSE(parseRangeDate(nullptr).has_value());
}

// Pins the split between the readers: parseRangeDate needs all three of its steps, as the general
// one leaves these two forms to the others.
TEST(DateTextsTest, GeneralReaderTakesNoDateAloneAndNoFractionWithAZone) {
  testing::ScopedTimeZone zone("UTC");
  EXPECT_FALSE(parseDate("2026-04-17").has_value());
  EXPECT_FALSE(parseDate("2026-04-17T09:00:00.000Z").has_value());
  EXPECT_EQ(parseDate("2026-04-17T09:00:00Z"), parseFractionalDate("2026-04-17T09:00:00.000Z"));
}

TEST(DateTextsTest, WritingDropsWhatLiesBelowAMillisecond) {
  // The last microsecond before 09:00:01, so rounding to nearest would show in the seconds.
  CalendarTime t{std::chrono::microseconds(1'776'416'400'999'999)};
  EXPECT_EQ(writeDate(t), "2026-04-17T09:00:00.999Z");
  // An instant before 1970 must also be rounded down, not towards zero.
  EXPECT_EQ(writeDate(CalendarTime{std::chrono::microseconds(-1)}), "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace vexa::calendar
