/*
 * Turns a video into timed segments of text. The calling thread checks the input, plans the sample
 * times and runs a single forward decode, handing each result to a thread pool where pictures are
 * recognised and fingerprinted. The collector counts one completion for every planned time, failed
 * ones included, and wakes the caller after the last; a time that went unanswered would leave it
 * waiting forever. Only then are the frames taken out, sorted, grouped into segments and written
 * as JSON, all on the calling thread again, so the order in which the workers finish has no effect
 * on the result.
 */
#include "video/video_reader.h"

#include <QBuffer>
#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cmath>
#include <filesystem>
#include <sched.h>
#include <thread>

#include "base/error_result.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/semaphore.h"
#include "base/text.h"
#include "video/asset.h"
#include "video/video_decoder.h"

namespace vexa::VideoReader {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTag = "video-reader";
constexpr double kMinFPS = 0.5;
constexpr double kMaxFPS = 10;
// Qt maps a PNG quality of 80 to zlib level 1: the recogniser decodes the
// picture again at once, so the fastest compression wins.
constexpr int kPngQuality = 80;

using base::error;

// The cores this process may run on (a CPU affinity set counts).
unsigned usableCores() {
  cpu_set_t set;
  // The call fails when the kernel's mask is larger than cpu_set_t; the count below then stands
  // in.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // hardware_concurrency may answer 0 when it cannot tell, and the pool needs at least one thread.
  return std::max(1u, std::thread::hardware_concurrency());
}

// The identity of a text for both signature and merge: " Save " and "SAVE" share the key "save".
// Blank text gives an empty key, which both callers skip.
std::string keyOf(const OCRElement& element) {
  return base::unicodeLower(base::trimmedUnicodeBlanks(element.text));
}

std::optional<std::string> pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG", kPngQuality)) return std::nullopt;
  return bytes.toStdString();
}

// One forward decode hands each requested time the frame shown nearest it,
// when that lies within the tolerance; `times` ascend.
template <class Deliver>
void decodeNearest(const Asset& asset, const std::vector<MediaTime>& times, Deliver deliver) {
  // Index of the first time not yet answered. It moves only after a delivery, which is what gives
  // each time exactly one completion.
  std::size_t next = 0;
  // Answers all the times still open with one error, so that the collector's count reaches zero
  // even when decoding stops early.
  auto failRemaining = [&](const std::string& description) {
    for (; next < times.size(); ++next) deliver(FrameCompletion{times[next].seconds(), std::nullopt, description});
  };
  auto decoder = VideoDecoder::open(asset);
  if (!decoder) return failRemaining(decoder.error().description);

  struct Candidate {
    av::Frame frame;
    double t = 0;
    std::optional<QImage> image;  // converted once, however many times ask for it
  };
  std::optional<Candidate> previous;
  // Answers times[next] from the frames on either side of it; a null pointer means there is none
  // on that side.
  auto settle = [&](Candidate* before, Candidate* after) {
    double target = times[next].seconds();
    Candidate* chosen = before;
    // The later frame must be strictly nearer, so a tie goes to the earlier one. With frames at
    // 0.25 and 0.75 and a target of 0.5, the frame at 0.25 is chosen, and its distance of exactly
    // 0.25 is still accepted.
    if (!chosen || (after && after->t - target < target - before->t)) chosen = after;
    if (!chosen || std::fabs(chosen->t - target) > kTimeTolerance) {
      deliver(FrameCompletion{target, std::nullopt, "no frame within 0.25 s of the requested time"});
    } else {
      // Converted only once chosen, so frames that no time asks for cost no conversion.
      if (!chosen->image) chosen->image = (*decoder)->toImage(chosen->frame.get(), true);
      if (chosen->image->isNull())
        deliver(FrameCompletion{chosen->t, std::nullopt, "the frame could not be converted"});
      else
        deliver(FrameCompletion{chosen->t, chosen->image, std::nullopt});
    }
    ++next;
  };

  while (next < times.size()) {
    auto decoded = (*decoder)->next();
    if (!decoded) return failRemaining(decoded.error().description);
    if (!*decoded) break;
    // The clone holds its own reference to the pixel buffers, so the frame outlives the decoder's
    // next step without its pixels being copied.
    Candidate current{av::Frame(av_frame_clone(*decoded)), (*decoder)->timeOf(*decoded).seconds(), std::nullopt};
    if (!current.frame) return failRemaining("out of memory");
    // A time is settled once a frame at or past it arrives, since only then are both neighbours
    // known. One frame may settle several: with frames at 0 and 1 s and times 0.5 and 1, the frame
    // at 1 s settles both, the first as an error because each neighbour is 0.5 s away.
    while (next < times.size() && current.t >= times[next].seconds())
      settle(previous ? &*previous : nullptr, &current);
    // The move takes a converted image along, so a later time that picks this frame again does not
    // convert it twice.
    previous = std::move(current);
  }
  while (next < times.size()) settle(previous ? &*previous : nullptr, nullptr);
}

}  // namespace

