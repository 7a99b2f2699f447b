/*
 * Converts between date texts and instants. A Reader walks the text into Fields, valid checks
 * them, and then utcTime or localTime makes the instant, depending on whether the text names a
 * zone. Each pattern must match the whole text, so the public readers can simply try one pattern
 * after another. Wall-clock results depend on the process's current zone, zoned ones do not.
 */
#include "calendar/date_texts.h"

#include <cstdio>
#include <ctime>

namespace vexa::calendar {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  microseconds fraction{0};
};

// Reads the text left to right; every step either consumes what it expects
// or fails the whole reading.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Takes exactly count digits. On failure neither the position nor out changes.
  bool digits(int count, int& out) {
    if (pos_ + count > text_.size()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }
  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // One to nine digits after the point, kept to the microsecond.
  bool fraction(microseconds& out) {
    size_t start = pos_;
    long long micros = 0;
    // Stops after nine digits, so a tenth stays unread and makes the caller's next step fail.
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && pos_ - start < 9) {
      // Digits seven to nine are consumed but dropped: .123456789 gives 123456 microseconds.
      if (pos_ - start < 6) micros = micros * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    size_t count = pos_ - start;
    if (count == 0) return false;
    // Scales short fractions up: .5 is read as 5 and becomes 500000 microseconds.
    for (size_t i = count; i < 6; ++i) micros *= 10;
    out = microseconds(micros);
    return true;
  }
  bool atEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// The month is checked before daysInMonth uses it as an index. Lower bounds for the clock fields
// are not needed, since digits cannot yield a negative number. A leap second, 60, is refused.
bool valid(const Fields& f) {
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= daysInMonth(f.year, f.month) && f.hour <= 23 &&
         f.minute <= 59 && f.second <= 59;
}

bool readDay(Reader& r, Fields& f) {
  return r.digits(4, f.year) && r.literal('-') && r.digits(2, f.month) && r.literal('-') && r.digits(2, f.day);
}

bool readClock(Reader& r, Fields& f, bool withSeconds) {
  if (!(r.digits(2, f.hour) && r.literal(':') && r.digits(2, f.minute))) return false;
  return !withSeconds || (r.literal(':') && r.digits(2, f.second));
}

// timegm reads the fields as UTC whatever TZ says. Callers pass checked fields, so it has nothing
// to normalise.
CalendarTime utcTime(const Fields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  return CalendarTime(seconds(::timegm(&tm))) + f.fraction;
}

enum class Fraction { none, required, optional };

// yyyy-MM-ddTHH:mm:ss[.f]Z or with ±HH:mm.
std::optional<CalendarTime> parseZoned(std::string_view text, Fraction fraction) {
  Reader r(text);
  Fields f;
  if (!(readDay(r, f) && r.literal('T') && readClock(r, f, true))) return std::nullopt;
  bool hasFraction = r.peek('.');
  // The point and its digits are consumed here, inside the condition; a point without digits fails
  // the reading.
  if (hasFraction && (fraction == Fraction::none || !(r.literal('.') && r.fraction(f.fraction)))) return std::nullopt;
  if (!hasFraction && fraction == Fraction::required) return std::nullopt;
  int offsetMinutes = 0;
  if (!r.literal('Z')) {
    // Tries plus, then minus; 0 means that neither Z nor an offset follows, which is refused
    // because this form needs a zone.
    int sign = r.literal('+') ? 1 : r.literal('-') ? -1 : 0;
    int hours = 0, minutes = 0;
    if (sign == 0 || !(r.digits(2, hours) && r.literal(':') && r.digits(2, minutes)) || hours > 23 || minutes > 59)
      return std::nullopt;
    offsetMinutes = sign * (hours * 60 + minutes);
  }
  if (!r.atEnd() || !valid(f)) return std::nullopt;
  // An offset east of UTC is ahead of it, so it is subtracted: 09:00+02:00 gives 07:00 UTC.
  return utcTime(f) - std::chrono::minutes(offsetMinutes);
}

// One wall-clock pattern; `separator` is 'T' or ' '.
std::optional<CalendarTime> parseWallClock(std::string_view text, char separator, bool withSeconds, bool withFraction) {
  Reader r(text);
  Fields f;
  if (!(readDay(r, f) && r.literal(separator) && readClock(r, f, withSeconds))) return std::nullopt;
  if (withFraction && !(r.literal('.') && r.fraction(f.fraction))) return std::nullopt;
  // A fraction or zone the pattern did not ask for is still unread here and fails the match.
  if (!r.atEnd() || !valid(f)) return std::nullopt;
  return localTime(f.year, f.month, f.day, f.hour, f.minute, f.second) + f.fraction;
}

}  // namespace

CalendarTime localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value leaves it to mktime to find out whether daylight-saving time applies on that
  // date.
  tm.tm_isdst = -1;
  return CalendarTime(seconds(::mktime(&tm)));
}

std::string writeDate(CalendarTime time) {
  // floor rounds towards the past, also before 1970, where a plain cast would round towards zero.
  // One microsecond before the epoch becomes -1 ms, then second -1 with 999 ms left over, so the
  // printed milliseconds stay within 0 to 999.
  auto millis = std::chrono::floor<std::chrono::milliseconds>(time);
  auto whole = std::chrono::floor<seconds>(millis);
  std::time_t t = whole.time_since_epoch().count();
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[96];  // room for any int in every field, as the compiler counts
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((millis - whole).count()));
  return text;
}

std::optional<CalendarTime> parseFractionalDate(std::string_view text) {
  return parseZoned(text, Fraction::required);
}

std::optional<CalendarTime> parseDate(std::string_view text) {
  // No text fits two of these patterns, so their order does not affect the result.
  if (auto zoned = parseZoned(text, Fraction::none)) return zoned;
  if (auto t = parseWallClock(text, 'T', true, true)) return t;
  if (auto t = parseWallClock(text, 'T', true, false)) return t;
  if (auto t = parseWallClock(text, 'T', false, false)) return t;
  if (auto t = parseWallClock(text, ' ', true, false)) return t;
  return parseWallClock(text, ' ', false, false);
}

std::optional<CalendarTime> parseLocalDay(std::string_view text) {
  Reader r(text);
  Fields f;
  // Without valid, mktime would roll 2026-02-30 over to 2 March instead of refusing it.
  if (!readDay(r, f) || !r.atEnd() || !valid(f)) return std::nullopt;
  return localTime(f.year, f.month, f.day);
}

std::optional<CalendarTime> parseRangeDate(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  if (auto t = parseFractionalDate(text)) return t;
  if (auto t = parseDate(text)) return t;
  return parseLocalDay(text);
}

}  // namespace vexa::calendar
