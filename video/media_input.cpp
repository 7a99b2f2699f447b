#include "video/media_input.h"

#include <string>

namespace vexa {

VideoResult<av::InputFormat> openMediaInput(const std::filesystem::path& path) {
  av_log_set_level(AV_LOG_ERROR);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kMediaContainers, 0);
  // A path is a file, whatever it looks like: "http://…" or "pipe:1" too.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  std::string url = "file:" + path.string();
  AVFormatContext* raw = nullptr;
  int error = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (error < 0) return VideoError::ffmpeg(error);
  av::InputFormat format(raw);
  if (int found = avformat_find_stream_info(format.get(), nullptr); found < 0) return VideoError::ffmpeg(found);
  return format;
}

}  // namespace vexa