// Each time is computed from its index, not by adding up intervals, so rounding errors do not pile
// up over a long video.
std::vector<MediaTime> SamplingPlan::times() const {
  std::vector<MediaTime> result;
  result.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i)
    result.push_back(MediaTime::fromSeconds(std::min(static_cast<double>(i) * interval, duration)));
  return result;
}

std::variant<SamplingPlan, json> samplingPlan(double duration, double fps) {
  SamplingPlan plan;
  plan.duration = duration;
  // A negative or zero rate ends at the lower bound too, so the division below never meets zero.
  plan.fps = std::max(kMinFPS, std::min(fps, kMaxFPS));
  // A NaN rate compares false both ways and would stay NaN.
  if (std::isnan(plan.fps)) plan.fps = kMinFPS;
  plan.interval = 1.0 / plan.fps;
  // The extra one is the sample at time 0: 10 s at 2 fps gives 20 + 1 = 21, and 0.3 s gives 0 + 1
  // = 1.
  double count = std::floor(duration / plan.interval) + 1;
  if (count > static_cast<double>(kMaxFrames)) {
    return json{{"error", "video too long to sample: " + std::to_string(static_cast<std::int64_t>(duration)) +
                              "s at " + secondsText(plan.fps) + " fps would be " +
                              std::to_string(static_cast<std::int64_t>(count)) + " frames (max 20000)"},
                {"hint", "call with a lower fps (e.g. fps: 1.0) or trim the input first"}};
  }
  plan.count = std::max<std::int64_t>(1, static_cast<std::int64_t>(count));
  return plan;
}

void FramesBox::append(double t, std::vector<OCRElement> elements, std::optional<FeaturePrint> featurePrint) {
  std::lock_guard lock(lock_);
  frames_.push_back(Frame{t, std::move(elements), std::move(featurePrint)});
}

// The swap empties the box under the lock. Call it after the collector's wait, or frames still
// being recognised will be missed.
std::vector<Frame> FramesBox::takeAll() {
  std::lock_guard lock(lock_);
  std::vector<Frame> taken;
  taken.swap(frames_);
  return taken;
}

void FrameCollector::complete(const FrameCompletion& completion) {
  // Counts down on every way out, an exception from the recogniser included. As a destructor it
  // runs after the frame is in the box, so the reader that wakes finds all frames there.
  struct CountDownOnExit {
    FrameCollector& collector;
    ~CountDownOnExit() { collector.countDown(); }
  } guard{*this};
  if (completion.image && !completion.image->isNull()) {
    auto png = pngOf(*completion.image);
    // A picture that cannot be encoded still counts as completed but leaves no frame, which lowers
    // the number of frames sampled.
    if (!png) return;
    auto elements = VisionOCR::recognize(*png);
    box_.append(completion.t, std::move(elements), FeaturePrinter::print(*completion.image));
  } else if (completion.error) {
    Log::info(kTag, "frame failed at " + secondsText(completion.t) + "s: " + *completion.error);
  }
}

