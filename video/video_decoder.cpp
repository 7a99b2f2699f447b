/*
 * Opens an asset's video stream through FFmpeg and hands out its decoded frames one by one, with
 * helpers that give a frame's time, duration and picture. open() sets up the demuxer and codec
 * that the other methods share. next() moves packets from the first to the second until draining_
 * and ended_ mark the end of the stream; seekBefore() empties the codec and clears both flags, so
 * reading can resume even after the end.
 */
#include "video/video_decoder.h"

#include <QTransform>
#include <algorithm>
#include <climits>
#include <cmath>

#include "video/media_input.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace vexa {

VideoResult<std::unique_ptr<VideoDecoder>> VideoDecoder::open(const Asset& asset) {
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder());
  decoder->asset_ = asset;
  auto input = openMediaInput(asset.path);
  if (!input) return input.error();
  decoder->format_ = std::move(*input);
  // A missing track becomes -1 and fails the range check below as stream not found.
  int index = asset.videoTrack ? asset.videoTrack->streamIndex : -1;
  if (index < 0 || index >= static_cast<int>(decoder->format_->nb_streams))
    return VideoError::ffmpeg(AVERROR_STREAM_NOT_FOUND);
  decoder->stream_ = decoder->format_->streams[index];
  // The demuxer can then drop packets of the other streams instead of handing them to next().
  for (unsigned i = 0; i < decoder->format_->nb_streams; ++i)
    if (static_cast<int>(i) != index) decoder->format_->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec* codec = avcodec_find_decoder(decoder->stream_->codecpar->codec_id);
  if (!codec) return VideoError::ffmpeg(AVERROR_DECODER_NOT_FOUND);
  decoder->codec_.reset(avcodec_alloc_context3(codec));
  if (int error = avcodec_parameters_to_context(decoder->codec_.get(), decoder->stream_->codecpar); error < 0)
    return VideoError::ffmpeg(error);
  // Zero lets FFmpeg choose the number of threads.
  decoder->codec_->thread_count = 0;
  decoder->codec_->pkt_timebase = decoder->stream_->time_base;
  if (int error = avcodec_open2(decoder->codec_.get(), codec, nullptr); error < 0) return VideoError::ffmpeg(error);
  return decoder;
}

VideoResult<void> VideoDecoder::seekBefore(double seconds) {
  AVRational base = stream_->time_base;
  // Rounding down keeps the target from passing `seconds`: 1.0 at a base of 1001/30000 is 29.97
  // ticks and becomes 29.
  auto ticks = static_cast<std::int64_t>(std::floor(seconds * base.den / base.num));
  if (stream_->start_time != AV_NOPTS_VALUE) ticks = std::max(ticks, stream_->start_time);
  if (int error = av_seek_frame(format_.get(), stream_->index, ticks, AVSEEK_FLAG_BACKWARD); error < 0) {
    // Before the first key frame there is nothing to seek back to: start over.
    if (int again = avformat_seek_file(format_.get(), stream_->index, INT64_MIN, ticks, INT64_MAX, 0); again < 0)
      return VideoError::ffmpeg(error);
  }
  // The codec still holds frames from the old position, and once drained it takes no packets until
  // it is flushed.
  avcodec_flush_buffers(codec_.get());
  draining_ = ended_ = false;
  return {};
}

// Frames are asked for first and packets fed only on EAGAIN, since several packets may be needed
// before a frame comes out.
VideoResult<AVFrame*> VideoDecoder::next() {
  if (ended_) return static_cast<AVFrame*>(nullptr);
  for (;;) {
    int received = avcodec_receive_frame(codec_.get(), frame_.get());
    if (received == 0) return frame_.get();
    if (received == AVERROR_EOF) {
      ended_ = true;
      return static_cast<AVFrame*>(nullptr);
    }
    if (received != AVERROR(EAGAIN)) return VideoError::ffmpeg(received);
    if (draining_) {
      ended_ = true;
      return static_cast<AVFrame*>(nullptr);
    }
    int read = av_read_frame(format_.get(), packet_.get());
    if (read == AVERROR_EOF) {
      draining_ = true;
      // A null packet makes the codec release the frames it held back; the loop then collects them
      // until EOF.
      if (int error = avcodec_send_packet(codec_.get(), nullptr); error < 0 && error != AVERROR_EOF)
        return VideoError::ffmpeg(error);
      continue;
    }
    if (read < 0) return VideoError::ffmpeg(read);
    if (packet_->stream_index == stream_->index) {
      int sent = avcodec_send_packet(codec_.get(), packet_.get());
      av_packet_unref(packet_.get());
      // A damaged packet costs its frame, not the whole operation.
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) return VideoError::ffmpeg(sent);
    } else {
      av_packet_unref(packet_.get());
    }
  }
}

MediaTime VideoDecoder::timeOf(const AVFrame* frame) const {
  std::int64_t ticks = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  if (ticks == AV_NOPTS_VALUE) ticks = 0;
  AVRational base = stream_->time_base;
  // Either way the time stays exact, in whole ticks: 3 ticks of 1001/30000 become 3003 at
  // timescale 30000.
  if (base.num == 1) return {ticks, base.den};
  return {ticks * base.num, base.den};
}

double VideoDecoder::durationOf(const AVFrame* frame) const {
  if (frame->pkt_duration > 0) return frame->pkt_duration * av_q2d(stream_->time_base);
  // A rate of 25/1 gives 0.04 s; with neither rate known, a thirtieth of a second is used.
  AVRational rate = stream_->avg_frame_rate.num > 0 ? stream_->avg_frame_rate : stream_->r_frame_rate;
  return rate.num > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30;
}

QImage VideoDecoder::toImage(const AVFrame* frame, bool upright) {
  // swscale's vector code writes a row in whole blocks of 16 pixels, past a
  // width such as 360 or 1080: each row gets room for the last block.
  const int stride = FFALIGN(frame->width * 4, 64);
  auto* pixels = static_cast<uchar*>(av_malloc(static_cast<std::size_t>(stride) * frame->height));
  if (!pixels) return {};
  // The buffer passes to the image, which calls av_free when its last copy goes. On a
  // little-endian machine ARGB32 lies in memory as B, G, R, A, the order the scaler writes.
  QImage image(pixels, frame->width, frame->height, stride, QImage::Format_ARGB32, av_free, pixels);
  // sws_getCachedContext either reuses the old context or frees it, so scaler_ has to give it up
  // first.
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                     AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler_) return {};
  uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
  if (!upright || !asset_.videoTrack) return image;
  return turnedUpright(image, asset_.videoTrack->preferredTransform);
}

QImage turnedUpright(const QImage& image, const AffineTransform& t) {
  if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1) return image;
  return image.transformed(QTransform(t.a, t.b, t.c, t.d, 0, 0));
}

}  // namespace vexa
