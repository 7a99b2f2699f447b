/*
 * Makes 440 Hz test tones as byte strings: 16-bit PCM, raw 32-bit floats, and MP3 through
 * libavcodec. All three draw on one sine generator and differ in amplitude and encoding. The MP3
 * form gives an empty string if the encoder is missing or a step fails.
 */
#include "speech/testing/test_clips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/av_holders.h"

namespace vexa::testing {
namespace {

std::vector<float> sine(double seconds, int sampleRate, float amplitude) {
  // The count is cut to a whole number: 0.25 s at 22050 Hz is 5512 samples, not 5512.5.
  std::vector<float> samples(static_cast<size_t>(seconds * sampleRate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / sampleRate));
  return samples;
}

}  // namespace

std::string sinePcm16(double seconds, int sampleRate) {
  std::string out;
  for (float v : sine(seconds, sampleRate, 0.5f)) {
    // Rounded, then written low byte first whatever the host's byte order: 0.25 becomes 8192, or
    // 0x2000, stored as 00 20.
    auto s = static_cast<int16_t>(std::lround(v * 32767));
    out += static_cast<char>(s & 0xff);
    out += static_cast<char>((s >> 8) & 0xff);
  }
  return out;
}

std::string sineFloat32(double seconds, int sampleRate, float amplitude) {
  auto samples = sine(seconds, sampleRate, amplitude);
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

std::string sineMp3(double seconds, int sampleRate) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
  if (!codec) return {};
  av::Codec encoder(avcodec_alloc_context3(codec));
  encoder->sample_rate = sampleRate;
  encoder->bit_rate = 64000;
  encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&encoder->ch_layout, 1);
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return {};

  std::string out;
  auto packet = av::makePacket();
  // Takes every packet that is ready; the loop ends when the encoder wants more input or is
  // drained.
  auto collect = [&] {
    while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
      out.append(reinterpret_cast<const char*>(packet->data), packet->size);
      av_packet_unref(packet.get());
    }
  };
  auto samples = sine(seconds, sampleRate, 0.5f);
  const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1152;
  for (size_t start = 0; start < samples.size(); start += frameSize) {
    auto frame = av::makeFrame();
    frame->nb_samples = frameSize;
    frame->format = encoder->sample_fmt;
    frame->sample_rate = sampleRate;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
    auto* plane = reinterpret_cast<float*>(frame->data[0]);
    // The last frame is filled up with silence: 2400 samples in frames of 1152 leave 96 samples
    // and 1056 zeros.
    size_t n = std::min<size_t>(frameSize, samples.size() - start);
    std::memcpy(plane, samples.data() + start, n * sizeof(float));
    std::memset(plane + n, 0, (frameSize - n) * sizeof(float));
    frame->pts = static_cast<int64_t>(start);
    if (avcodec_send_frame(encoder.get(), frame.get()) < 0) return {};
    collect();
  }
  // A null frame tells the encoder that the input is over; without it, the packets it still holds
  // would be missing from the end.
  avcodec_send_frame(encoder.get(), nullptr);
  collect();
  return out;
}

}  // namespace vexa::testing
