/*
 * Builds the sound of a composition as one block of 16-bit stereo samples and hands it out in
 * pieces. mixAudio drives the work: for each audio segment that holds material, decodeAudio cuts
 * the source range out of the file, changeTempo stretches it if source and target lengths differ,
 * and addSaturated adds it at the target position. An error in any segment ends the whole mix.
 * Positions and lengths count stereo frames, so an index into a buffer is twice the frame number,
 * plus one for the right channel. MixFeed then passes the finished mix to the writer piece by
 * piece.
 */
#include "video/audio_mix.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "base/loaded_library.h"
#include "video/media_input.h"

namespace vexa {
namespace {

// libavfilter is opened when a clip is first retimed, not with the program:
// it brings some thirty libraries of its own (among them a speech decoder and
// a BLAS whose start-up spins a thread per core) that every start of the
// server would otherwise load and relocate.
struct Filters {
  // The headers supply only the types: decltype gives each pointer its function's exact signature.
  // Calls must go through this table, since naming an avfilter function directly would tie the
  // program to the library at start-up.
  decltype(&::avfilter_graph_alloc) graphAlloc = nullptr;
  decltype(&::avfilter_graph_free) graphFree = nullptr;
  decltype(&::avfilter_get_by_name) byName = nullptr;
  decltype(&::avfilter_graph_create_filter) createFilter = nullptr;
  decltype(&::avfilter_inout_alloc) inOutAlloc = nullptr;
  decltype(&::avfilter_inout_free) inOutFree = nullptr;
  decltype(&::avfilter_graph_parse_ptr) parse = nullptr;
  decltype(&::avfilter_graph_config) configure = nullptr;
  decltype(&::av_buffersrc_add_frame) addFrame = nullptr;
  decltype(&::av_buffersink_get_frame) getFrame = nullptr;

  // Null when the library or one of its functions is missing.
  static const Filters* library() {
    // Loaded on the first call, and by one thread even if several arrive together. A failure is
    // kept too, so later calls return null without trying again.
    static const std::optional<Filters> loaded = load();
    return loaded ? &*loaded : nullptr;
  }

