/*
 * Stores a narrative as JSON in a recording's folder and checks that its spans form an unbroken
 * timeline. Validation walks the spans in order, carrying each one's end to the next, then
 * compares the last end with the recording's length if that is given. The first failure ends the
 * walk and comes back as a message; no value means the narrative passed. Loading checks only that
 * the file holds a JSON object, so validation is a separate step.
 */
#include "video/narrative.h"

#include <cmath>

#include "base/file_util.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "video/video_error.h"

namespace vexa::Narrative {
namespace {

// Also the smallest change of speed that counts as one, in checkByOp.
constexpr double kJoinTolerance = 0.001;
constexpr double kEndTolerance = 0.5;

// Times arrive as decimal text, so a difference is judged at nanosecond
// resolution: a join written 0.001 off, or an end written 0.5 s out, sits
// exactly on its limit whatever binary rounding did to the two operands.
bool exceeds(double difference, double limit) { return std::round(std::fabs(difference) * 1e9) > limit * 1e9; }
// Strict, so a value on the limit passes: a speed factor of 1.0005 is refused as no change, while
// 1.001 is accepted.
bool fallsShort(double difference, double limit) { return std::round(std::fabs(difference) * 1e9) < limit * 1e9; }

std::string index(size_t i) { return "spans[" + std::to_string(i) + "]"; }

std::optional<std::string> checkByOp(const json& span, const std::string& op, size_t i) {
  if (op == "keep") {
    // The text is optional for a kept span, but if present it needs more than white space.
    const json* say = base::anyField(span, "say");
    if (say && (!say->is_string() || base::trimmedUnicodeWhiteSpace(say->get_ref<const std::string&>()).empty()))
      return index(i) + ".say must be a non-empty string";
    return std::nullopt;
  }
  if (op == "cut") return std::nullopt;
  if (op == "speed") {
    auto factor = base::numberField(span, "factor");
    // Written as !(x > 0) so that a NaN is refused along with zero and negative numbers.
    if (!factor || !(*factor > 0)) return index(i) + " op=speed requires 'factor' > 0 (>1 = faster, <1 = slower)";
    if (fallsShort(*factor - 1, kJoinTolerance)) return index(i) + " op=speed factor=1 is a no-op; use op=keep instead";
    return std::nullopt;
  }
  if (op == "pause") {
    auto duration = base::numberField(span, "duration");
    if (!duration || !(*duration > 0))
      return index(i) + " op=pause requires 'duration' > 0 (seconds to hold the last frame)";
    return std::nullopt;
  }
  return index(i) + " op=\"" + op + "\" is not recognized; use one of: keep, cut, speed, pause";
}

// Checks the fields first, then the span's own length, its join to the previous span and last the
// rules of its op. An unknown op with bad times is therefore reported for its times.
std::optional<std::string> checkSpan(const json& span, size_t i, double previousEnd) {
  auto op = base::textField(span, "op");
  if (!op) return index(i) + " missing 'op' (one of: keep, cut, speed, pause)";
  auto t = base::numberField(span, "t");
  if (!t) return index(i) + " missing 't' (start time in seconds)";
  auto to = base::numberField(span, "to");
  if (!to) return index(i) + " missing 'to' (end time in seconds)";

  // A pause may take up no source time: with t = 5 and to = 5 the next span starts at 5 again.
  // Other ops need a positive length.
  if (*op == "pause") {
    if (*t > *to)
      return index(i) + " op=pause requires to >= t; got t=" + secondsText(*t) + ", to=" + secondsText(*to);
  } else if (!(*to > *t)) {
    return index(i) + " has to=" + secondsText(*to) + " <= t=" + secondsText(*t) +
           "; spans must have positive duration";
  }

  if (i == 0) {
    if (exceeds(*t, kJoinTolerance)) return "spans[0] must start at t=0; got t=" + secondsText(*t);
  } else if (exceeds(*t - previousEnd, kJoinTolerance)) {
    // After an end at 4 s, a start at 4.5 s is a gap and one at 3.5 s an overlap; a start at
    // 4.0005 s is within the tolerance and passes.
    if (previousEnd < *t)
      return "spans must be contiguous; gap between t=" + secondsText(previousEnd) + " and t=" + secondsText(*t) +
             " at " + index(i);
    return "spans must be ordered and non-overlapping; " + index(i) + " starts at t=" + secondsText(*t) +
           " but previous ended at t=" + secondsText(previousEnd);
  }
  return checkByOp(span, *op, i);
}

}  // namespace

std::filesystem::path fileURL(const std::filesystem::path& folder) { return folder / "narrative.json"; }

Result<void> save(const json& narrative, const std::filesystem::path& folder) {
  // Serialising comes first, so a narrative that cannot be written as JSON leaves an existing file
  // untouched.
  auto text = base::writeJsonPretty(narrative);
  if (!text) return Error{"the narrative cannot be written as JSON (a number that is not finite or text that is not UTF-8)"};
  return base::writeFileAtomically(fileURL(folder), *text);
}

std::optional<json> load(const std::filesystem::path& folder) {
  std::error_code ec;
  auto path = fileURL(folder);
  // The error_code overload reports a failed lookup as "not a file" instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto text = base::readFile(path);
  if (!text) return std::nullopt;
  auto value = base::parseJson(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> validate(const json& narrative, std::optional<double> recordingDuration) {
  if (!narrative.is_object()) return "narrative must be an object";
  const json* spans = base::anyField(narrative, "spans");
  // Refusing an empty array here is what allows back() below, and checkSpan relies on each span
  // being an object.
  bool usable = spans && spans->is_array() && !spans->empty();
  if (usable)
    for (const auto& span : *spans) usable = usable && span.is_object();
  if (!usable) return "narrative.spans must be a non-empty array";

  double previousEnd = 0;
  for (size_t i = 0; i < spans->size(); ++i) {
    const json& span = (*spans)[i];
    if (auto failure = checkSpan(span, i, previousEnd)) return failure;
    // Reads the key directly because checkSpan has already refused a span without it.
    previousEnd = span["to"].get<double>();
  }

  // For a recording of 10 s, ends from 9.5 to 10.5 s pass, both limits included. Without a
  // duration the spans are checked only against each other.
  if (recordingDuration) {
    double end = spans->back()["to"].get<double>();
    double duration = *recordingDuration;
    if (end < duration && exceeds(duration - end, kEndTolerance))
      return "spans cover [0, " + secondsText(end) + "] but recording is " + secondsText(duration) +
             "s \u2014 extend the last span or add one to cover the tail";
    if (end > duration && exceeds(end - duration, kEndTolerance))
      return "spans cover [0, " + secondsText(end) + "] but recording is only " + secondsText(duration) +
             "s \u2014 trim the last span";
  }

  const json* voice = base::anyField(narrative, "voice");
  if (voice && !voice->is_string()) return "narrative.voice must be a string (TTS voice id)";
  return std::nullopt;
}

}  // namespace vexa::Narrative
