#include "recording/jpeg_decoder.h"

#include "platform/av_holders.h"

#include <algorithm>

namespace vexa {

struct JpegDecoder::Impl {
  av::Codec codec;
  av::Packet packet = av::makePacket();
  av::Frame frame = av::makeFrame();

  // A decoder that met a broken image may refuse the next one, so each
  // failure starts a fresh one.
  bool open() {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!decoder) return false;
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec) return false;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) {
      codec.reset();
      return false;
    }
    return true;
  }
};

JpegDecoder::JpegDecoder() : impl_(std::make_unique<Impl>()) {}
JpegDecoder::~JpegDecoder() = default;

const AVFrame* JpegDecoder::decode(std::string_view jpeg) {
  auto& d = *impl_;
  // Every JPEG opens with its start-of-image marker; anything else is not
  // worth the decoder's complaint.
  if (jpeg.size() < 2 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8)
    return nullptr;
  if (!d.codec && !d.open()) return nullptr;
  if (av_new_packet(d.packet.get(), static_cast<int>(jpeg.size())) < 0) return nullptr;
  std::copy(jpeg.begin(), jpeg.end(), d.packet->data);
  av_frame_unref(d.frame.get());
  int sent = avcodec_send_packet(d.codec.get(), d.packet.get());
  av_packet_unref(d.packet.get());
  if (sent < 0 || avcodec_receive_frame(d.codec.get(), d.frame.get()) < 0 || d.frame->width <= 0) {
    d.codec.reset();
    return nullptr;
  }
  return d.frame.get();
}

}  // namespace vexa