 private:
  static std::optional<Filters> load() {
    // The major version comes from the headers used to build, so the library opened is one whose
    // functions match the signatures above.
    LoadedLibrary lib(("libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR)).c_str());
    Filters f;
    lib.bind(f.graphAlloc, "avfilter_graph_alloc");
    lib.bind(f.graphFree, "avfilter_graph_free");
    lib.bind(f.byName, "avfilter_get_by_name");
    lib.bind(f.createFilter, "avfilter_graph_create_filter");
    lib.bind(f.inOutAlloc, "avfilter_inout_alloc");
    lib.bind(f.inOutFree, "avfilter_inout_free");
    lib.bind(f.parse, "avfilter_graph_parse_ptr");
    lib.bind(f.configure, "avfilter_graph_config");
    lib.bind(f.addFrame, "av_buffersrc_add_frame");
    lib.bind(f.getFrame, "av_buffersink_get_frame");
    // One missing function rejects the whole table, so whoever gets a non-null table may call any
    // of its pointers without checking.
    if (!lib.complete()) return std::nullopt;
    return f;
  }
};

struct FilterGraphFree {
  // Runs only for a graph that exists, and such a graph came from the loaded table, so library()
  // is not null here.
  void operator()(AVFilterGraph* g) const { Filters::library()->graphFree(&g); }
};
using FilterGraph = std::unique_ptr<AVFilterGraph, FilterGraphFree>;

// Rounds to the nearest stereo frame: 0.5 s is 22050.
std::int64_t samplesOf(MediaTime t) { return std::llround(t.seconds() * kMixSampleRate); }

// Adds at most `frames` stereo frames and ends earlier where the mix or `pcm` ends. Stretched
// sound may come out a little longer or shorter than asked, so the limit keeps it from running
// past its segment, and a shortfall leaves the mix as it was. Frames that would fall before the
// mix are skipped, not moved to its start.
void addSaturated(std::vector<std::int16_t>& mix, std::int64_t atFrame, const std::vector<std::int16_t>& pcm,
                  std::int64_t frames, float volume) {
  for (std::int64_t i = 0; i < frames; ++i) {
    std::int64_t target = atFrame + i;
    if (target < 0) continue;
    if (static_cast<std::size_t>(target) * 2 + 1 >= mix.size()) break;
    for (int channel = 0; channel < 2; ++channel) {
      std::size_t from = static_cast<std::size_t>(i) * 2 + channel;
      if (from >= pcm.size()) return;
      auto& slot = mix[static_cast<std::size_t>(target) * 2 + channel];
      // The sum is formed in a wider type and then clamped: 30000 + 10000 gives 32767, where plain
      // 16-bit arithmetic would wrap to a negative value and crackle.
      long sum = slot + std::lround(pcm[from] * volume);
      slot = static_cast<std::int16_t>(
          std::clamp<long>(sum, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
    }
  }
}

}  // namespace

// Decodes from at or before the range until the decoded sound reaches its end, then copies out
// exactly the range. A source without an audio track gives an empty buffer, not an error. The
// track's index must belong to the file at the source's path, since it picks the stream there.
VideoResult<std::vector<std::int16_t>> decodeAudio(const Asset& source, MediaTimeRange range) {
  std::vector<std::int16_t> out;
  if (!source.audioTrack) return out;
  auto input = openMediaInput(source.path);
  if (!input) return input.error();
  AVFormatContext* format = input->get();
  int index = source.audioTrack->streamIndex;
  AVStream* stream = format->streams[index];
  // The demuxer may then drop the other streams' packets, which spares reading a movie's pictures
  // just for its sound.
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return VideoError::ffmpeg(AVERROR_DECODER_NOT_FOUND);
  av::Codec decoder(avcodec_alloc_context3(codec));
  if (int error = avcodec_parameters_to_context(decoder.get(), stream->codecpar); error < 0)
    return VideoError::ffmpeg(error);
  decoder->pkt_timebase = stream->time_base;
  if (int error = avcodec_open2(decoder.get(), codec, nullptr); error < 0) return VideoError::ffmpeg(error);

  const double start = range.start.seconds();
  const double end = range.end().seconds();
  if (start > 0) {
    // Seeking backward lands at or before the start, and the surplus is cut off at the end. The
    // result is not checked because the cut relies on the timestamp of what is decoded, not on
    // where the seek should have landed.
    auto ticks = static_cast<std::int64_t>(std::floor(start / av_q2d(stream->time_base)));
    av_seek_frame(format, index, ticks, AVSEEK_FLAG_BACKWARD);
  }

  av::Resampler resampler;
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  av::Packet packet = av::makePacket();
  av::Frame frame = av::makeFrame();
  std::vector<std::int16_t> decoded;  // from `decodedStart` seconds on
  double decodedStart = -1;
  bool draining = false;
  // The resampler is made from the first frame, which alone tells the real layout, sample format
  // and rate. A null input asks for the samples still held back inside it, and is valid only once
  // the resampler exists.
  auto convert = [&](const AVFrame* input) -> VideoResult<void> {
    if (!resampler) {
      SwrContext* raw = nullptr;
      int made = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_S16, kMixSampleRate,
                                     const_cast<AVChannelLayout*>(&input->ch_layout),
                                     static_cast<AVSampleFormat>(input->format), input->sample_rate, 0, nullptr);
      resampler.reset(raw);
      if (made < 0) return VideoError::ffmpeg(made);
      if (int error = swr_init(raw); error < 0) return VideoError::ffmpeg(error);
    }
    int count = input ? input->nb_samples : 0;
    int room = swr_get_out_samples(resampler.get(), count);
    if (room <= 0) return {};
    std::size_t before = decoded.size();
    // Grows the buffer by the upper bound swr gives and trims it to what was really written;
    // without the trim, the unused room would be heard as gaps between frames.
    decoded.resize(before + static_cast<std::size_t>(room) * 2);
    auto* target = reinterpret_cast<std::uint8_t*>(decoded.data() + before);
    int made = swr_convert(resampler.get(), &target, room,
                           input ? const_cast<const std::uint8_t**>(input->extended_data) : nullptr, count);
    if (made < 0) return VideoError::ffmpeg(made);
    decoded.resize(before + static_cast<std::size_t>(made) * 2);
    return {};
  };
  auto decodedEnd = [&] { return decodedStart + static_cast<double>(decoded.size() / 2) / kMixSampleRate; };

  for (;;) {
    // Frames are taken out before another packet is read, so a packet is sent only when the
    // decoder has asked for input. One packet may yield several frames or none.
    int received = avcodec_receive_frame(decoder.get(), frame.get());
    if (received == 0) {
      if (decodedStart < 0) {
        std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
        decodedStart = pts * av_q2d(stream->time_base);
      }
      if (auto done = convert(frame.get()); !done) return done.error();
      av_frame_unref(frame.get());
      if (decodedEnd() >= end) break;
      continue;
    }
    if (received == AVERROR_EOF) break;
    if (received != AVERROR(EAGAIN)) return VideoError::ffmpeg(received);
    if (draining) break;
    int read = av_read_frame(format, packet.get());
    // At the end of the file a null packet makes the decoder release the frames it still holds;
    // the loop then goes on until it reports its end.
    if (read == AVERROR_EOF) {
      draining = true;
      avcodec_send_packet(decoder.get(), nullptr);
      continue;
    }
    if (read < 0) return VideoError::ffmpeg(read);
    if (packet->stream_index == index) {
      int sent = avcodec_send_packet(decoder.get(), packet.get());
      // A damaged packet is passed over, so one bad spot does not lose the whole clip.
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
        av_packet_unref(packet.get());
        return VideoError::ffmpeg(sent);
      }
    }
    av_packet_unref(packet.get());
  }
  if (resampler)
    if (auto done = convert(nullptr); !done) return done.error();
  if (decodedStart < 0) return out;

  // The range, cut out of what was decoded; silence where the stream has none.
  const std::int64_t frames = samplesOf(range.duration);
  out.assign(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * 2, 0);
  // Where the decoded sound begins relative to the range, in frames. If it begins 0.1 s early the
  // offset is -4410 and output frame 0 takes decoded frame 4410; if 0.1 s late, it is 4410 and the
  // first 4410 frames stay silent.
  std::int64_t offset = std::llround((decodedStart - start) * kMixSampleRate);
  for (std::int64_t i = 0; i < frames; ++i) {
    std::int64_t from = i - offset;
    if (from < 0) continue;
    if (static_cast<std::size_t>(from) * 2 + 1 >= decoded.size()) break;
    out[static_cast<std::size_t>(i) * 2] = decoded[static_cast<std::size_t>(from) * 2];
    out[static_cast<std::size_t>(i) * 2 + 1] = decoded[static_cast<std::size_t>(from) * 2 + 1];
  }
  return out;
}

VideoResult<std::vector<std::int16_t>> changeTempo(const std::vector<std::int16_t>& pcm, double factor) {
  // Written as a negation so that NaN is refused as well. Zero and infinity must not pass either:
  // dividing them never brings them into range, and the loops below would not end.
  if (!(factor > 0) || !std::isfinite(factor)) return VideoError::ffmpeg(AVERROR(EINVAL));
  // One atempo stage takes 0.5 to 2; beyond that the stages multiply.
  std::string chain;
  // What is still to be reached after the stages so far. A factor of 5 becomes 2, 2 and 1.25; a
  // factor of 0.2 becomes 0.5, 0.5 and 0.8.
  double rest = factor;
  auto stage = [&](double f) {
    if (!chain.empty()) chain += ",";
    char text[64];
    std::snprintf(text, sizeof text, "atempo=%.17g", f);
    chain += text;
  };
  while (rest > 2.0) stage(2.0), rest /= 2.0;
  while (rest < 0.5) stage(0.5), rest /= 0.5;
  stage(rest);

  const Filters* filters = Filters::library();
  if (!filters) return VideoError::ffmpeg(AVERROR_FILTER_NOT_FOUND);
  FilterGraph graph(filters->graphAlloc());
  if (!graph) return VideoError::ffmpeg(AVERROR(ENOMEM));
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  char arguments[160];
  // With a time base of one sample, a frame's timestamp is simply its position in `pcm`.
  std::snprintf(arguments, sizeof arguments, "time_base=1/%d:sample_rate=%d:sample_fmt=s16:channel_layout=stereo",
                kMixSampleRate, kMixSampleRate);
  if (int error = filters->createFilter(&source, filters->byName("abuffer"), "in", arguments, nullptr, graph.get());
      error < 0)
    return VideoError::ffmpeg(error);
  if (int error = filters->createFilter(&sink, filters->byName("abuffersink"), "out", nullptr, nullptr, graph.get());
      error < 0)
    return VideoError::ffmpeg(error);
  AVFilterInOut* outputs = filters->inOutAlloc();
  AVFilterInOut* inputs = filters->inOutAlloc();
  // The names are seen from the chain's side: the source's output feeds the chain's open input,
  // labelled "in", and the chain's output, "out", feeds the sink. Parsing may change both lists,
  // so they are freed afterwards whether it succeeded or not.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  int parsed = filters->parse(graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
  filters->inOutFree(&inputs);
  filters->inOutFree(&outputs);
  if (parsed < 0) return VideoError::ffmpeg(parsed);
  if (int error = filters->configure(graph.get(), nullptr); error < 0) return VideoError::ffmpeg(error);

  std::vector<std::int16_t> out;
  av::Frame frame = av::makeFrame();
  auto drain = [&]() -> VideoResult<void> {
    for (;;) {
      // EAGAIN means the filter wants more input before it can give a frame, and end of file that
      // it has given its last; both end this round without an error.
      int got = filters->getFrame(sink, frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
      if (got < 0) return VideoError::ffmpeg(got);
      auto* samples = reinterpret_cast<const std::int16_t*>(frame->data[0]);
      out.insert(out.end(), samples, samples + static_cast<std::size_t>(frame->nb_samples) * 2);
      av_frame_unref(frame.get());
    }
  };
  constexpr int kChunk = 4096;
  const std::size_t total = pcm.size() / 2;
  for (std::size_t at = 0; at < total; at += kChunk) {
    int count = static_cast<int>(std::min<std::size_t>(kChunk, total - at));
    // The fields are set anew for each chunk because the same frame also receives the output, and
    // releasing it resets them. 10000 frames go in as 4096, 4096 and 1808.
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = kMixSampleRate;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->nb_samples = count;
    frame->pts = static_cast<std::int64_t>(at);
    if (int error = av_frame_get_buffer(frame.get(), 0); error < 0) return VideoError::ffmpeg(error);
    std::copy_n(pcm.data() + at * 2, static_cast<std::size_t>(count) * 2,
                reinterpret_cast<std::int16_t*>(frame->data[0]));
    if (int error = filters->addFrame(source, frame.get()); error < 0) return VideoError::ffmpeg(error);
    av_frame_unref(frame.get());
    if (auto done = drain(); !done) return done.error();
  }
  // A null frame marks the end of the input. The tempo filter works on overlapping windows and
  // holds some sound back, so without this and the last drain the tail would be lost.
  if (int error = filters->addFrame(source, nullptr); error < 0) return VideoError::ffmpeg(error);
  if (auto done = drain(); !done) return done.error();
  return out;
}

// Looks for material first, so that a composition without sound gives an empty buffer, which
// MixFeed::empty reports, instead of a silent track of full length.
VideoResult<std::vector<std::int16_t>> mixAudio(const Composition& composition) {
  std::vector<std::int16_t> mix;
  bool any = false;
  for (const auto& track : composition.tracks())
    if (track.kind() == MediaKind::audio)
      for (const auto& segment : track.segments()) any = any || !segment.isEmpty();
  if (!any) return mix;
  mix.assign(static_cast<std::size_t>(samplesOf(composition.duration())) * 2, 0);
  for (const auto& track : composition.tracks()) {
    if (track.kind() != MediaKind::audio) continue;
    for (const auto& segment : track.segments()) {
      if (segment.isEmpty()) continue;
      auto pcm = decodeAudio(*segment.source, segment.sourceRange);
      if (!pcm) return pcm.error();
      std::vector<std::int16_t> placed = std::move(*pcm);
      if (segment.sourceRange.duration != segment.targetRange.duration && !placed.empty()) {
        // Four seconds of source in a two-second target give a factor of 2, twice as fast.
        double factor = segment.sourceRange.duration.seconds() / segment.targetRange.duration.seconds();
        auto changed = changeTempo(placed, factor);
        if (!changed) return changed.error();
        placed = std::move(*changed);
      }
      addSaturated(mix, samplesOf(segment.targetRange.start), placed, samplesOf(segment.targetRange.duration),
                   track.volume);
    }
  }
  return mix;
}

// Expects times that grow from call to call. After a call for 0.5 s has written 22050 frames, one
// for 1.0 s writes the next 22050; an earlier or repeated time writes nothing, and a time past the
// end stops at the last frame.
Result<void> MixFeed::writeUntil(Mp4Writer& writer, double seconds) {
  const std::size_t frames = mix_.size() / 2;
  std::size_t until = std::min(frames, static_cast<std::size_t>(std::max(0.0, std::floor(seconds * kMixSampleRate))));
  if (until <= written_) return {};
  auto done = writer.writeAudio(mix_.data() + written_ * 2, static_cast<int>(until - written_));
  // Moves on even if the write failed, so a later call does not send the same frames again; the
  // caller learns of the failure from the result.
  written_ = until;
  return done;
}

}  // namespace vexa
