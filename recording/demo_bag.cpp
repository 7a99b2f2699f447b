/*
 * Keeps a named folder of recorded segments, at most one open at a time, and describes it in JSON.
 * Opening a folder rebuilds the segment list from the meta.json files found in it; each segment
 * then goes from beginSegment to finishSegment, or is dropped by clearCurrentSegment, until close
 * returns a summary and resets the state. The demo.json manifest is rewritten from the list in
 * memory on opening, finishing and closing. The public calls reach the shared state through q,
 * while the private scan and write helpers run inside such a call and do not take q themselves.
 */
#include "recording/demo_bag.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>
#include <thread>

#include "base/date_text.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "recording/media_duration.h"
#include "recording/window_recorder.h"

namespace vexa {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "demo-bag";
constexpr std::string_view kKept = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.";
constexpr std::string_view kEdge = "-_.";

std::string replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// A length counts only when it is one: finite and above zero.
std::optional<double> usable(std::optional<double> seconds) {
  if (seconds && std::isfinite(*seconds) && *seconds > 0) return seconds;
  return std::nullopt;
}

// "07" reads as 7; anything but decimal digits (one leading "+" allowed), or
// a number past 64 bits, does not read.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  // Parsing stops at the first character that is no digit, so the end must be checked as well:
  // "12x" yields 12 but leaves the x, and is refused.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Numbers are padded to two digits but not cut: 7 with "intro" gives "seg-07-intro", 100 gives
// "seg-100-intro". scanSegments reads the number back from between the first two dashes, so the
// two must change together.
std::string segmentFolderName(std::int64_t n, const std::string& slug) {
  char number[24];
  std::snprintf(number, sizeof number, "%02lld", static_cast<long long>(n));
  return "seg-" + std::string(number) + "-" + slug;
}

}  // namespace

// The recorder is held by reference, so it must outlive the bag that uses this environment.
DemoBag::Environment DemoBag::liveEnvironment(WindowRecorder& recorder) {
  return {
      .recordingsRoot = [] { return base::recordingsDir(); },
      .now = [] { return WallClock::now(); },
      .recorderDuration = [&recorder] { return recorder.lastDurationSeconds(); },
      .probeDuration = [](const std::string& path) { return mediaDurationSeconds(path); },
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
  };
}

DemoBag::DemoBag(Environment environment) : environment_(std::move(environment)) {}

// Turns free text into a folder name, or nothing when no usable character is left. " My demo: v1/2
// " is trimmed, then becomes "My-demo_-v1_2".
std::optional<std::string> DemoBag::sanitize(std::string_view text) {
  std::string step(base::trimmedUnicodeWhiteSpace(text));
  step = replaced(std::move(step), ' ', '-');
  step = replaced(std::move(step), '/', '_');
  step = replaced(std::move(step), ':', '_');
  std::string kept;
  // Works on whole user-visible characters: an "e" followed by a combining accent is longer than
  // one byte and goes entirely, rather than leaving a bare "e".
  for (std::string_view character : base::graphemes(step))
    if (character.size() == 1 && kKept.find(character.front()) != std::string_view::npos) kept += character;
  // Names made up of edge characters alone, such as "..", end here as nothing, and the callers put
  // their own default in place.
  auto first = kept.find_first_not_of(kEdge);
  if (first == std::string::npos) return std::nullopt;
  kept = kept.substr(first, kept.find_last_not_of(kEdge) - first + 1);
  // What is left is ASCII, so cutting by bytes cannot split a character.
  if (kept.size() > kMaxNameLength) kept.resize(kMaxNameLength);
  return kept;
}

bool DemoBag::isOpen() {
  return q.sync([&] { return _id.has_value(); });
}

std::optional<std::string> DemoBag::id() {
  return q.sync([&] { return _id; });
}

std::optional<fs::path> DemoBag::rootDir() {
  return q.sync([&] { return _rootDir; });
}

bool DemoBag::hasCurrentSegment() {
  return q.sync([&] { return _currentSegmentDir.has_value(); });
}

