/*
 * Decodes compressed or plain sound into interleaved 16-bit samples with FFmpeg. decodeAudio reads
 * a clip from memory and returns all of it at once, while readAudioTrack reads a file and hands
 * out mono chunks as they are made. Both open the input with a list of permitted containers and
 * pass it to decodeAudioStream. That function picks a stream, sends its packets to the decoder and
 * passes each frame to a Converter, which appends to the shared DecodedAudio.
 */
#include "platform/audio_decoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/av_holders.h"

namespace vexa::platform {
namespace {

constexpr const char* allowedFormats = "mp3,wav";
constexpr const char* allowedCodecs = "mp3float,mp3,pcm_s16le,pcm_f32le,pcm_s24le,pcm_s32le,pcm_u8,pcm_f64le";
constexpr int ioBufferSize = 4096;
// Movies and the plain sound files; a text file must not open as a picture.
constexpr const char* trackContainers = "mov,mp3,wav,aiff,aac,ogg,flac,matroska,webm";

// Refers to the caller's bytes without owning them, so they must outlive the decoding. position
// never passes data.size(); readPacket's unsigned subtraction depends on that.
struct MemoryReader {
  std::string_view data;
  size_t position = 0;
};

int readPacket(void* opaque, uint8_t* buffer, int size) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  size_t n = std::min(static_cast<size_t>(size), reader->data.size() - reader->position);
  // The end has to be reported as AVERROR_EOF, not as a count of 0. A clip of 10000 bytes read
  // 4096 at a time gives 4096, 4096, 1808 and then the end.
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, reader->data.data() + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  auto size = static_cast<int64_t>(reader->data.size());
  // A question about the length and not a move, so position stays as it is.
  if (whence == AVSEEK_SIZE) return size;
  int64_t base = 0;
  // AVSEEK_FORCE is a flag that may be added to the origin, so it is masked off before the
  // comparison.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(reader->position); break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
  }
  int64_t target = base + offset;
  // The end itself is a valid target, where the next read reports the end of the data. A refused
  // seek leaves position untouched.
  if (target < 0 || target > size) return AVERROR(EINVAL);
  reader->position = static_cast<size_t>(target);
  return target;
}

// Converts decoded frames of any layout and sample format into interleaved
// 16-bit samples, at the source rate and mono or stereo unless told a rate
// and a channel count.
class Converter {
 public:
  Converter(int sampleRate = 0, int channels = 0) : sampleRate_(sampleRate), channels_(channels) {}

  // The resampler is set up from the first frame, which carries the actual rate, layout and sample
  // format. Later frames reuse it.
  bool add(const AVFrame* frame, DecodedAudio& out) {
    if (!resampler_ && !start(frame, out)) return false;
    return convert(frame->extended_data, frame->nb_samples, out);
  }
  // A null input makes the resampler give out the samples it still holds. If no frame ever came
  // there is no resampler and nothing to flush.
  void finish(DecodedAudio& out) {
    if (resampler_) convert(nullptr, 0, out);
  }

 private:
  bool start(const AVFrame* frame, DecodedAudio& out) {
    out.sampleRate = sampleRate_ ? sampleRate_ : frame->sample_rate;
    // With no channel count given, mono stays mono and anything wider becomes stereo: six channels
    // give 2.
    out.channels = channels_ ? channels_ : frame->ch_layout.nb_channels >= 2 ? 2 : 1;
    AVChannelLayout target;
    av_channel_layout_default(&target, out.channels);
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &target, AV_SAMPLE_FMT_S16, out.sampleRate,
                                 const_cast<AVChannelLayout*>(&frame->ch_layout),
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&target);
    resampler_.reset(raw);
    return rc >= 0 && frame->sample_rate > 0 && swr_init(raw) >= 0;
  }

  bool convert(uint8_t* const* input, int count, DecodedAudio& out) {
    // An upper bound per channel, so the vector grows by that much first and is cut to what was
    // made. For stereo, a room of 1152 adds 2304 values; if 1100 are made, 2200 stay. An error
    // makes nothing and restores the old length.
    int room = swr_get_out_samples(resampler_.get(), count);
    if (room <= 0) return true;
    size_t before = out.samples.size();
    out.samples.resize(before + static_cast<size_t>(room) * out.channels);
    // Taken after the resize, which may have moved the samples.
    auto* target = reinterpret_cast<uint8_t*>(out.samples.data() + before);
    int made = swr_convert(resampler_.get(), &target, room, const_cast<const uint8_t**>(input), count);
    out.samples.resize(before + static_cast<size_t>(std::max(made, 0)) * out.channels);
    return made >= 0;
  }

  int sampleRate_;
  int channels_;
  av::Resampler resampler_;
};

enum class DecodeFailure { none, noAudio, broken };

// failure covers only what goes wrong before the first packet is read. A stream that breaks off
// later still reports none, and anySamples tells whether anything came out.
struct Decoding {
  DecodeFailure failure = DecodeFailure::none;
  std::string text;
  bool anySamples = false;
};

enum class Track { best, first };

