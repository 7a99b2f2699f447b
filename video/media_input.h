#pragma once
// Opens a media file for reading with the containers the operations take.
#include <filesystem>

#include "platform/av_holders.h"
#include "video/video_error.h"

namespace vexa {

// Movies (MP4, QuickTime, M4A) and the plain sound files; anything else is
// refused as no media rather than read by whichever demuxer claims it (a
// text file would otherwise open as a picture of its characters).
inline constexpr const char* kMediaContainers = "mov,mp3,wav,aiff,aac";

VideoResult<av::InputFormat> openMediaInput(const std::filesystem::path& path);

}  // namespace vexa