std::optional<fs::path> DemoBag::currentSegmentDir() {
  return q.sync([&] { return _currentSegmentDir; });
}

std::optional<fs::path> DemoBag::open(const std::string& requestedId) {
  std::string name = sanitize(requestedId).value_or("");
  if (name.empty()) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(environment_.now().time_since_epoch());
    name = "demo-" + std::to_string(seconds.count());
  }
  return q.sync([&]() -> std::optional<fs::path> {
    if (_id) {
      // Opening the same name again is harmless and returns the folder already in use; the
      // comparison is with the cleaned name. Another name is refused until close.
      if (*_id == name) return _rootDir;
      return std::nullopt;
    }
    fs::path root = environment_.recordingsRoot() / name;
    std::error_code ec;
    fs::create_directories(root, ec);
    // A path that is not a directory counts as a failure too. The second !ec keeps an error from
    // is_directory itself from being overwritten.
    if (!ec && !fs::is_directory(root, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
      Log::error(kTag, "create root failed: " + ec.message());
      return std::nullopt;
    }
    // State is set only once the folder exists, so a failed open leaves the bag closed.
    _id = name;
    _rootDir = root;
    Scan scan = scanSegments(root);
    _segments = std::move(scan.segments);
    _allocatedCount = scan.highWater;
    _currentSegmentDir.reset();
    writeManifest();
    Log::info(kTag, "opened " + name + " at " + root.string() + " (segments=" + std::to_string(_segments.size()) +
                        ", high_water=" + std::to_string(_allocatedCount) + ")");
    return root;
  });
}

DemoBag::Scan DemoBag::scanSegments(const fs::path& root) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator children(root, ec);
  if (ec) return {};
  for (const auto& child : children) {
    std::string name = child.path().filename().string();
    if (!name.starts_with("seg-")) continue;
    // In "seg-07-intro" the dashes are at 3 and 6, and the "07" between them is the number.
    auto firstDash = name.find('-');
    auto secondDash = name.find('-', firstDash + 1);
    if (secondDash == std::string::npos) continue;
    auto n = decimalInteger(std::string_view(name).substr(firstDash + 1, secondDash - firstDash - 1));
    if (!n) continue;
    entries.push_back({*n, child.path()});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.n < b.n; });

  Scan scan;
  for (const auto& entry : entries) {
    // Counted before meta.json is read: a folder with a missing, broken or unfinished description
    // is not listed, yet its number stays taken and beginSegment goes on after it.
    scan.highWater = std::max(scan.highWater, entry.n);
    auto text = base::readFile(entry.dir / "meta.json");
    if (!text) continue;
    auto meta = base::parseJson(*text);
    if (!meta || !meta->is_object()) continue;
    auto duration = meta->find("duration");
    // A segment that was begun but never finished has no duration in its meta.json, so it is left
    // out here.
    if (duration == meta->end() || !duration->is_number() || !(duration->get<double>() > 0)) continue;
    scan.segments.push_back({{"dir", entry.dir.filename().string()},
                             {"target", base::textField(*meta, "target").value_or("unknown")},
                             {"kind", base::textField(*meta, "kind").value_or("browser")},
                             {"duration", duration->get<double>()}});
  }
  return scan;
}

std::optional<fs::path> DemoBag::beginSegment(const std::string& target) {
  return q.sync([&]() -> std::optional<fs::path> {
    if (!_id) return std::nullopt;
    // Adding one to the largest 64-bit value would be undefined, and a folder on disk can carry
    // that number, so this is checked before the increment.
    if (_allocatedCount == std::numeric_limits<std::int64_t>::max()) {
      Log::error(kTag, "create segment failed: no segment number left");
      return std::nullopt;
    }
    // The number is used up even if creating the folder fails; the next call takes the following
    // one.
    std::int64_t n = ++_allocatedCount;
    fs::path dir = *_rootDir / segmentFolderName(n, sanitize(target).value_or("segment"));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
      Log::error(kTag, "create segment failed: " + ec.message());
      return std::nullopt;
    }
    _currentSegmentDir = dir;
    std::string now = timestamp();
    writeAtomically(dir / "meta.json", {{"started_at", now}, {"status", "recording"}, {"target", target}});
    return dir;
  });
}

// Tries the caller's length, then the recorder's last one, then the file itself. The probe is
// repeated with a pause between attempts but none after the last.
std::optional<double> DemoBag::resolveDuration(const std::optional<std::string>& videoPath,
                                               std::optional<double> duration) {
  if (auto given = usable(duration)) return given;
  if (auto recorded = usable(environment_.recorderDuration())) return recorded;
  if (!videoPath) return std::nullopt;
  for (int attempt = 1; attempt <= kProbeAttempts; ++attempt) {
    if (auto probed = usable(environment_.probeDuration(*videoPath))) return probed;
    if (attempt < kProbeAttempts) environment_.sleep(kProbePause);
  }
  return std::nullopt;
}

void DemoBag::finishSegment(const std::string& target, const std::string& kind,
                            const std::optional<std::string>& videoPath, std::optional<double> duration) {
  // Done before entering q, because probing may sleep between attempts and would hold up the other
  // calls.
  auto seconds = resolveDuration(videoPath, duration);
  q.sync([&] {
    if (!_currentSegmentDir) return;
    json meta = {{"ended_at", timestamp()}, {"kind", kind}, {"target", target}};
    // An unknown length is left out of meta.json but listed as 0.0 in memory, so such a segment is
    // in the manifest now and not in the list after a reopen.
    if (seconds) meta["duration"] = *seconds;
    if (videoPath) meta["mp4"] = *videoPath;
    writeInPlace(*_currentSegmentDir / "meta.json", meta);
    _segments.push_back({{"dir", _currentSegmentDir->filename().string()},
                         {"target", target},
                         {"kind", kind},
                         {"duration", seconds.value_or(0.0)}});
    _currentSegmentDir.reset();
    writeManifest();
  });
}

void DemoBag::clearCurrentSegment() {
  // Only forgets the segment: its folder and number stay, and it is not added to the list.
  q.sync([&] { _currentSegmentDir.reset(); });
}

std::optional<json> DemoBag::close() {
  return q.sync([&]() -> std::optional<json> {
    if (!_id) return std::nullopt;
    writeManifest();
    // Copied before the resets below, which empty the very fields it is built from.
    json summary = {{"id", *_id}, {"root", _rootDir->string()}, {"segments", _segments}};
    std::string closed = *_id;
    _id.reset();
    _rootDir.reset();
    _currentSegmentDir.reset();
    _segments.clear();
    _allocatedCount = 0;
    Log::info(kTag, "closed " + closed);
    return summary;
  });
}

void DemoBag::writeManifest() {
  if (!_id) return;
  writeInPlace(*_rootDir / "demo.json", {{"created_at", timestamp()}, {"id", *_id}, {"segments", _segments}});
}

// A failed write leaves the segment listed in memory but gone after a
// reopen, so it is logged rather than dropped.
void DemoBag::writeInPlace(const fs::path& path, const json& value) {
  auto text = base::writeJsonPretty(value);
  if (!text) {
    Log::error(kTag, "write failed: " + path.string() + ": not serialisable");
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *text << '\n';
  // Closing flushes the buffered text, so a write that fails only then, as on a full disk, still
  // shows in the check that follows.
  out.close();
  if (!out) Log::error(kTag, "write failed: " + path.string() + ": " + std::generic_category().message(errno));
}

void DemoBag::writeAtomically(const fs::path& path, const json& value) {
  auto text = base::writeJsonPretty(value);
  if (!text) {
    Log::error(kTag, "write failed: " + path.string() + ": not serialisable");
    return;
  }
  if (auto written = base::writeFileAtomically(path, *text + "\n"); !written)
    Log::error(kTag, "write failed: " + path.string() + ": " + written.error());
}

std::string DemoBag::timestamp() { return base::internetDateTime(environment_.now()); }

}  // namespace vexa
