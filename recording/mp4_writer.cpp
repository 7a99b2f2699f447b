/*
 * Turns BGRA frames, decoded pictures and 16-bit sound into one MP4 through libx264, FFmpeg's AAC
 * encoder and its mp4 muxer. `open` prepares encoders and streams, creates the file and writes the
 * header; the write calls then fill a reused frame, stamp it and pass it to `encode`, which drains
 * the packets into `mux`. A movie's video packets go through `muxVideo`, which holds each one back
 * until its duration is known. `finish` must come last: it flushes both encoders, writes the held
 * packet and closes the file. The state all this shares lives in `Impl`.
 */
#include "recording/mp4_writer.h"

#include "platform/av_holders.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vexa {
namespace {

constexpr int kFramesPerKeyframe = 30;

}  // namespace

struct Mp4Writer::Impl {
  av::OutputFormat format;
  av::Codec video;
  av::Codec audio;
  // Both streams belong to `format` and are valid as long as it is.
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  av::Scaler scale;
  SwsContext* pictureScale = nullptr;  // for writePicture, remade when the source changes
  av::Frame picture;
  av::Frame sound;
  av::Packet packet;
  // A movie's newest video packet waits for the next one, which tells how
  // long it lasts; the last one lasts until the end the caller gives.
  av::Packet pendingVideo;
  bool hasPendingVideo = false;

  Options options;
  AVRational videoTimeBase{1, 600};
  int sampleRate = recordingSampleRate;
  int encodedWidth = 0, encodedHeight = 0;  // even
  std::vector<std::uint8_t> padded;
  // Starts below zero so that the first frame may take pts 0.
  std::int64_t lastVideoPts = -1;
  std::vector<float> left, right;  // audio waiting for a whole AAC frame
  // Counts samples per channel, because the audio time base is 1/sampleRate: after three frames of
  // 1024 it is 3072.
  std::int64_t audioPts = 0;
  int packetsWritten = 0;
  int firstLibraryError = 0;
  bool hasPicture = false;
  bool failed = false;
  bool finished = false;

  // sws_getCachedContext frees an outdated context itself, so the pointer stays raw and the last
  // one is freed here; null is fine.
  ~Impl() { sws_freeContext(pictureScale); }

  // The picture all black, in the limited range the encoder takes.
  void clearPicture() {
    for (int y = 0; y < encodedHeight; ++y) std::memset(picture->data[0] + y * picture->linesize[0], 16, encodedWidth);
    for (int plane = 1; plane < 3; ++plane)
      for (int y = 0; y < encodedHeight / 2; ++y)
        std::memset(picture->data[plane] + y * picture->linesize[plane], 128, encodedWidth / 2);
  }

  // Records the code of the first failure only. After a `plainFailure` the code stays 0, so a
  // later library error can't pass for the cause.
  Error libraryFailure(const std::string& what, int code) {
    if (!failed) firstLibraryError = code;
    failed = true;
    return Error{what + av::errorText(code)};
  }

  Error plainFailure(const std::string& what) {
    failed = true;
    return Error{what};
  }

  Result<void> openVideo() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return plainFailure("the H.264 encoder libx264 is not available");
    video.reset(avcodec_alloc_context3(codec));
    video->width = encodedWidth;
    video->height = encodedHeight;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = videoTimeBase;
    video->framerate = {options.frameRate, 1};
    // Frames come at capture time, not on a grid: without B-frames no frame
    // waits for a later one, a cut-off file ends with the last frame taken,
    // and the muxer never shifts both tracks to make room for reordering.
    video->max_b_frames = 0;
    // Three rate controls: a movie with a bit rate aims at it, a movie without one encodes at
    // constant quality, and a recording gets a bit rate from its size.
    if (options.movie && options.averageBitRate > 0) {
      video->bit_rate = options.averageBitRate;
      video->gop_size = std::max(1, options.maxKeyframeInterval > 0 ? options.maxKeyframeInterval : kFramesPerKeyframe);
      av_opt_set(video->priv_data, "preset", moviePreset, 0);
    } else if (options.movie) {
      av_opt_set(video->priv_data, "preset", moviePreset, 0);
      av_opt_set_int(video->priv_data, "crf", movieCrf, 0);
    } else {
      video->gop_size = kFramesPerKeyframe;
      // 1920x1080 is not above the limit and gets 8 Mbit/s; 2560x1440 gets 12. The cast comes
      // first so the product is computed in 64 bits.
      video->bit_rate = static_cast<std::int64_t>(options.width) * options.height > 1920 * 1080 ? 12'000'000 : 8'000'000;
      av_opt_set(video->priv_data, "preset", "veryfast", 0);
    }
    av_opt_set(video->priv_data, "profile", "high", 0);
    // MP4 keeps the parameter sets in the track header, so the encoder has to hand them over as
    // extradata. The flag must be set before avcodec_open2, which fills that in.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int error = avcodec_open2(video.get(), codec, nullptr); error < 0)
      return libraryFailure("the H.264 encoder refused its settings: ", error);
    videoStream = avformat_new_stream(format.get(), nullptr);
    avcodec_parameters_from_context(videoStream->codecpar, video.get());
    videoStream->time_base = videoTimeBase;

