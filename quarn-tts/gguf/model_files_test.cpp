/*
 * Holds the model reader and the tensor conversions against files from the generator. The first
 * two tests compare opened files with the generator's manifest, then converted weights with the
 * numpy reference bit for bit. The last damages the leading bytes of both files over and over, and
 * asks that opening either reports an error or yields tensors lying inside the mapping. All three
 * take the pair from modelsDir(), which makes it on first use, so each can run alone.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>

#include "quarn-tts/gguf/gguf_convert.h"
#include "quarn-tts/gguf/gguf_file.h"
#include "quarn-tts/gguf/gguf_test_support.h"

namespace qtts {
namespace {

using testing::kModelFiles;
using testing::modelsDir;
using testing::modelManifest;

// Puts the index in the manifest's form: the reader keeps offsets relative to the data section,
// the manifest absolute ones, so dataOffset is added.
nlohmann::json tensorsOf(const GgufFile& file) {
  auto list = nlohmann::json::array();
  for (const auto& [name, info] : file.tensors)
    list.push_back({{"name", name}, {"type", ggmlTypeName(info.type)}, {"dims", info.dims},
                    {"offset", file.dataOffset + info.offset}});
  return list;
}

// Makes the comparison independent of the order in which the reader and the manifest list their
// tensors.
nlohmann::json sortedByName(nlohmann::json list) {
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a["name"] < b["name"]; });
  return list;
}

TEST(ModelFilesTest, TheGeneratedPairOpensAsWritten) {
  auto manifest = modelManifest();
  for (const char* name : kModelFiles) {
    SCOPED_TRACE(name);
    auto file = qttsOpenGguf((modelsDir() / name).string());
    ASSERT_TRUE(file.ok()) << file.error().text();
    const auto& written = manifest[name];
    nlohmann::json kinds = nlohmann::json::object();
    for (const auto& [key, value] : file->metadata) kinds[key] = ggufValueTypeName(value.type());
    EXPECT_EQ(kinds, written["metadata"]);
    EXPECT_EQ(sortedByName(tensorsOf(*file)), sortedByName(written["tensors"]));
  }
}

// The generator's writer, the reader's views and the conversions against
// the numpy reference over the same bytes.
TEST(ModelFilesTest, TensorDataConvertsAsTheReference) {
  auto talker = qttsOpenGguf((modelsDir() / kModelFiles[0]).string());
  ASSERT_TRUE(talker.ok()) << talker.error().text();
  testing::TempFolder folder;
  for (const char* name : {"talker.blk.1.ffn_down.weight", "talker.text_proj.fc2.weight"}) {
    SCOPED_TRACE(name);
    auto info = qttsGgufTensorInfo(*talker, name);
    auto view = qttsGgufTensorData(*talker, name);
    ASSERT_TRUE(info.ok() && view.ok());
    // The reference is told q8_0 below, so another stored type would make the comparison
    // meaningless.
    ASSERT_EQ(info->type, GgmlType::Q8_0);
    uint64_t count = *ggufElementCount(*info);
    testing::expectSameFloats(qttsGgufDequantQ8_0(*info, *view),
                              testing::reference(folder, {"q8_0", std::to_string(count)},
                                                 std::string(view->begin(), view->end())));
  }
  auto head = qttsGgufTensorData(*talker, "talker.codec_head.weight");
  ASSERT_TRUE(head.ok());
  // A half float takes two bytes, so the element count is half the view's size.
  testing::expectSameFloats(qttsGgufF16ToF32(*head, head->size() / 2),
                            testing::reference(folder, {"f16"}, std::string(head->begin(), head->end())));
}

// Mutations land in the header, metadata and index (where every length
// field lives); the data after them is never parsed, so most files end a
// little after their index, and one in 20 keeps its full size so that
// some mutated files open.
TEST(ModelFilesTest, SurvivesMutatedFiles) {
  struct Seed {
    std::string head;
    uint64_t size;
  };
  std::vector<Seed> seeds;
  for (const char* name : kModelFiles) {
    auto file = qttsOpenGguf((modelsDir() / name).string());
    ASSERT_TRUE(file.ok()) << file.error().text();
    // The string copies everything before the data section, so a seed does not depend on this
    // file's mapping.
    seeds.push_back({std::string(file->mapping->data(), file->dataOffset), file->mapping->size()});
  }
  // A fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
  std::mt19937_64 random(20261214);
  int fd = ::memfd_create("qtts-mutations", 0);
  ASSERT_GE(fd, 0);
  auto path = "/proc/self/fd/" + std::to_string(fd);
  int opened = 0;
  for (int iteration = 0; iteration < 10000; ++iteration) {
    const Seed& seed = seeds[iteration % seeds.size()];
    std::string head = seed.head;
    uint64_t size = iteration % 20 == 0 ? seed.size : std::min<uint64_t>(seed.size, seed.head.size() + 65536);
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % head.size();
      switch (random() % 5) {
        case 0: head[at] = static_cast<char>(head[at] ^ (1 << (random() % 8))); break;
        case 1: head[at] = static_cast<char>(random()); break;
        // The cut may fall inside the head, in which case the write below stops at the new size.
        case 2: size = random() % size; break;
        case 3: {
          // A count or length, stomped with a value of any magnitude.
          uint64_t value = random() >> (random() % 64);
          size_t width = (random() % 2) ? 8 : 4;
          // An edit that would run past the end of the head is dropped, not shortened.
          if (at + width <= head.size()) std::memcpy(head.data() + at, &value, width);
          break;
        }
        // Repeats up to 15 bytes elsewhere in the head and shifts all that follows, so later
        // fields no longer sit where the reader expects them.
        case 4: head.insert(at, head.substr(random() % head.size(), random() % 16)); break;
      }
    }
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    // Writing more than size bytes would lengthen the file again and undo a cut.
    size_t headBytes = std::min<uint64_t>(head.size(), size);
    ASSERT_EQ(::pwrite(fd, head.data(), headBytes, 0), static_cast<ssize_t>(headBytes));
    // The result is local to the iteration, so it is destroyed before the next ftruncate resizes
    // the file under it.
    auto file = qttsOpenGguf(path);
    if (!file.ok()) continue;
    ++opened;
    for (const auto& [name, info] : file->tensors) {
      auto view = qttsGgufTensorData(*file, name);
      ASSERT_TRUE(view.ok()) << "a tensor of an opened file lies outside it: " << name;
      auto start = reinterpret_cast<const char*>(view->data());
      ASSERT_GE(start, file->mapping->data());
      // Equality is allowed: a tensor may end exactly where the mapping does.
      ASSERT_LE(start + view->size(), file->mapping->data() + file->mapping->size());
    }
  }
  ::close(fd);
  // Without this, a reader that refused every file would pass, as the bounds checks above run only
  // on opened ones.
  EXPECT_GT(opened, 50) << "the mutations should leave some files readable";
}

}  // namespace
}  // namespace qtts
