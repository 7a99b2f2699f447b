#pragma once
// For the engine's tests: a private home, log file and resources folder, and
// the tiny model installed where the engine looks for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "embedding/embedding_engine.h"

namespace vexa {

namespace fs = std::filesystem;

inline const fs::path kTiny = vexa::testing::testDataDir() + "/tiny_model";

// A private home, log file and resources folder for each test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath_ = home_.path() / "vexa.log";
    Log::setLogFilePathForTesting(logPath_.string());
    base::setBundleResourcesDirForTesting(home_.path() / "bundle");
    engine_ = std::make_unique<EmbeddingEngine>();
  }
  void TearDown() override {
    engine_.reset();
    Log::setLogFilePathForTesting("");
    base::setBundleResourcesDirForTesting({});
  }

  std::string logText() {
    Log::flush();
    return base::readFile(logPath_).value_or("");
  }

  static void installModel(const fs::path& where) {
    fs::create_directories(where.parent_path());
    fs::copy(kTiny, where, fs::copy_options::recursive);
  }
  fs::path supportModel() { return base::supportDir() / "models" / "embedding_gemma"; }

  testing::ScopedTempHome home_;
  fs::path logPath_;
  std::unique_ptr<EmbeddingEngine> engine_;
};

inline size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace vexa