    picture = av::makeFrame();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = encodedWidth;
    picture->height = encodedHeight;
    if (int error = av_frame_get_buffer(picture.get(), 0); error < 0) return libraryFailure("", error);
    scale.reset(sws_getContext(encodedWidth, encodedHeight, AV_PIX_FMT_BGRA, encodedWidth, encodedHeight,
                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale) return plainFailure("no conversion from BGRA to yuv420p");
    pendingVideo = av::makePacket();
    return {};
  }

  Result<void> openAudio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return plainFailure("the AAC encoder is not available");
    audio.reset(avcodec_alloc_context3(codec));
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = sampleRate;
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = options.movie ? movieAudioBitRate : 128'000;
    audio->time_base = {1, sampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int error = avcodec_open2(audio.get(), codec, nullptr); error < 0)
      return libraryFailure("the AAC encoder refused its settings: ", error);
    audioStream = avformat_new_stream(format.get(), nullptr);
    avcodec_parameters_from_context(audioStream->codecpar, audio.get());
    audioStream->time_base = audio->time_base;

    sound = av::makeFrame();
    sound->format = AV_SAMPLE_FMT_FLTP;
    sound->sample_rate = sampleRate;
    sound->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
    av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
    if (int error = av_frame_get_buffer(sound.get(), 0); error < 0) return libraryFailure("", error);
    return {};
  }

  // Leaves `ready` empty whatever happens: av_interleaved_write_frame takes over its reference
  // even on failure, and the simulated failure unrefs it, so `encode` can reuse the packet.
  Result<void> mux(AVPacket* ready) {
    if (options.failAfterPackets >= 0 && packetsWritten >= options.failAfterPackets) {
      av_packet_unref(ready);
      return plainFailure("write failed: the muxer stopped taking packets");
    }
    int written = av_interleaved_write_frame(format.get(), ready);
    if (written < 0) return libraryFailure("write failed: ", written);
    if (format->pb && format->pb->error < 0) return libraryFailure("write failed: ", format->pb->error);
    ++packetsWritten;
    return {};
  }

  // Runs one packet behind for a movie. With 600 ticks a second, a pending pts of 300 and a new
  // one of 320, the pending packet is written with duration 20, a thirtieth of a second.
  Result<void> muxVideo(AVPacket* ready) {
    if (!options.movie) return mux(ready);
    if (hasPendingVideo) {
      // The muxer takes the packet whether or not it writes it: nothing is pending after a failure.
      hasPendingVideo = false;
      pendingVideo->duration = std::max<std::int64_t>(1, ready->pts - pendingVideo->pts);
      if (auto done = mux(pendingVideo.get()); !done) return done;
    }
    av_packet_move_ref(pendingVideo.get(), ready);
    hasPendingVideo = true;
    return {};
  }

  // Sends one frame (nothing flushes) and writes every packet that comes out.
  Result<void> encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    // AVERROR_EOF means the encoder was flushed before; that is no failure, and the loop below
    // then finds nothing left.
    if (int error = avcodec_send_frame(codec, frame); error < 0 && error != AVERROR_EOF)
      return libraryFailure("encoding failed: ", error);
    for (;;) {
      int received = avcodec_receive_packet(codec, packet.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
      if (received < 0) return libraryFailure("encoding failed: ", received);
      // Timestamps leave the encoder in its time base, while the muxer expects the stream's, which
      // avformat_write_header may have changed.
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      auto done = stream == videoStream ? muxVideo(packet.get()) : mux(packet.get());
      if (!done) return done;
    }
    return {};
  }

  // Cuts the waiting samples into encoder-sized frames. With a size of 1024 and 2500 samples
  // waiting, two frames go out and 452 samples stay; with `padLast` they go out too, followed by
  // 572 zeros.
  Result<void> encodeWholeAudioFrames(bool padLast) {
    int size = sound->nb_samples;
    while (left.size() >= static_cast<std::size_t>(size) || (padLast && !left.empty())) {
      // The encoder may still refer to the last buffer; this can swap it for a new one, so the
      // plane pointers are taken afterwards.
      if (int error = av_frame_make_writable(sound.get()); error < 0) return libraryFailure("", error);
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
      if (auto done = encode(audio.get(), audioStream, sound.get()); !done) return done;
    }
    return {};
  }

  // Rounds to ticks and keeps pts strictly rising. At 600 ticks a second, 0.5 s becomes 300; a
  // next frame at 0.5005 s also rounds to 300 and is moved to 301.
  Result<void> encodePicture(double seconds) {
    std::int64_t pts = std::llround(seconds * videoTimeBase.den);
    picture->pts = lastVideoPts = std::max(pts, lastVideoPts + 1);
    return encode(video.get(), videoStream, picture.get());
  }

  // The held packet has no successor to measure against. At 600 ticks and 30 frames a second it
  // lasts 20 ticks, or up to the given end: pts 1140 with an end of 2 s gives 1200 - 1140 = 60. An
  // end at or before the frame still leaves one tick.
  Result<void> writeLastVideo(std::optional<double> endSeconds) {
    if (!hasPendingVideo) return {};
    hasPendingVideo = false;
    std::int64_t oneFrame = std::max(1, videoTimeBase.den / std::max(1, options.frameRate));
    std::int64_t duration = oneFrame;
    if (endSeconds) duration = std::llround(*endSeconds * videoTimeBase.den) - pendingVideo->pts;
    pendingVideo->duration = std::max<std::int64_t>(1, duration);
    return mux(pendingVideo.get());
  }
};

