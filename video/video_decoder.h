#pragma once
// Decodes the first video stream of an asset frame by frame, in display
// order, from the start or from the key frame before a seek.
#include <QImage>
#include <memory>

#include "platform/av_holders.h"
#include "video/asset.h"

namespace vexa {

class VideoDecoder {
 public:
  // The asset must have a video track.
  static VideoResult<std::unique_ptr<VideoDecoder>> open(const Asset& asset);

  // The next frames start at the key frame at or before `seconds`.
  VideoResult<void> seekBefore(double seconds);
  // The next frame, owned by the decoder until the following call; nullptr
  // once the stream has ended.
  VideoResult<AVFrame*> next();

  MediaTime timeOf(const AVFrame* frame) const;
  // How long the frame is shown: its own duration, else the stream's rate.
  double durationOf(const AVFrame* frame) const;
  // The frame as BGRA pixels, turned by the preferred transform when `upright`.
  QImage toImage(const AVFrame* frame, bool upright);

  const Asset& asset() const { return asset_; }

 private:
  VideoDecoder() = default;
  Asset asset_;
  AVStream* stream_ = nullptr;
  av::InputFormat format_;
  av::Codec codec_;
  av::Packet packet_ = av::makePacket();
  av::Frame frame_ = av::makeFrame();
  av::Scaler scaler_;
  bool draining_ = false;
  bool ended_ = false;
};

// The preferred transform as a Qt transform without its translation.
QImage turnedUpright(const QImage& image, const AffineTransform& transform);

}  // namespace vexa