void FrameCollector::countDown() {
  bool resume = false;
  {
    std::lock_guard lock(countLock_);
    if (--remaining_ <= 0 && !resumed_) resume = resumed_ = true;
  }
  // Notified after the lock is released, so a waiter may already have returned by now. The
  // collector must therefore outlive the threads that call complete: join them before it goes.
  if (resume) resumedSignal_.notify_all();
}

void FrameCollector::wait() {
  std::unique_lock lock(countLock_);
  // The condition also covers completions that all arrived before the wait, and a collector that
  // expects none.
  resumedSignal_.wait(lock, [&] { return resumed_; });
}

std::vector<Segment> groupIntoSegments(std::vector<Frame> frames, double duration, double fps, float mergeDistance) {
  std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) { return a.t < b.t; });
  std::vector<Segment> segments;
  for (auto& frame : frames) {
    // The anchor stays the print of the segment's first frame, so a slow fade is measured from its
    // start and splits off once it has drifted far enough. The text compared is the merged text of
    // the whole segment so far.
    if (segments.empty() || !isSameScreen(segments.back().anchor, frame.featurePrint, segments.back().elements,
                                          frame.elements, mergeDistance)) {
      segments.push_back(Segment{frame.t, frame.t, std::move(frame.elements), std::move(frame.featurePrint)});
      continue;
    }
    auto& last = segments.back();
    last.tEnd = frame.t;
    last.elements = mergeElements(last.elements, frame.elements);
  }
  // A segment with no length gets one sampling interval, cut at the end of the video: at 2 fps a
  // lone frame at 1.0 ends at 1.5, and one at 2.0 in a 2.2 s video ends at 2.2.
  for (auto& segment : segments)
    if (!(segment.tEnd > segment.tStart)) segment.tEnd = std::min(duration, segment.tStart + 1.0 / fps);
  return segments;
}

json result(const std::string& input, double duration, double fps, std::size_t framesSampled,
            const std::vector<Segment>& segments) {
  json list = json::array();
  for (const auto& segment : segments) {
    json texts = json::array();
    for (const auto& element : readingOrder(segment.elements)) texts.push_back(element.text);
    list.push_back({{"t_start", roundMillis(segment.tStart)}, {"t_end", roundMillis(segment.tEnd)}, {"text", texts}});
  }
  return {{"input", input},
          {"duration", roundMillis(duration)},
          {"fps_sampled", fps},
          {"frames_sampled", framesSampled},
          {"segments", list}};
}

// Comparable prints decide alone, even against the texts. The signatures count only when a print
// is missing or no distance can be computed.
bool isSameScreen(const std::optional<FeaturePrint>& anchor, const std::optional<FeaturePrint>& featurePrint,
                  const std::vector<OCRElement>& segmentElements, const std::vector<OCRElement>& frameElements,
                  float mergeDistance) {
  if (anchor && featurePrint)
    if (auto distance = FeaturePrinter::distance(*anchor, *featurePrint)) return *distance < mergeDistance;
  return textSignature(segmentElements) == textSignature(frameElements);
}

// Sorted, so the order in which the recogniser lists its elements does not matter. The separator
// keeps "ab", "c" apart from "a", "bc".
std::string textSignature(const std::vector<OCRElement>& elements) {
  std::vector<std::string> keys;
  for (const auto& element : elements)
    if (auto key = keyOf(element); !key.empty()) keys.push_back(std::move(key));
  std::sort(keys.begin(), keys.end());
  std::string signature;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) signature += '\x1f';
    signature += keys[i];
  }
  return signature;
}

std::vector<OCRElement> mergeElements(const std::vector<OCRElement>& a, const std::vector<OCRElement>& b) {
  std::vector<OCRElement> kept;
  // Runs parallel to kept: keys[i] is always the key of kept[i].
  std::vector<std::string> keys;
  auto take = [&](const OCRElement& element) {
    auto key = keyOf(element);
    if (key.empty()) return;
    auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) {
      keys.push_back(std::move(key));
      kept.push_back(element);
    } else if (auto& held = kept[static_cast<std::size_t>(found - keys.begin())]; element.confidence > held.confidence) {
      // Replaced in place, position included; the key is the same, so keys needs no change.
      held = element;
    }
  };
  for (const auto& element : a) take(element);
  for (const auto& element : b) take(element);
  return kept;
}