Mp4Writer::Mp4Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mp4Writer::~Mp4Writer() = default;

Result<std::unique_ptr<Mp4Writer>> Mp4Writer::open(const std::string& path, const Options& options, int* libraryError) {
  if (libraryError) *libraryError = 0;
  if (options.width <= 0 || options.height <= 0) return Error{"a video needs a size above zero"};
  // Encoder statistics on standard error are of no use to anyone here.
  av_log_set_level(AV_LOG_ERROR);
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->options.frameRate = std::max(1, options.frameRate);
  impl->videoTimeBase = {1, std::max(1, options.videoTimescale)};
  impl->sampleRate = options.movie ? movieSampleRate : recordingSampleRate;
  // Rounds up to even, which 4:2:0 chroma needs: 1279 becomes 1280 and 1280 stays.
  impl->encodedWidth = (options.width + 1) & ~1;
  impl->encodedHeight = (options.height + 1) & ~1;
  auto failed = [&](int code, std::string text) {
    if (libraryError) *libraryError = code;
    return Error{std::move(text)};
  };
  AVFormatContext* format = nullptr;
  if (int error = avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str()); error < 0)
    return failed(error, av::errorText(error));
  impl->format.reset(format);
  impl->packet = av::makePacket();
  if (auto opened = impl->openVideo(); !opened) return failed(impl->firstLibraryError, opened.error());
  if (options.audio)
    if (auto opened = impl->openAudio(); !opened) return failed(impl->firstLibraryError, opened.error());
  // Created only now, so that refused encoder settings leave a file already at `path` untouched.
  if (int error = avio_open(&impl->format->pb, path.c_str(), AVIO_FLAG_WRITE); error < 0)
    return failed(error, "cannot create " + path + ": " + av::errorText(error));
  AVDictionary* muxing = nullptr;
  const bool fastStart = options.movie && options.averageBitRate <= 0;
  // Starts a fragment at each keyframe behind a header without samples; what is already on disk
  // then needs no index from `finish`.
  if (!options.movie) av_dict_set(&muxing, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  if (fastStart) av_dict_set(&muxing, "movflags", "+faststart", 0);
  // Holds the track at the encoder's ticks. The mp4 muxer would otherwise scale up a small
  // timescale such as 600, and `writeLastVideo`, which counts in videoTimeBase, would subtract a
  // pts in other units.
  av_dict_set(&muxing, "video_track_timescale", std::to_string(impl->videoTimeBase.den).c_str(), 0);
  int error = avformat_write_header(impl->format.get(), &muxing);
  av_dict_free(&muxing);
  if (error < 0) return failed(error, "write failed: " + av::errorText(error));
  return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(impl)));
}

