#include "recording/mp4_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vexa {
namespace {

constexpr AVRational kVideoTimeBase{1, 600};
constexpr int kSampleRate = 48000;
constexpr int kFramesPerKeyframe = 30;

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

struct Mp4Writer::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  SwsContext* scale = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;

  int width = 0, height = 0;                // of the frames given
  int encodedWidth = 0, encodedHeight = 0;  // even
  std::vector<std::uint8_t> padded;
  std::int64_t lastVideoPts = -1;
  std::vector<float> left, right;  // audio waiting for a whole AAC frame
  std::int64_t audioPts = 0;
  bool finished = false;

  ~Impl() {
    sws_freeContext(scale);
    av_frame_free(&picture);
    av_frame_free(&sound);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  Result<void> openVideo() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return Error{"the H.264 encoder libx264 is not available"};
    video = avcodec_alloc_context3(codec);
    video->width = encodedWidth;
    video->height = encodedHeight;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = kVideoTimeBase;
    video->framerate = {30, 1};
    video->gop_size = kFramesPerKeyframe;
    // Frames come at capture time, not on a grid: without B-frames no frame
    // waits for a later one, a cut-off file ends with the last frame taken,
    // and the muxer never shifts both tracks to make room for reordering.
    video->max_b_frames = 0;
    video->bit_rate = static_cast<std::int64_t>(encodedWidth) * encodedHeight > 1920 * 1080 ? 12'000'000 : 8'000'000;
    av_opt_set(video->priv_data, "preset", "veryfast", 0);
    av_opt_set(video->priv_data, "profile", "high", 0);
    if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int error = avcodec_open2(video, codec, nullptr); error < 0)
      return Error{"the H.264 encoder refused its settings: " + avError(error)};
    videoStream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(videoStream->codecpar, video);
    videoStream->time_base = kVideoTimeBase;

    picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = encodedWidth;
    picture->height = encodedHeight;
    if (int error = av_frame_get_buffer(picture, 0); error < 0) return Error{avError(error)};
    scale = sws_getContext(encodedWidth, encodedHeight, AV_PIX_FMT_BGRA, encodedWidth, encodedHeight,
                           AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scale) return Error{"no conversion from BGRA to yuv420p"};
    return {};
  }

  Result<void> openAudio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return Error{"the AAC encoder is not available"};
    audio = avcodec_alloc_context3(codec);
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = kSampleRate;
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = 128'000;
    audio->time_base = {1, kSampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int error = avcodec_open2(audio, codec, nullptr); error < 0)
      return Error{"the AAC encoder refused its settings: " + avError(error)};
    audioStream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(audioStream->codecpar, audio);
    audioStream->time_base = audio->time_base;

    sound = av_frame_alloc();
    sound->format = AV_SAMPLE_FMT_FLTP;
    sound->sample_rate = kSampleRate;
    sound->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
    av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
    if (int error = av_frame_get_buffer(sound, 0); error < 0) return Error{avError(error)};
    return {};
  }

  // Sends one frame (nothing flushes) and writes every packet that comes out.
  Result<void> encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    if (int error = avcodec_send_frame(codec, frame); error < 0 && error != AVERROR_EOF)
      return Error{"encoding failed: " + avError(error)};
    for (;;) {
      int received = avcodec_receive_packet(codec, packet);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
      if (received < 0) return Error{"encoding failed: " + avError(received)};
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      int written = av_interleaved_write_frame(format, packet);
      if (written < 0) return Error{"write failed: " + avError(written)};
      if (format->pb && format->pb->error < 0) return Error{"write failed: " + avError(format->pb->error)};
    }
    return {};
  }

  Result<void> encodeWholeAudioFrames(bool padLast) {
    int size = sound->nb_samples;
    while (left.size() >= static_cast<std::size_t>(size) || (padLast && !left.empty())) {
      if (int error = av_frame_make_writable(sound); error < 0) return Error{avError(error)};
      std::size_t take = std::min(left.size(), static_cast<std::size_t>(size));
      auto* l = reinterpret_cast<float*>(sound->data[0]);
      auto* r = reinterpret_cast<float*>(sound->data[1]);
      std::copy_n(left.begin(), take, l);
      std::copy_n(right.begin(), take, r);
      std::fill(l + take, l + size, 0.0f);
      std::fill(r + take, r + size, 0.0f);
      left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(take));
      right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(take));
      sound->pts = audioPts;
      audioPts += size;
      if (auto done = encode(audio, audioStream, sound); !done) return done;
    }
    return {};
  }
};

