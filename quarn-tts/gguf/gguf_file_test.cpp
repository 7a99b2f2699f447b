/*
 * Builds small GGUF files byte by byte, opens them through the public functions and compares the
 * resulting values or the exact error text. One table drives most of it: each case is written to a
 * temporary folder and opened while a replaced global operator new adds up the memory requested,
 * so a refusal must also be a cheap one. The other tests cover paths that are no model file,
 * number lookups by stored type, and tensor views that must point into the mapping.
 */
#include "quarn-tts/gguf/gguf_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "quarn-tts/gguf/gguf_test_support.h"

// Every allocation of the process is counted while a case opens its file,
// so a count or length taken on trust shows as memory the file cannot hold.
namespace {
// Turned on only around the open call, so that building the cases and reporting failures add
// nothing to the total.
std::atomic<bool> gCounting{false};
// The sum of all sizes requested, not the peak: freeing memory does not lower it.
std::atomic<size_t> gAllocated{0};
}  // namespace

// Replaces the allocation function for the whole test program, libraries that use operator new
// included. It must not allocate through new itself, or it would call itself without end.
void* operator new(size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocated.fetch_add(n, std::memory_order_relaxed);
  // malloc may return null for zero bytes, which would look like a failure, so at least one byte
  // is requested.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Memory now comes from malloc, so both the plain and the sized form must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace qtts {
namespace {

using testing::GgufBytes;
using testing::TempFolder;

// The codes as they stand in the file, written as numbers here instead of taken from the library's
// enums, so a wrong enumerator there makes a case fail.
enum ValueType : uint32_t { U8 = 0, I32 = 5, F32 = 6, STRING = 8, ARRAY = 9, U64 = 10, I64 = 11, F64 = 12 };
enum TensorType : uint32_t { kF32 = 0, kF16 = 1, kQ8_0 = 8 };

constexpr uint64_t k2to40 = uint64_t{1} << 40;

// One file and what opening it must give. The error is compared as a whole string, and check runs
// only for a file that opens.
struct OpenCase {
  std::string name;
  std::string bytes;
  std::string error;  // empty: the file opens
  std::function<void(const GgufFile&)> check = nullptr;
};

// A file whose only metadata is the alignment, stored with the given type, and one tensor of four
// floats. Cases that should open must append the 16 data bytes; those refused for their alignment
// need none, since that check comes before tensors are placed.
GgufBytes alignmentFile(uint32_t type, const std::function<void(GgufBytes&)>& value) {
  GgufBytes b = GgufBytes::header(1, 1);
  b.key("general.alignment", type);
  value(b);
  b.tensor("w", {4}, kF32, 0);
  return b;
}

std::string nested(int depth) {
  GgufBytes b = GgufBytes::header(0, 1);
  b.key("deep", ARRAY);
  // Each round makes the current array hold exactly one more array. The key opens the first and
  // the closing empty U8 array is the last, so depth rounds give depth + 1 arrays.
  for (int i = 0; i < depth; ++i) b.u32(ARRAY).u64(1);
  return b.u32(U8).u64(0).bytes();
}

// Most cases break one field of an otherwise plausible file. The big-endian version 3 is read as
// 0x03000000, hence 50331648 in its message. The two overflow cases differ in where they fail:
// 2^32 times 2^32 overflows the element count, while 2^62 floats can still be counted but need
// 2^64 bytes. An offset of 2^64 - 9 wraps once the data offset is added.
std::vector<OpenCase> openCases() {
  std::vector<OpenCase> cases = {
      {"empty file", "", "IO error: unexpected end of file"},
      {"three bytes", "GGU", "IO error: unexpected end of file"},
      {"ends inside the header", GgufBytes::header(0, 0).bytes().substr(0, 20), "IO error: unexpected end of file"},
      {"ends inside the metadata", GgufBytes::header(0, 1).key("k", STRING).u64(10).raw("abc").bytes(),
       "IO error: unexpected end of file"},
      {"ends inside the index", GgufBytes::header(1, 0).str("w").u32(2).u64(4).bytes(),
       "IO error: unexpected end of file"},
      {"GGML magic", GgufBytes().raw("GGML").u32(3).u64(0).u64(0).bytes(),
       "invalid GGUF magic: expected 0x46554747, got 0x4C4D4747"},
      {"version 1", GgufBytes::header(0, 0, 1).bytes(), "unsupported GGUF version: 1"},
      {"version 3 big-endian", GgufBytes().raw("GGUF").raw(std::string("\0\0\0\3", 4)).u64(0).u64(0).bytes(),
       "unsupported GGUF version: 50331648"},
      {"value type 13", GgufBytes::header(0, 1).key("k", 13).u32(0).bytes(), "unknown metadata value type: 13"},
      {"value type 13 inside an array", GgufBytes::header(0, 1).key("k", ARRAY).u32(13).u64(1).u32(0).bytes(),
       "unknown metadata value type: 13"},

      {"no tensors and no metadata", GgufBytes::header(0, 0).bytes(), "",
       [](const GgufFile& f) {
         // The header takes 4 + 4 + 8 + 8 = 24 bytes, rounded up to 32. That lies past the end of
         // this file, which is allowed because no tensor needs data.
         EXPECT_EQ(f.dataOffset, 32u);
         EXPECT_EQ(f.alignment, 32u);
         EXPECT_TRUE(f.metadata.empty() && f.tensors.empty());
       }},
      {"version 2", GgufBytes::header(0, 0, 2).bytes(), "", [](const GgufFile& f) { EXPECT_EQ(f.version, 2u); }},
      {"alignment as a STRING", alignmentFile(STRING, [](GgufBytes& b) { b.str("64"); }).data(std::string(16, 'x')).bytes(),
       "", [](const GgufFile& f) { EXPECT_EQ(f.alignment, 32u); }},
      {"alignment as a FLOAT32", alignmentFile(F32, [](GgufBytes& b) { b.put(64.0f); }).data(std::string(16, 'x')).bytes(),
       "", [](const GgufFile& f) { EXPECT_EQ(f.alignment, 32u); }},
      {"alignment as UINT64 64",
       alignmentFile(U64, [](GgufBytes& b) { b.u64(64); }).data(std::string(16, 'x'), 64).bytes(), "",
       [](const GgufFile& f) {
         EXPECT_EQ(f.alignment, 64u);
         EXPECT_EQ(f.dataOffset % 64, 0u);
         // The tensor has offset 0, so it starts exactly where the data section does.
         EXPECT_EQ(*qttsGgufTensorOffset(f, "w"), f.dataOffset);
       }},
      {"a key twice", GgufBytes::header(0, 2).key("k", I32).put(int32_t{1}).key("k", STRING).str("later").bytes(), "",
       [](const GgufFile& f) {
         // The header announces two entries, but the map keeps one: the later value, although its
         // type differs.
         ASSERT_EQ(f.metadata.size(), 1u);
         EXPECT_EQ(*qttsGgufGet(f, "k")->as<std::string>(), "later");
       }},
      {"a tensor name twice",
       GgufBytes::header(2, 0).tensor("w", {2}, kF32, 0).tensor("w", {3}, kF32, 8).data(std::string(20, 'x')).bytes(), "",
       [](const GgufFile& f) {
         ASSERT_EQ(f.tensors.size(), 1u);
         EXPECT_EQ(qttsGgufTensorInfo(f, "w")->dims, std::vector<uint64_t>{3});
         // The second entry survives: three floats at offset 8 end at byte 20, just the size of
         // the data.
         EXPECT_EQ(*qttsGgufTensorOffset(f, "w"), f.dataOffset + 8);
       }},
      {"an ill-formed key", GgufBytes::header(0, 1).key("a\xff" "b", U8).u8(7).bytes(), "",
       [](const GgufFile& f) { EXPECT_NE(qttsGgufGet(f, "a\xEF\xBF\xBD" "b"), nullptr); }},
      {"arrays of arrays", GgufBytes::header(0, 1).key("k", ARRAY).u32(ARRAY).u64(2)
                               .u32(STRING).u64(1).str("x").u32(U8).u64(2).u8(1).u8(2).bytes(), "",
       [](const GgufFile& f) {
         // The outer array holds one array with a single string and one with two bytes, so item
         // types may differ between inner arrays.
         const auto& outer = *qttsGgufGet(f, "k")->as<GgufArray>();
         ASSERT_EQ(outer.items.size(), 2u);
         EXPECT_EQ(*outer.items[0].as<GgufArray>()->items[0].as<std::string>(), "x");
         EXPECT_EQ(outer.items[1].as<GgufArray>()->items.size(), 2u);
       }},

      // Hostile files: each count, length and range is one a trusting reader
      // would allocate for or read past.
      {"metadata count 2^40", GgufBytes::header(0, k2to40).bytes(), "IO error: unexpected end of file"},
      {"tensor count 2^40", GgufBytes::header(k2to40, 0).bytes(), "IO error: unexpected end of file"},
      {"string length past the end", GgufBytes::header(0, 1).u64(k2to40).raw("key").bytes(),
       "IO error: unexpected end of file"},
      {"string length 2^64-1", GgufBytes::header(0, 1).key("k", STRING).u64(~uint64_t{0}).bytes(),
       "IO error: unexpected end of file"},
      {"array count 2^40", GgufBytes::header(0, 1).key("k", ARRAY).u32(U8).u64(k2to40).bytes(),
       "IO error: unexpected end of file"},
      {"array of arrays count 2^40", GgufBytes::header(0, 1).key("k", ARRAY).u32(ARRAY).u64(k2to40).bytes(),
       "IO error: unexpected end of file"},
      {"dimension count 2^31", GgufBytes::header(1, 0).str("w").u32(1u << 31).u64(1).bytes(),
       "IO error: unexpected end of file"},
      {"data past the end", GgufBytes::header(1, 0).tensor("w", {4}, kF32, 0).data(std::string(15, 'x')).bytes(),
       "invalid GGUF file: tensor w: data lies past the end of the file"},
      {"offset past the end", GgufBytes::header(1, 0).tensor("w", {1}, kF32, 1024).data("abcd").bytes(),
       "invalid GGUF file: tensor w: data lies past the end of the file"},
      {"offset wrapping past 2^64", GgufBytes::header(1, 0).tensor("w", {4}, kF32, ~uint64_t{0} - 8).data("x").bytes(),
       "invalid GGUF file: tensor w: data lies past the end of the file"},
      {"extents whose product overflows",
       GgufBytes::header(1, 0).tensor("w", {uint64_t{1} << 32, uint64_t{1} << 32}, kF32, 0).bytes(),
       "invalid GGUF file: tensor w: element count overflows"},
      {"a byte size that overflows", GgufBytes::header(1, 0).tensor("w", {uint64_t{1} << 62}, kF32, 0).bytes(),
       "invalid GGUF file: tensor w: byte size overflows"},
      {"an array of a million bytes", GgufBytes::header(0, 1).key("k", ARRAY).u32(U8).u64(1u << 20)
                                          .raw(std::string(1u << 20, '\0')).bytes(),
       "invalid GGUF file: metadata arrays hold more items than a file of this size can"},
      {"nesting 200,000 deep", nested(200000), "invalid GGUF file: metadata arrays nested deeper than 64"},
      {"alignment 0", alignmentFile(I32, [](GgufBytes& b) { b.put(int32_t{0}); }).bytes(),
       "invalid GGUF file: general.alignment 0 is not a power of two"},
      {"alignment 48", alignmentFile(I32, [](GgufBytes& b) { b.put(int32_t{48}); }).bytes(),
       "invalid GGUF file: general.alignment 48 is not a power of two"},
  };
  // The gaps in the enum (4, 5 and 16 to 23), the two codes after F64 and one far beyond. No data
  // is appended, because the index reader refuses the code before any tensor is placed.
  for (uint32_t code : {4u, 5u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 29u, 30u, 1000u})
    cases.push_back({"tensor type " + std::to_string(code), GgufBytes::header(1, 0).tensor("w", {32}, code, 0).bytes(),
                     "unknown tensor type: " + std::to_string(code)});
  return cases;
}

TEST(GgufFileTest, OpensOrRefusesEachCase) {
  TempFolder folder;
  for (const OpenCase& c : openCases()) {
    SCOPED_TRACE(c.name);
    auto path = folder.write("case.gguf", c.bytes);
    // Reset for every case, after the file was written, so the total covers this open alone.
    gAllocated = 0;
    gCounting = true;
    auto file = qttsOpenGguf(path.string());
    gCounting = false;
    // The smaller bound applies. For tiny files it is the first, 64 KiB for an empty one; for the
    // array of a million bytes it is the second, about 18 MiB, which leaves room for the parser's
    // 16 MiB item allowance and little more.
    EXPECT_LT(gAllocated.load(), std::min<size_t>(64 * c.bytes.size() + 64 * 1024, c.bytes.size() + (17u << 20)))
        << "more memory than the file can hold";
    if (!c.error.empty()) {
      // An assertion, not an expectation, since the next line reads an error that exists only when
      // the open failed.
      ASSERT_FALSE(file.ok());
      EXPECT_EQ(file.error().text(), c.error);
    } else {
      ASSERT_TRUE(file.ok()) << file.error().text();
      if (c.check) c.check(*file);
    }
  }
}

TEST(GgufFileTest, RefusesWhatIsNoModelFile) {
  TempFolder folder;
  // The path is part of two of the messages. The NUL case gives its length explicitly, as a plain
  // literal would stop after the first letter.
  struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(folder.path() / "missing.gguf").string(), "IO error: " + (folder.path() / "missing.gguf").string() +
                                                      ": No such file or directory"},
      {folder.path().string(), "IO error: " + folder.path().string() + ": not a regular file"},
      {std::string("a\0b", 3), "IO error: the path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto file = qttsOpenGguf(c.path);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().text(), c.error);
  }
}

TEST(GgufFileTest, ReadsNumbersByTheirKinds) {
  GgufBytes b = GgufBytes::header(0, 8);
  // All bits set, so it must read back as 4294967295.
  b.key("i32", I32).put(int32_t{-1});
  // The upper half holds 7 and must be dropped, leaving 5.
  b.key("u64", U64).u64((uint64_t{7} << 32) | 5);
  b.key("i64", I64).put(int64_t{5});
  b.key("u8", U8).u8(5);
  b.key("f64", F64).put(1e-6);
  b.key("f32", F32).put(0.25f);
  b.key("s", STRING).str("5");
  // The plain 4 is the code of UINT32, for which the enum above has no name.
  b.key("u32", 4).u32(123);
  TempFolder folder;
  auto file = qttsOpenGguf(folder.write("kinds.gguf", b.bytes()).string());
  ASSERT_TRUE(file.ok()) << file.error().text();

  // The value each lookup must give for the key, or nothing. INT64, UINT8 and strings give nothing
  // in either column even when they hold a 5, and no key answers both lookups.
  struct {
    const char* key;
    std::optional<uint32_t> u32;
    std::optional<float> f32;
  } cases[] = {
      {"i32", 4294967295u, std::nullopt}, {"u64", 5u, std::nullopt},         {"i64", std::nullopt, std::nullopt},
      {"u8", std::nullopt, std::nullopt}, {"f64", std::nullopt, 1e-6f},      {"f32", std::nullopt, 0.25f},
      {"s", std::nullopt, std::nullopt},  {"missing", std::nullopt, std::nullopt}, {"u32", 123u, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(qttsGgufGetU32(*file, c.key), c.u32);
    EXPECT_EQ(qttsGgufGetF32(*file, c.key), c.f32);
  }
}

TEST(GgufFileTest, HandsOutTensorsInsideTheMapping) {
  // Two Q8_0 blocks of 34 bytes, then 20 bytes for the other tensors: six halves take 12 and the
  // scalar 4, so the last 4 are unused.
  std::string data(34 * 2 + 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  GgufBytes b = GgufBytes::header(3, 0);
  // The offsets follow on without gaps: 0, then 68 after the two blocks, then 80 after the halves.
  // The scalar has no dimensions and still takes one float.
  b.tensor("q", {64}, kQ8_0, 0).tensor("h", {3, 2}, kF16, 68).tensor("scalar", {}, kF32, 80);
  b.data(data);
  TempFolder folder;
  auto file = qttsOpenGguf(folder.write("tensors.gguf", b.bytes()).string());
  ASSERT_TRUE(file.ok()) << file.error().text();

  struct {
    const char* name;
    uint64_t offset;
    uint64_t size;
  } cases[] = {{"q", 0, 68}, {"h", 68, 12}, {"scalar", 80, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = qttsGgufTensorData(*file, c.name);
    ASSERT_TRUE(view.ok());
    EXPECT_EQ(*qttsGgufTensorOffset(*file, c.name), file->dataOffset + c.offset);
    EXPECT_EQ(view->size(), c.size);
    // Comparing addresses, not contents, shows that the view is the mapped data itself and no
    // copy.
    EXPECT_EQ(view->data(), reinterpret_cast<const uint8_t*>(file->mapping->data()) + file->dataOffset + c.offset);
  }
  // The plus turns each lambda into a plain function pointer; without it the three would have
  // different types and could not share one list.
  for (auto lookup : {+[](const GgufFile& f) { return qttsGgufTensorData(f, "nope").error(); },
                      +[](const GgufFile& f) { return qttsGgufTensorOffset(f, "nope").error(); },
                      +[](const GgufFile& f) { return qttsGgufTensorInfo(f, "nope").error(); }})
    EXPECT_EQ(lookup(*file).text(), "tensor not found: nope");
}

}  // namespace
}  // namespace qtts
