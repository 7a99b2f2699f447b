#pragma once
// An output file written under a new name in its own folder and renamed over
// the output only when complete, so a failure leaves an earlier output as it
// was. A folder at the output path is refused, never removed.
#include <filesystem>

#include "video/video_error.h"

namespace vexa {

class StagedOutput {
 public:
  static VideoResult<StagedOutput> begin(const std::filesystem::path& output);
  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  ~StagedOutput();

  const std::filesystem::path& stagingPath() const { return staging_; }
  // Renames the finished file over the output.
  VideoResult<void> commit();

 private:
  StagedOutput() = default;
  std::filesystem::path output_;
  std::filesystem::path staging_;
  bool committed_ = false;
};

}  // namespace vexa