// Decodes one audio stream of an opened input through the converter.
// After each packet `take` may consume what `out` holds; a stream that breaks
// off keeps what was decoded before the break.
Decoding decodeAudioStream(AVFormatContext* format, Track track, const char* codecWhitelist, Converter& converter,
                           DecodedAudio& out, const std::function<void(DecodedAudio&)>& take) {
  if (int rc = avformat_find_stream_info(format, nullptr); rc < 0) return {DecodeFailure::broken, av::errorText(rc)};
  const AVCodec* codec = nullptr;
  int stream = -1;
  // For best, FFmpeg chooses the stream and its decoder together. For first, the container's order
  // decides.
  if (track == Track::best) {
    stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  } else {
    for (unsigned i = 0; i < format->nb_streams && stream < 0; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        stream = static_cast<int>(i);
        codec = avcodec_find_decoder(format->streams[i]->codecpar->codec_id);
      }
  }
  // A track whose decoder isn't available is reported in the same way as a missing track.
  if (stream < 0 || !codec) return {DecodeFailure::noAudio, "no audio track"};
  av::Codec decoder(avcodec_alloc_context3(codec));
  if (!decoder) return {DecodeFailure::broken, "out of memory"};
  // The context frees this string itself, so it needs a copy from FFmpeg's allocator and not the
  // constant.
  if (codecWhitelist) decoder->codec_whitelist = av_strdup(codecWhitelist);
  if (int rc = avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar); rc < 0)
    return {DecodeFailure::broken, av::errorText(rc)};
  if (int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0) return {DecodeFailure::broken, av::errorText(rc)};

  Decoding result;
  auto packet = av::makePacket();
  auto frame = av::makeFrame();
  if (!packet || !frame) return {DecodeFailure::broken, "out of memory"};
  auto hand = [&] {
    if (out.samples.empty()) return;
    // Noted before take runs, because take may empty out.
    result.anySamples = true;
    if (take) take(out);
  };
  // A packet can yield no frame, one or several, so frames are fetched until the decoder has no
  // more to give. The result is false only when a conversion fails.
  auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      bool converted = converter.add(frame.get(), out);
      av_frame_unref(frame.get());
      if (!converted) return false;
    }
    hand();
    return true;
  };
  bool intact = true;
  while (intact && av_read_frame(format, packet.get()) >= 0) {
    if (packet->stream_index == stream) intact = avcodec_send_packet(decoder.get(), packet.get()) >= 0 && drain();
    av_packet_unref(packet.get());
  }
  // The null packet tells the decoder that the input has ended, so that it gives out the frames it
  // held back. The resampler is flushed after that, and hand then passes on the tail; in another
  // order the last samples would be lost.
  if (intact && avcodec_send_packet(decoder.get(), nullptr) >= 0) drain();
  converter.finish(out);
  hand();
  return result;
}

}  // namespace

Result<DecodedAudio> decodeAudio(std::string_view bytes) {
  if (bytes.empty()) return Error{"the clip is empty"};
  MemoryReader reader{bytes};
  // Allocated with av_malloc because FFmpeg may replace the buffer while reading. It belongs to
  // the I/O context once that exists, and only a failure to create the context leaves it to be
  // freed here.
  auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
  if (!buffer) return Error{"out of memory"};
  av::IoContext io(
      avio_alloc_context(buffer, ioBufferSize, 0, &reader, readPacket, nullptr, seekTo));
  if (!io) {
    av_free(buffer);
    return Error{"out of memory"};
  }
  AVFormatContext* rawFormat = avformat_alloc_context();
  if (!rawFormat) return Error{"out of memory"};
  rawFormat->pb = io.get();
  // Tells FFmpeg that pb belongs to the caller, so closing the input leaves it to io. The locals
  // are destroyed in reverse order, so format goes before the io and reader it reads through.
  rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  rawFormat->format_whitelist = av_strdup(allowedFormats);
  rawFormat->codec_whitelist = av_strdup(allowedCodecs);
  // On failure avformat_open_input frees the context itself.
  if (int rc = avformat_open_input(&rawFormat, nullptr, nullptr, nullptr); rc < 0) return Error{av::errorText(rc)};
  // Takes ownership only after a successful open, since a failed one has already freed the
  // context.
  av::InputFormat format(rawFormat);
  DecodedAudio out;
  Converter converter;
  auto decoded = decodeAudioStream(format.get(), Track::best, allowedCodecs, converter, out, nullptr);
  if (decoded.failure == DecodeFailure::noAudio) return Error{"the clip holds no audio"};
  if (decoded.failure != DecodeFailure::none) return Error{decoded.text};
  if (out.samples.empty()) return Error{"the clip holds no audio samples"};
  return out;
}

}  // namespace vexa::platform

namespace vexa::platform {

// Hands take mono samples at sampleRate, usually one packet's worth per call. The span is valid
// only during the call, because the samples are cleared right after it.
Expected<void, AudioTrackError> readAudioTrack(const std::filesystem::path& path, int sampleRate,
                                              const std::function<void(std::span<const int16_t>)>& take) {
  AVFormatContext* rawFormat = avformat_alloc_context();
  if (!rawFormat) return AudioTrackError{AudioTrackError::unreadable, AVERROR(ENOMEM), "out of memory"};
  rawFormat->format_whitelist = av_strdup(trackContainers);
  // On failure avformat_open_input frees the context itself.
  if (int rc = avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr); rc < 0)
    return AudioTrackError{AudioTrackError::unreadable, rc, av::errorText(rc)};
  av::InputFormat format(rawFormat);
  DecodedAudio out;
  Converter converter(sampleRate, 1);
  auto decoded = decodeAudioStream(format.get(), Track::first, nullptr, converter, out, [&](DecodedAudio& chunk) {
    take(chunk.samples);
    // Without this each chunk would repeat all the earlier ones, and memory would grow with the
    // length of the track.
    chunk.samples.clear();
  });
  if (decoded.failure == DecodeFailure::broken)
    return AudioTrackError{AudioTrackError::unreadable, AVERROR_INVALIDDATA, decoded.text};
  // out has been cleared after each chunk and can't tell whether there was sound, so anySamples is
  // asked instead.
  if (decoded.failure == DecodeFailure::noAudio || !decoded.anySamples)
    return AudioTrackError{AudioTrackError::noSound, 0, "the file has no sound"};
  return {};
}

}  // namespace vexa::platform