Result<void> Mp4Writer::writeVideo(const std::uint8_t* bgra, double seconds, int stride) {
  auto& w = *impl_;
  if (w.finished) return Error{"the video is finished"};
  const int width = w.options.width, height = w.options.height;
  const std::size_t sourceRow = stride > 0 ? static_cast<std::size_t>(stride) : static_cast<std::size_t>(width) * 4;
  const std::uint8_t* source = bgra;
  int sourceStride = static_cast<int>(sourceRow);
  if (w.encodedWidth != width || w.encodedHeight != height) {
    // The last column and row repeat, so the padding shows no seam.
    std::size_t row = static_cast<std::size_t>(w.encodedWidth) * 4;
    w.padded.resize(row * w.encodedHeight);
    for (int y = 0; y < w.encodedHeight; ++y) {
      // Source rows stop at height - 1: with 719 rows padded to 720, row 719 copies row 718.
      const std::uint8_t* from = bgra + static_cast<std::size_t>(std::min(y, height - 1)) * sourceRow;
      std::uint8_t* to = w.padded.data() + y * row;
      std::memcpy(to, from, static_cast<std::size_t>(width) * 4);
      if (w.encodedWidth != width) std::memcpy(to + width * 4, from + (width - 1) * 4, 4);
    }
    source = w.padded.data();
    sourceStride = static_cast<int>(row);
  }
  if (int error = av_frame_make_writable(w.picture.get()); error < 0)
    return w.libraryFailure("encoding failed: ", error);
  sws_scale(w.scale.get(), &source, &sourceStride, 0, w.encodedHeight, w.picture->data, w.picture->linesize);
  w.hasPicture = true;
  return w.encodePicture(seconds);
}

Result<void> Mp4Writer::writePicture(const AVFrame* frame, double seconds) {
  auto& w = *impl_;
  if (w.finished) return Error{"the video is finished"};
  const int width = w.options.width, height = w.options.height;
  if (!frame || frame->width <= 0 || frame->height <= 0) return Error{"a picture needs a size above zero"};
  // The writer's own size is converted as it is, an odd one padded by its
  // last column and row as in writeVideo; another size keeps its aspect
  // inside the writer's size.
  int fitWidth = width, fitHeight = height, left = 0, top = 0;
  bool letterboxed = frame->width != width || frame->height != height;
  if (letterboxed) {
    // The smaller ratio makes both sides fit. A 1000x1000 picture in 1280x720 has ratios 1.28 and
    // 0.72, so it becomes 720x720 with `left` 280 and `top` 0. The lower bound of 2 keeps a very
    // thin picture from rounding to nothing.
    double scale = std::min(double(width) / frame->width, double(height) / frame->height);
    fitWidth = std::clamp(static_cast<int>(std::lround(frame->width * scale)) & ~1, 2, w.encodedWidth);
    fitHeight = std::clamp(static_cast<int>(std::lround(frame->height * scale)) & ~1, 2, w.encodedHeight);
    // Even offsets, because the chroma planes are entered at half of them below.
    left = ((w.encodedWidth - fitWidth) / 2) & ~1;
    top = ((w.encodedHeight - fitHeight) / 2) & ~1;
  }
  w.pictureScale = sws_getCachedContext(w.pictureScale, frame->width, frame->height,
                                        static_cast<AVPixelFormat>(frame->format), fitWidth, fitHeight,
                                        AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!w.pictureScale) return Error{"no conversion of the picture's pixel format to yuv420p"};
  if (int error = av_frame_make_writable(w.picture.get()); error < 0)
    return w.libraryFailure("encoding failed: ", error);
  // The frame is reused, so without this the bars would show pieces of an earlier picture.
  if (letterboxed) w.clearPicture();
  std::uint8_t* target[4] = {w.picture->data[0] + top * w.picture->linesize[0] + left,
                             w.picture->data[1] + (top / 2) * w.picture->linesize[1] + left / 2,
                             w.picture->data[2] + (top / 2) * w.picture->linesize[2] + left / 2, nullptr};
  sws_scale(w.pictureScale, frame->data, frame->linesize, 0, frame->height, target, w.picture->linesize);
  if (!letterboxed) {
    // Chroma of an odd size already covers the padding; luma repeats its edge.
    std::uint8_t* luma = w.picture->data[0];
    int stride = w.picture->linesize[0];
    if (w.encodedWidth != width)
      for (int y = 0; y < height; ++y) luma[y * stride + width] = luma[y * stride + width - 1];
    // Comes after the column loop, so the copied row brings its padded corner along.
    if (w.encodedHeight != height) std::memcpy(luma + height * stride, luma + (height - 1) * stride, w.encodedWidth);
  }
  w.hasPicture = true;
  return w.encodePicture(seconds);
}

