/*
 * Lists the occurrences of a calendar item that touch a time range. Events with a recurrence id
 * replace single dates of the series; the first event without one is the master. occurrencesOf
 * takes the replacements first, then expands the master's rules and extra dates, drops replaced
 * and excluded starts, and sorts what is left by start. The results point into item.events, so the
 * item must outlive them.
 */
#include "calendar/event_occurrences.h"

#include <algorithm>

#include "calendar/date_texts.h"

namespace vexa::calendar {
namespace {

using platform::CalendarTime;

// A series that never ends is expanded up to the range's end; this bounds a
// rule that libical cannot advance.
constexpr int kMostOccurrences = 200'000;

int daysFromCivil(int y, int m, int d) {
  // Counts years from March, which puts the leap day last. The day number has no particular epoch,
  // so only differences mean anything: 17 to 20 April gives 3.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
}

// Whole days an all-day event lasts: to the date of its end, else its
// duration's days, else one.
int daysLong(const EventData& event) {
  int days = 0;
  if (event.end && event.end->time.is_date) {
    const auto &a = event.start.time, &b = event.end->time;
    // The end date is exclusive: 17 to 18 April is one day. An end on or before the start falls
    // back to one day below.
    days = daysFromCivil(b.year, b.month, b.day) - daysFromCivil(a.year, a.month, a.day);
  } else if (event.duration) {
    days = event.duration->weeks * 7 + event.duration->days;
  }
  return days > 0 ? days : 1;
}

// Elapsed time between the event's own start and end, applied unchanged to each timed occurrence.
// An end before the start gives zero.
std::chrono::seconds secondsLong(const EventData& event) {
  if (event.end)
    return std::max(std::chrono::seconds(0),
                    std::chrono::floor<std::chrono::seconds>(instantOf(*event.end) - instantOf(event.start)));
  if (event.duration) return std::chrono::seconds(icaldurationtype_as_int(*event.duration));
  return std::chrono::seconds(0);
}

struct Span {
  CalendarTime start, end;
};

Span spanAt(const EventData& event, const IcalTime& start) {
  CalendarTime from = instantOf(start);
  if (!start.time.is_date) return {from, from + secondsLong(event)};
  icaltimetype last = start.time;
  // Adds calendar days, not multiples of 24 hours, so the span ends at local midnight even when a
  // clock change makes a day 23 or 25 hours long.
  icaltime_adjust(&last, daysLong(event), 0, 0, 0);
  return {from, localTime(last.year, last.month, last.day)};
}

bool excluded(const EventData& master, const IcalTime& candidate, CalendarTime at) {
  for (const auto& exdate : master.exdates) {
    // An exclusion given as a date alone removes a timed occurrence at whatever hour of that day;
    // otherwise the instants must be equal.
    if (exdate.time.is_date && !candidate.time.is_date) {
      if (exdate.time.year == candidate.time.year && exdate.time.month == candidate.time.month &&
          exdate.time.day == candidate.time.day)
        return true;
    } else if (instantOf(exdate) == at) {
      return true;
    }
  }
  return false;
}

std::vector<IcalTime> seriesStarts(const EventData& master, CalendarTime to) {
  std::vector<IcalTime> starts;
  if (master.rules.empty()) starts.push_back(master.start);
  for (const auto& rule : master.rules) {
    icalrecur_iterator* it = icalrecur_iterator_new(rule, master.start.time);
    if (!it) continue;
    int count = 0;
    for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t) && count < kMostOccurrences;
         t = icalrecur_iterator_next(it), ++count) {
      // Carries the master's zone, so the series keeps its wall-clock time when the offset
      // changes.
      IcalTime start{t, master.start.zone};
      // Starts come in ascending order, so none after this one can matter. Starts before the range
      // are kept, as they may last into it; break rather than return lets the iterator be freed.
      if (instantOf(start) >= to) break;
      starts.push_back(start);
    }
    icalrecur_iterator_free(it);
  }
  starts.insert(starts.end(), master.rdates.begin(), master.rdates.end());
  return starts;
}

}  // namespace

std::vector<Occurrence> occurrencesOf(const ParsedItem& item, CalendarTime from, CalendarTime to) {
  std::vector<Occurrence> found;
  if (from >= to) return found;
  // The range is half-open: an event that ends exactly at from is left out, but one of zero length
  // at from counts.
  auto overlaps = [&](const Span& s) { return s.start < to && (s.end > from || (s.start == s.end && s.start >= from)); };

  const EventData* master = nullptr;
  for (const auto& event : item.events)
    if (!event.recurrenceId && !master) master = &event;
  bool recurring = master && (!master->rules.empty() || !master->rdates.empty());

  std::vector<CalendarTime> moved;
  for (const auto& event : item.events) {
    if (!event.recurrenceId) continue;
    // Recorded even if the replacement itself lies outside the range, or the original date would
    // show up again.
    moved.push_back(instantOf(*event.recurrenceId));
    Span span = spanAt(event, event.start);
    if (overlaps(span)) found.push_back({span.start, span.end, &event, true});
  }

  if (master) {
    std::vector<std::pair<CalendarTime, IcalTime>> starts;
    for (const auto& start : recurring ? seriesStarts(*master, to) : std::vector<IcalTime>{master->start})
      starts.emplace_back(instantOf(start), start);
    // A date named by a rule and again by RDATE is one occurrence.
    std::stable_sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // unique removes neighbours only, so it relies on the sort above.
    starts.erase(std::unique(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 starts.end());
    for (const auto& [at, start] : starts) {
      if (std::find(moved.begin(), moved.end(), at) != moved.end() || excluded(*master, start, at)) continue;
      Span span = spanAt(*master, start);
      if (overlaps(span)) found.push_back({span.start, span.end, master, recurring});
    }
  }
  // Being stable, the sort leaves replacements ahead of the master's occurrences with the same
  // start.
  std::stable_sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
  return found;
}

}  // namespace vexa::calendar