std::vector<OCRElement> readingOrder(std::vector<OCRElement> elements) {
  if (elements.empty()) return elements;
  std::int64_t total = 0;
  for (const auto& element : elements) total += element.height;
  std::int64_t average = total / static_cast<std::int64_t>(elements.size());
  std::int64_t lineHeight = std::max<std::int64_t>(8, average);
  // Centres this close count as one row: an average height of 10 gives max(6, 5) = 6, and 40 gives
  // 20.
  std::int64_t tolerance = std::max<std::int64_t>(6, lineHeight / 2);
  auto before = [&](const OCRElement& a, const OCRElement& b) {
    std::int64_t dy = a.centerY() - b.centerY();
    if ((dy < 0 ? -dy : dy) <= tolerance) return a.centerX() < b.centerX();
    return a.centerY() < b.centerY();
  };
  // Insertion: each step compares neighbours inside the list, so a comparison
  // that is not a strict weak ordering can reorder but never overrun.
  for (std::size_t i = 1; i < elements.size(); ++i)
    for (std::size_t j = i; j > 0 && before(elements[j], elements[j - 1]); --j) std::swap(elements[j], elements[j - 1]);
  return elements;
}

double roundMillis(double seconds) { return std::round(seconds * 1000) / 1000; }

json read(const std::string& input, double fps, float mergeDistance) {
  std::error_code ec;
  std::string path = fs::absolute(base::expandingTildeInPath(input), ec).string();
  if (ec) path = base::expandingTildeInPath(input);
  if (!fs::exists(path, ec)) return error("input not found: " + path);

  auto asset = Asset::load(path);
  if (!asset) return error("could not read duration from " + path + ": " + asset.error().description);
  double duration = asset->duration.seconds();
  // Written as a negation so that NaN is refused along with zero and negative lengths.
  if (!std::isfinite(duration) || !(duration > 0))
    return error("could not read duration from " + path + " \u2014 is this a video file?");
  if (!asset->videoTrack) return error("no video track in " + path);

  auto planned = samplingPlan(duration, fps);
  if (auto* tooLong = std::get_if<json>(&planned)) return *tooLong;
  const auto& plan = std::get<SamplingPlan>(planned);
  auto times = plan.times();

  // The decoder stays ahead of the recognisers by a few frames, no more, so
  // a long video never waits in memory as pictures.
  unsigned workers = usableCores();
  FrameCollector collector(static_cast<std::int64_t>(times.size()));
  {
    boost::asio::thread_pool pool(workers);
    // With 4 cores, at most 8 completions are queued or in work. The next one blocks the decoding
    // thread until a worker signals.
    base::Semaphore room(static_cast<int>(workers) * 2);
    decodeNearest(*asset, times, [&](FrameCompletion completion) {
      room.wait();
      boost::asio::post(pool, [&collector, &room, completion = std::move(completion)] {
        // Caught here so that the signal below is always reached; a lost signal would shrink the
        // room for good and could stall the decoder.
        try {
          collector.complete(completion);
        } catch (const std::exception& e) {
          Log::error(kTag, std::string("frame at ") + secondsText(completion.t) + "s: " + e.what());
        }
        room.signal();
      });
    });
    collector.wait();
    // The wait can end while the last worker has yet to call room.signal. The join must come
    // before the block ends, because the semaphore is destroyed ahead of the pool.
    pool.join();
  }
  auto frames = collector.box().takeAll();
  // Frames that were recognised, not times requested: failed ones are left out.
  std::size_t sampled = frames.size();
  auto segments = groupIntoSegments(std::move(frames), duration, plan.fps, mergeDistance);
  return result(path, duration, plan.fps, sampled, segments);
}

}  // namespace vexa::VideoReader
