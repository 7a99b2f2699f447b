#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_util.h"
#include "base/log.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  auto dir = vexa::base::makeTempDir("vexa-test-log-");
  if (dir) vexa::Log::setTestDefaultLogFilePath((*dir / "vexa.log").string());
  int result = RUN_ALL_TESTS();
  if (dir) {
    vexa::Log::flush();
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
  }
  return result;
}
