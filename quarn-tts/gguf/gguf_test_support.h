#pragma once
// For the reader's tests: model files written byte by byte, so that a case
// can hold exactly the field it is about, a private place to put them, and
// the generated model pair with the generator's manifest of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/process.h"
#include "base/test_paths.h"

namespace qtts::testing {

class GgufBytes {
 public:
  // Magic, version and the two counts.
  static GgufBytes header(uint64_t tensors, uint64_t metadata, uint32_t version = 3) {
    GgufBytes b;
    b.raw("GGUF").u32(version).u64(tensors).u64(metadata);
    return b;
  }

  GgufBytes& raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
  }
  template <class T>
  GgufBytes& put(T value) {
    char at[sizeof(T)];
    std::memcpy(at, &value, sizeof(T));
    bytes_.append(at, sizeof(T));
    return *this;
  }
  GgufBytes& u8(uint8_t v) { return put(v); }
  GgufBytes& u32(uint32_t v) { return put(v); }
  GgufBytes& u64(uint64_t v) { return put(v); }
  GgufBytes& str(std::string_view text) { return u64(text.size()).raw(text); }

  // One metadata entry: key, value type, then the caller's value bytes.
  GgufBytes& key(std::string_view name, uint32_t type) { return str(name).u32(type); }
  // One index entry.
  GgufBytes& tensor(std::string_view name, std::initializer_list<uint64_t> dims, uint32_t type, uint64_t offset) {
    str(name).u32(static_cast<uint32_t>(dims.size()));
    for (uint64_t d : dims) u64(d);
    return u32(type).u64(offset);
  }
  // Zero bytes up to the next multiple of `alignment`, then `data`.
  GgufBytes& data(std::string_view bytes, size_t alignment = 32) {
    bytes_.append((alignment - bytes_.size() % alignment) % alignment, '\0');
    return raw(bytes);
  }

  const std::string& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

class TempFolder {
 public:
  TempFolder() : path_(*vexa::base::makeTempDir("qtts-test-")) {}
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path write(const std::string& name, std::string_view bytes) const {
    auto file = path_ / name;
    (void)vexa::base::writeFileAtomically(file, bytes);
    return file;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const std::string kReference = vexa::testing::testDataDir() + "/quarn_reference.py";

// The numpy reference's floats for the same bytes.
inline std::vector<float> reference(const TempFolder& folder, std::vector<std::string> args, const std::string& bytes) {
  auto in = folder.write("in.bin", bytes);
  auto out = folder.path() / "out.bin";
  std::vector<std::string> argv = {"/usr/bin/python3", kReference};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(in.string());
  argv.push_back(out.string());
  auto run = vexa::base::runProcess(argv);
  EXPECT_TRUE(run.ok() && run->exitCode == 0) << (run.ok() ? run->err : run.error());
  std::string floats = vexa::base::readFile(out).value_or("");
  std::vector<float> values(floats.size() / 4);
  std::memcpy(values.data(), floats.data(), values.size() * 4);
  return values;
}

// Bit for bit, but any NaN matches a NaN of the same sign.
inline void expectSameFloats(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i]) && std::signbit(got[i]) == std::signbit(want[i])) << "at " << i;
    } else {
      EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << "at " << i << ": " << got[i];
    }
  }
}

// A talker file alone from the test-model generator, with its options, at
// <folder>/qwen3-tts-0.6b.gguf.
inline std::filesystem::path makeTalker(const TempFolder& folder, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"/usr/bin/python3", vexa::testing::testDataDir() + "/make_quarn_model.py",
                                   folder.path().string(), "--talker-only"};
  argv.insert(argv.end(), options.begin(), options.end());
  auto made = vexa::base::runProcess(argv);
  EXPECT_TRUE(made.ok() && made->exitCode == 0) << (made.ok() ? made->err : made.error());
  return folder.path() / "qwen3-tts-0.6b.gguf";
}

// Models the test-model generator writes with the options on first use, into
// a folder of this test process's own that goes when the process ends: runs
// of the tests side by side never read each other's files.
class GeneratedModels {
 public:
  explicit GeneratedModels(std::vector<std::string> options) : options_(std::move(options)) {}
  ~GeneratedModels() {
    // A forked child that exits leaves the folder to its parent.
    if (path_.empty() || owner_ != ::getpid()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  GeneratedModels(const GeneratedModels&) = delete;
  GeneratedModels& operator=(const GeneratedModels&) = delete;

  const std::filesystem::path& path() {
    std::call_once(made_, [this] { make(); });
    return path_;
  }

 private:
  void make() {
    auto folder = vexa::base::makeTempDir("qtts-models-");
    if (!folder) {
      ADD_FAILURE() << "no folder for the test models: " << folder.error();
      return;
    }
    path_ = *folder;
    owner_ = ::getpid();
    std::vector<std::string> argv = {"/usr/bin/python3", vexa::testing::testDataDir() + "/make_quarn_model.py",
                                     path_.string()};
    argv.insert(argv.end(), options_.begin(), options_.end());
    auto made = vexa::base::runProcess(argv, {.timeout = std::chrono::minutes(5)});
    EXPECT_TRUE(made.ok() && made->exitCode == 0) << "the test models: " << (made.ok() ? made->err : made.error());
  }

  std::vector<std::string> options_;
  std::once_flag made_;
  std::filesystem::path path_;
  pid_t owner_ = 0;
};

// The generated model pair, with the generator's manifest of it.
inline const std::filesystem::path& modelsDir() {
  static GeneratedModels models({});
  return models.path();
}
constexpr const char* kModelFiles[] = {"qwen3-tts-0.6b.gguf", "qwen3-tts-tokenizer-f16.gguf"};

// Per file: "metadata" (key to kind name) and "tensors" (name, type, dims
// innermost first, absolute offset), as the generator wrote them.
inline nlohmann::json modelManifest() {
  auto text = vexa::base::readFile(modelsDir() / "manifest.json");
  return text ? nlohmann::json::parse(*text) : nlohmann::json::object();
}

}  // namespace qtts::testing