Result<void> Mp4Writer::repeatVideo(double seconds) {
  auto& w = *impl_;
  if (w.finished) return Error{"the video is finished"};
  if (!w.hasPicture) return Error{"no frame to repeat"};
  // The encoder may still hold the previous send's buffer by reference.
  if (int error = av_frame_make_writable(w.picture.get()); error < 0)
    return w.libraryFailure("encoding failed: ", error);
  return w.encodePicture(seconds);
}

// Splits the channels and scales to floats: -32768 becomes -1.0 and 16384 becomes 0.5. Samples
// short of a whole frame wait for the next call or `finish`; a writer without audio accepts and
// drops them all.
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

Result<void> Mp4Writer::finish(std::optional<double> endSeconds) {
  auto& w = *impl_;
  if (w.finished) return {};
  // Set before any step, so a second call returns success at once, even after the first one
  // failed.
  w.finished = true;
  Result<void> outcome;
  // The step has already run when this is called: an early error doesn't stop the later flushes,
  // and is the one returned.
  auto keepFirstError = [&](Result<void> step) {
    if (outcome && !step) outcome = std::move(step);
  };
  if (w.audio) {
    // The padded tail goes in before the flush, as an encoder takes no more frames after a null
    // one.
    keepFirstError(w.encodeWholeAudioFrames(true));
    keepFirstError(w.encode(w.audio.get(), w.audioStream, nullptr));
  }
  keepFirstError(w.encode(w.video.get(), w.videoStream, nullptr));
  // Has to follow the video flush: each packet that brings out pushes the held one to the muxer,
  // and only the last is still pending.
  keepFirstError(w.writeLastVideo(endSeconds));
  // A movie whose muxer failed on the way gets no index moved to the front:
  // the file is incomplete either way. A recording keeps every fragment.
  if (outcome || !w.options.movie) {
    if (int error = av_write_trailer(w.format.get()); error < 0)
      keepFirstError(w.libraryFailure("write failed: ", error));
  }
  if (int error = avio_closep(&w.format->pb); error < 0) keepFirstError(w.libraryFailure("write failed: ", error));
  return outcome;
}

int Mp4Writer::sampleRate() const { return impl_->sampleRate; }

int Mp4Writer::libraryError() const { return impl_->firstLibraryError; }

std::int64_t Mp4Writer::videoBitRate() const { return impl_->video->bit_rate; }

// Reads the container's own length alone; unlike `mediaDurationSeconds`, it doesn't fall back to
// the streams. AV_TIME_BASE counts microseconds, so 2500000 reads as 2.5.
std::optional<double> Mp4Writer::fileDuration(const std::string& path) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  av::InputFormat format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;
  if (format->duration == AV_NOPTS_VALUE || format->duration <= 0) return std::nullopt;
  return double(format->duration) / AV_TIME_BASE;
}

}  // namespace vexa
