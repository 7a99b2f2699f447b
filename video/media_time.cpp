/*
 * Does arithmetic on times held as ticks over a timescale. Sums and differences first bring both
 * operands to a common timescale through convertScale. Comparisons cross-multiply in 128 bits
 * instead, so they never round. Their ordering relies on positive timescales.
 */
#include "video/media_time.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vexa {
namespace {

using Wide = __int128;

// Both times over one timescale: their least common multiple when it fits,
// else the finer of the two, rounding the other to it.
std::int32_t commonTimescale(MediaTime a, MediaTime b) {
  // Timescales 30 and 600 meet at 600, and 48000 and 44100 at 7056000. The multiple is computed in
  // 64 bits so that it can be compared with the 32-bit limit.
  std::int64_t both = std::lcm(static_cast<std::int64_t>(a.timescale), static_cast<std::int64_t>(b.timescale));
  if (both <= std::numeric_limits<std::int32_t>::max()) return static_cast<std::int32_t>(both);
  return std::max(a.timescale, b.timescale);
}

// Integer division truncates toward zero, so negative values are rounded by magnitude and negated
// again: -3 / 2 becomes -((3 + 1) / 2) = -2.
std::int64_t roundedQuotient(Wide numerator, Wide denominator) {
  if (denominator < 0) numerator = -numerator, denominator = -denominator;
  Wide half = denominator / 2;
  Wide q = numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
  return static_cast<std::int64_t>(q);
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
  if (timescale <= 0) timescale = defaultTimescale;
  return {static_cast<std::int64_t>(std::round(seconds * timescale)), timescale};
}

MediaTime MediaTime::convertScale(std::int32_t newTimescale) const {
  if (newTimescale == timescale) return *this;
  return {roundedQuotient(static_cast<Wide>(value) * newTimescale, timescale), newTimescale};
}

MediaTime operator+(MediaTime a, MediaTime b) {
  std::int32_t scale = commonTimescale(a, b);
  return {a.convertScale(scale).value + b.convertScale(scale).value, scale};
}

MediaTime operator-(MediaTime a, MediaTime b) {
  std::int32_t scale = commonTimescale(a, b);
  return {a.convertScale(scale).value - b.convertScale(scale).value, scale};
}

bool operator==(MediaTime a, MediaTime b) {
  // Multiplying crosswise makes 30/30 equal 600/600, since both products are 18000.
  return static_cast<Wide>(a.value) * b.timescale == static_cast<Wide>(b.value) * a.timescale;
}

bool operator<(MediaTime a, MediaTime b) {
  return static_cast<Wide>(a.value) * b.timescale < static_cast<Wide>(b.value) * a.timescale;
}

}  // namespace vexa
