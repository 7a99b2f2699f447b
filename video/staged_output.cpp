#include "video/staged_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace vexa {

VideoResult<StagedOutput> StagedOutput::begin(const std::filesystem::path& output) {
  std::error_code ec;
  if (std::filesystem::is_directory(output, ec)) return VideoError::ffmpeg(AVERROR(EISDIR));
  std::filesystem::path absolute = std::filesystem::absolute(output, ec);
  if (ec) return VideoError::ffmpeg(AVERROR(ec.value()));
  std::string pattern = (absolute.parent_path() / ("." + absolute.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return VideoError::ffmpeg(AVERROR(errno));
  // Readable as any file the user makes, not as private as a temporary one.
  ::fchmod(fd, 0644);
  ::close(fd);
  StagedOutput staged;
  staged.output_ = absolute;
  staged.staging_ = pattern;
  return staged;
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : output_(std::move(other.output_)), staging_(std::move(other.staging_)), committed_(other.committed_) {
  other.committed_ = true;
}

StagedOutput::~StagedOutput() {
  if (committed_) return;
  std::error_code ec;
  std::filesystem::remove(staging_, ec);
}

VideoResult<void> StagedOutput::commit() {
  // A folder may have appeared at the output meanwhile: rename(2) would
  // fail on it anyway, and it is never replaced.
  if (::rename(staging_.c_str(), output_.c_str()) != 0) return VideoError::ffmpeg(AVERROR(errno));
  committed_ = true;
  return {};
}

}  // namespace vexa
