/*
 * Probes a media file with libavformat and reduces it to the streams and sizes the video
 * operations use. Asset::load walks the streams once, keeping the first real video stream, every
 * audio stream and the longest duration seen. It copies plain values out of the opened input, so
 * an Asset holds no FFmpeg object, and later users open the path again and find their stream by
 * its index.
 */
#include "video/asset.h"

#include <cmath>

#include "platform/av_holders.h"
#include "video/media_input.h"

extern "C" {
#include <libavutil/display.h>
}

namespace vexa {
namespace {

// A tick lasts num/den seconds, so the numerator moves into the count: 50 ticks of 3/100 s become
// 150/100, with no rounding.
MediaTime streamTime(std::int64_t ticks, AVRational base) {
  if (base.num == 1) return {ticks, base.den};
  return MediaTime{ticks * base.num, base.den};
}

// The matrix is 3×3, stored row by row. Entries 2, 5 and 8 use another fixed-point scale and are
// left out; the six kept are 16.16, so 65536 reads as 1.0. Missing or short side data gives the
// identity.
AffineTransform displayMatrixOf(const AVStream* stream) {
  std::size_t size = 0;
  const auto* matrix =
      reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
  if (!matrix || size < 9 * sizeof(std::int32_t)) return {};
  auto fixed = [&](int i) { return matrix[i] / 65536.0; };
  return {fixed(0), fixed(1), fixed(3), fixed(4), fixed(6), fixed(7)};
}

}  // namespace

// The absolute values matter because a turn or mirror makes terms negative: a half turn of 320×240
// gives -320 and -240, still a size of 320×240.
SizeF AssetVideoTrack::renderSize() const {
  const auto& t = preferredTransform;
  double w = naturalWidth, h = naturalHeight;
  return {std::fabs(t.a * w + t.c * h), std::fabs(t.b * w + t.d * h)};
}

Asset Asset::withAudioTrack(const AssetAudioTrack& track) const {
  Asset view = *this;
  view.audioTrack = track;
  return view;
}

VideoResult<Asset> Asset::load(const std::filesystem::path& path) {
  auto input = openMediaInput(path);
  if (!input) return input.error();
  AVFormatContext* format = input->get();

  Asset asset;
  asset.path = path;
  MediaTime longest = MediaTime::zero();
  bool anyStreamDuration = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
        (parameters->codec_type == AVMEDIA_TYPE_VIDEO || parameters->codec_type == AVMEDIA_TYPE_AUDIO)) {
      longest = max(longest, streamTime(stream->duration, stream->time_base));
      anyStreamDuration = true;
    }
    // Cover art is also stored as a video stream; skipping attached pictures keeps a song with a
    // cover from passing as a movie.
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !asset.videoTrack &&
        !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      AssetVideoTrack track;
      track.streamIndex = static_cast<int>(i);
      track.naturalWidth = parameters->width;
      track.naturalHeight = parameters->height;
      track.preferredTransform = displayMatrixOf(stream);
      AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
      if (rate.num > 0 && rate.den > 0) track.nominalFrameRate = av_q2d(rate);
      asset.videoTrack = track;
    } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
      asset.audioTracks.push_back(AssetAudioTrack{static_cast<int>(i)});
      if (!asset.audioTrack) asset.audioTrack = asset.audioTracks.front();
    }
  }
  // The container's own duration, counted in microseconds, serves only when no audio or video
  // stream states one.
  if (anyStreamDuration)
    asset.duration = longest;
  else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    asset.duration = MediaTime{format->duration, AV_TIME_BASE};
  return asset;
}

}  // namespace vexa
