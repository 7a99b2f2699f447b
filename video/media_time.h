#pragma once
// Media times as exact rationals: a count of ticks of 1/timescale seconds.
// Sums and comparisons are exact; a time made from seconds is the nearest tick.
#include <cstdint>

namespace vexa {

struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 1;

  static constexpr std::int32_t defaultTimescale = 600;

  // The nearest tick of `timescale` to `seconds`, halves away from zero.
  static MediaTime fromSeconds(double seconds, std::int32_t timescale = defaultTimescale);
  static constexpr MediaTime zero() { return {0, 1}; }

  double seconds() const { return static_cast<double>(value) / timescale; }
  // The same instant at another timescale, rounded to its nearest tick.
  MediaTime convertScale(std::int32_t newTimescale) const;
};

MediaTime operator+(MediaTime a, MediaTime b);
MediaTime operator-(MediaTime a, MediaTime b);
bool operator==(MediaTime a, MediaTime b);
bool operator<(MediaTime a, MediaTime b);
inline bool operator!=(MediaTime a, MediaTime b) { return !(a == b); }
inline bool operator>(MediaTime a, MediaTime b) { return b < a; }
inline bool operator<=(MediaTime a, MediaTime b) { return !(b < a); }
inline bool operator>=(MediaTime a, MediaTime b) { return !(a < b); }
inline MediaTime min(MediaTime a, MediaTime b) { return b < a ? b : a; }
inline MediaTime max(MediaTime a, MediaTime b) { return a < b ? b : a; }

struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;
  MediaTime end() const { return start + duration; }
  // Start included, end excluded: the end belongs to whatever follows.
  bool contains(MediaTime t) const { return start <= t && t < end(); }
};

}  // namespace vexa