Mp4Writer::Mp4Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mp4Writer::~Mp4Writer() = default;

Result<std::unique_ptr<Mp4Writer>> Mp4Writer::open(const std::string& path, const Options& options) {
  if (options.width <= 0 || options.height <= 0) return Error{"a video needs a size above zero"};
  // Encoder statistics on standard error are of no use to anyone here.
  av_log_set_level(AV_LOG_ERROR);
  auto impl = std::make_unique<Impl>();
  impl->width = options.width;
  impl->height = options.height;
  impl->encodedWidth = (options.width + 1) & ~1;
  impl->encodedHeight = (options.height + 1) & ~1;
  if (int error = avformat_alloc_output_context2(&impl->format, nullptr, "mp4", path.c_str()); error < 0)
    return Error{avError(error)};
  impl->packet = av_packet_alloc();
  if (auto opened = impl->openVideo(); !opened) return Error{opened.error()};
  if (options.audio)
    if (auto opened = impl->openAudio(); !opened) return Error{opened.error()};
  if (int error = avio_open(&impl->format->pb, path.c_str(), AVIO_FLAG_WRITE); error < 0)
    return Error{"cannot create " + path + ": " + avError(error)};
  AVDictionary* muxing = nullptr;
  av_dict_set(&muxing, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  av_dict_set(&muxing, "video_track_timescale", "600", 0);
  int error = avformat_write_header(impl->format, &muxing);
  av_dict_free(&muxing);
  if (error < 0) return Error{"write failed: " + avError(error)};
  return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(impl)));
}

Result<void> Mp4Writer::writeVideo(const std::uint8_t* bgra, double seconds) {
  auto& w = *impl_;
  if (w.finished) return Error{"the video is finished"};
  const std::uint8_t* source = bgra;
  if (w.encodedWidth != w.width || w.encodedHeight != w.height) {
    // The last column and row repeat, so the padding shows no seam.
    std::size_t row = static_cast<std::size_t>(w.encodedWidth) * 4;
    w.padded.resize(row * w.encodedHeight);
    for (int y = 0; y < w.encodedHeight; ++y) {
      const std::uint8_t* from = bgra + static_cast<std::size_t>(std::min(y, w.height - 1)) * w.width * 4;
      std::uint8_t* to = w.padded.data() + y * row;
      std::memcpy(to, from, static_cast<std::size_t>(w.width) * 4);
      if (w.encodedWidth != w.width) std::memcpy(to + w.width * 4, from + (w.width - 1) * 4, 4);
    }
    source = w.padded.data();
  }
  if (int error = av_frame_make_writable(w.picture); error < 0) return Error{"encoding failed: " + avError(error)};
  const int stride = w.encodedWidth * 4;
  sws_scale(w.scale, &source, &stride, 0, w.encodedHeight, w.picture->data, w.picture->linesize);
  std::int64_t pts = std::llround(seconds * kVideoTimeBase.den);
  w.picture->pts = w.lastVideoPts = std::max(pts, w.lastVideoPts + 1);
  return w.encode(w.video, w.videoStream, w.picture);
}

Result<void> Mp4Writer::writeAudio(const std::int16_t* interleaved, int frames) {
  auto& w = *impl_;
  if (w.finished) return Error{"the video is finished"};
  if (!w.audio) return {};
  for (int i = 0; i < frames; ++i) {
    w.left.push_back(interleaved[2 * i] / 32768.0f);
    w.right.push_back(interleaved[2 * i + 1] / 32768.0f);
  }
  return w.encodeWholeAudioFrames(false);
}

Result<void> Mp4Writer::finish() {
  auto& w = *impl_;
  if (w.finished) return {};
  w.finished = true;
  Result<void> outcome;
  auto keepFirstError = [&](Result<void> step) {
    if (outcome && !step) outcome = std::move(step);
  };
  if (w.audio) {
    keepFirstError(w.encodeWholeAudioFrames(true));
    keepFirstError(w.encode(w.audio, w.audioStream, nullptr));
  }
  keepFirstError(w.encode(w.video, w.videoStream, nullptr));
  if (int error = av_write_trailer(w.format); error < 0) keepFirstError(Error{"write failed: " + avError(error)});
  if (int error = avio_closep(&w.format->pb); error < 0) keepFirstError(Error{"write failed: " + avError(error)});
  return outcome;
}

}  // namespace vexa
