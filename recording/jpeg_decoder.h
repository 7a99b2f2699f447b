#pragma once
// JPEG images decoded by FFmpeg's MJPEG decoder, one after the other, for a
// movie made of screenshots.
//
// Not thread-safe: one caller, or one serial queue, at a time.
#include <memory>
#include <string_view>

struct AVFrame;

namespace vexa {

class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // The decoded picture, valid until the next call; null when the bytes
  // hold no decodable image.
  const AVFrame* decode(std::string_view jpeg);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa
