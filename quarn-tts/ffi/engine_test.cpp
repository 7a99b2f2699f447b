/*
 * Checks through the C calls that an engine comes only from a folder with two usable files that
 * belong together, and that anything else gives NULL. The failure cases build a temporary folder
 * with one thing wrong: one file generated with a defect or a mismatch, or one left out, while the
 * other is a link to the good copy. A NULL can then be put down to that one change.
 */
#include "quarn-tts/ffi/engine.h"

#include <gtest/gtest.h>

#include "base/test_paths.h"
#include "quarn-tts/ffi/qtts_test_support.h"

namespace qtts {
namespace {

using testing::kModelFiles;
using testing::modelsDir;

TEST(EngineTest, CreatedFromTheGeneratedPairAndFreed) {
  // The second path ends in a slash and the engine adds its own, so the doubled separator has to
  // open the same files.
  for (const std::string& dir : {modelsDir().string(), modelsDir().string() + "/"}) {
    QttsEngine* engine = qtts_engine_create(dir.c_str());
    ASSERT_NE(engine, nullptr) << dir;
    qtts_engine_free(engine);
  }
  qtts_engine_free(nullptr);
  qtts_free_audio(nullptr, 10);
  // The sample lives on the stack, so handing it to an allocator would be an error; the count of 0
  // has to stop that.
  float sample = 0.5f;
  qtts_free_audio(&sample, 0);  // a count of 0 frees nothing
}

// Every way a model folder can be unusable gives NULL, and nothing else.
TEST(EngineTest, AnUnusableFolderGivesNoEngine) {
  struct Case {
    const char* name;
    std::vector<std::string> talkerOptions;  // empty: the good talker file
    std::vector<std::string> codecOptions;   // empty: the good codec file
  };
  const Case cases[] = {
      {"talker key missing", {"--drop-key", "qwen3-tts.block_count"}, {}},
      {"talker tensor missing", {"--drop-tensor", "talker.codec_head.weight"}, {}},
      {"talker file cut short", {"--cut", "4096"}, {}},
      {"talker without its matrices", {"--stripped"}, {}},
      {"talker tensor of another type", {"--tensor-type", "talker.codec_embd.weight=Q8_0"}, {}},
      {"codec key missing", {}, {"--drop-key", "qwen3-tts-tokenizer.sample_rate"}},
      {"codec file cut short", {}, {"--cut", "4096"}},
      // The talker draws codes up to 2047, which this codec cannot decode.
      {"codebooks too small for the talker's codes", {}, {"--codebook-size", "1024"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this lambda, and
    // the case goes on to its check.
    auto generate = [&](const std::vector<std::string>& options, const char* only, const char* file) {
      if (options.empty()) {
        std::filesystem::create_symlink(modelsDir() / file, folder.path() / file);
        return;
      }
      std::vector<std::string> argv = {"/usr/bin/python3", vexa::testing::testDataDir() + "/make_quarn_model.py",
                                       folder.path().string(), only};
      argv.insert(argv.end(), options.begin(), options.end());
      auto made = vexa::base::runProcess(argv);
      ASSERT_TRUE(made.ok() && made->exitCode == 0) << (made.ok() ? made->err : made.error());
    };
    generate(c.talkerOptions, "--talker-only", kModelFiles[0]);
    generate(c.codecOptions, "--codec-only", kModelFiles[1]);
    EXPECT_EQ(qtts_engine_create(folder.path().c_str()), nullptr);
  }
}

TEST(EngineTest, AMissingFileOrAPathNotInUtf8GivesNoEngine) {
  for (const char* file : kModelFiles) {
    SCOPED_TRACE(file);
    testing::TempFolder folder;
    // Both loops walk the same array, so comparing the pointers is enough to leave out just this
    // one file.
    for (const char* other : kModelFiles)
      if (other != file) std::filesystem::create_symlink(modelsDir() / other, folder.path() / other);
    EXPECT_EQ(qtts_engine_create(folder.path().c_str()), nullptr);
  }
  // A real folder whose name holds a byte that is not UTF-8.
  testing::TempFolder folder;
  // The literal is split because a hex escape takes every hex digit that follows, and the e of
  // "els" is one.
  const std::filesystem::path odd = folder.path() / "mod\xFF" "els";
  // The link leads to the good pair, so the path's bytes are the only reason left to refuse it.
  std::filesystem::create_directory_symlink(modelsDir(), odd);
  EXPECT_EQ(qtts_engine_create(odd.c_str()), nullptr);
  EXPECT_EQ(qtts_engine_create(nullptr), nullptr);
}

}  // namespace
}  // namespace qtts
