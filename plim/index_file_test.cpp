/*
 * Checks the index file from both sides: what the writer produces byte by byte, and what the
 * reader makes of valid, foreign and damaged bytes. bytesOf goes through the real writer, handMade
 * lays out a file without it, and readBytes puts bytes on disk for the reader. The offsets used to
 * patch files follow from the layout: symbols length at 24, symbols text at 32, float count right
 * after the text.
 */
#include "plim/index_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "base/file_util.h"
#include "base/test_support.h"
#include "compute/cpu_level.h"
#include "plim/search.h"

namespace plim {
namespace {

using vexa::compute::bestLevel;
using vexa::compute::Level;
using vexa::compute::setLevel;

// The name goes into five fields, so one more character in it makes the symbols text five bytes
// longer.
Symbol symbol(std::string name, std::string project = "app") {
  return Symbol{name, "function " + name, "src/" + name + ".py", 3, project, "doc of " + name,
                "def " + name + "():\n    pass"};
}

PlimIndex indexOf(std::vector<Symbol> symbols) {
  PlimIndex index;
  index.symbols = std::move(symbols);
  index.embeddings.resize(index.symbols.size() * kEmbedDim);
  // The values repeat every 97 floats, and 768 is not a multiple of 97, so rows differ: the second
  // starts at 89/97 where the first starts at 0.
  for (size_t i = 0; i < index.embeddings.size(); ++i) index.embeddings[i] = float(i % 97) / 97.f;
  index.projects = {{"app", "/home/u/app"}};
  index.fingerprint = 0x1122334455667788ULL;
  index.version = 1;
  return index;
}

std::string bytesOf(const PlimIndex& index) {
  vexa::testing::ScopedTempHome home;
  auto path = home.path() / "i.bin";
  EXPECT_TRUE(plimWriteIndexFile(index, path).ok());
  return *vexa::base::readFile(path);
}

// Every float, copied out: mapped ones need not be aligned.
std::vector<float> vectorsOf(const PlimIndex& index) {
  std::vector<float> out(index.floatCount());
  if (!out.empty()) std::memcpy(out.data(), index.vectors(), out.size() * sizeof(float));
  return out;
}

template <class T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Builds a file by hand, so that tests can write what the writer never would.
std::string handMade(std::string_view symbolsText, uint64_t floats,
                     std::optional<std::string_view> projects, uint32_t format = 1) {
  // Same order of fields as the writer, but floats and format are written as given, even where
  // they do not fit the symbols text.
  std::string out = "PLIM";
  put<uint32_t>(out, format);
  put<uint64_t>(out, 7);
  put<uint64_t>(out, 1);
  put<uint64_t>(out, symbolsText.size());
  out += symbolsText;
  put<uint64_t>(out, floats);
  out.append(floats * sizeof(float), '\0');
  // With nullopt the file ends after the floats, which is not the same as an empty map: that has a
  // length and the two bytes {}.
  if (projects) {
    put<uint64_t>(out, projects->size());
    out += *projects;
  }
  return out;
}

class IndexFileTest : public ::testing::Test {
 protected:
  vexa::Result<PlimIndex> readBytes(const std::string& bytes) {
    auto path = home_.path() / "code_index.bin";
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before it is read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return plimReadIndexFile(path);
  }
  vexa::testing::ScopedTempHome home_;
};

TEST_F(IndexFileTest, WritesAndReadsBackTheSameIndex) {
  PlimIndex index = indexOf({symbol("load_config"), symbol("save", "other")});
  index.symbols[0].doc = "quote \" slash \\ tab \t nul \x01 é";
  auto read = readBytes(bytesOf(index));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->symbols, index.symbols);
  EXPECT_EQ(vectorsOf(*read), index.embeddings);
  EXPECT_EQ(read->projects, index.projects);
  EXPECT_EQ(read->fingerprint, index.fingerprint);
  EXPECT_EQ(read->version, 1u);
}

// The file puts the vectors at 40 + the symbols text's length, so one name
// a byte longer than the last moves them through every alignment. Read or
// just written, they stay in the file: the same floats, the same search
// answers at every kernel level, also after another index takes the path.
TEST_F(IndexFileTest, VectorsLeftInTheFileReadAlikeAtEveryOffset) {
  // Five more bytes per step are one more modulo four, so the four names give four different
  // alignments of a float.
  for (const std::string name : {"a", "ab", "abc", "abcd"}) {
    PlimIndex built = indexOf({symbol(name), symbol("save", "other"), symbol("load")});
    for (size_t i = 0; i < built.embeddings.size(); ++i) built.embeddings[i] = std::sin(float(i) * 0.37f);
    const std::vector<float> floats = built.embeddings;
    // The query is the second symbol's own row, and its answer from vectors in memory is the
    // reference for the mapped ones below.
    const std::vector<float> query(built.embeddings.begin() + kEmbedDim, built.embeddings.begin() + 2 * kEmbedDim);
    const std::string expected = plimHitsJson(plimSearch(built, query, 3, std::nullopt));
    auto path = home_.path() / "code_index.bin";

    PlimIndex written = built;
    ASSERT_TRUE(plimWriteIndexFileAndMap(written, path).ok());
    auto read = plimReadIndexFile(path);
    ASSERT_TRUE(read.ok()) << read.error();
    for (const PlimIndex* index : {&written, &*read}) {
      ASSERT_TRUE(index->mapped) << name;
      // Capacity, not size: a vector that was only cleared would still hold its memory.
      EXPECT_EQ(index->embeddings.capacity(), 0u) << name;
      EXPECT_EQ(vectorsOf(*index), floats) << name;
      const QuantizedVectors copy = plimQuantize(*index);
      for (Level level : {Level::scalar, bestLevel()}) {
        setLevel(level);
        EXPECT_EQ(plimHitsJson(plimSearch(*index, query, 3, std::nullopt)), expected) << name;
        EXPECT_EQ(plimHitsJson(plimSearch(*index, query, 3, std::nullopt, 1, &copy)), expected) << name;
      }
      setLevel(bestLevel());
    }
    // The rename puts a new file at the path; the one mapped above lives on until its mappings go,
    // so both indexes still see their own floats.
    ASSERT_TRUE(plimWriteIndexFile(indexOf({symbol("other")}), path).ok());
    EXPECT_EQ(vectorsOf(written), floats) << name;
    EXPECT_EQ(vectorsOf(*read), floats) << name;
    written.mapped->dropResidentPages();
    EXPECT_EQ(vectorsOf(written), floats) << name;
  }
}

TEST_F(IndexFileTest, LayoutIsTheDocumentedOne) {
  PlimIndex index = indexOf({symbol("a")});
  std::string bytes = bytesOf(index);
  ASSERT_EQ(bytes.substr(0, 4), "PLIM");
  uint64_t symbolsLength;
  // The symbols length follows 4 + 4 + 8 + 8 bytes: magic, format, fingerprint and version.
  std::memcpy(&symbolsLength, bytes.data() + 24, 8);
  EXPECT_EQ(bytes.substr(32, symbolsLength),
            R"([{"name":"a","natural_name":"function a","file":"src/a.py","line":3,)"
            R"("project":"app","doc":"doc of a","body":"def a():\n    pass"}])");
  // One symbol has 768 floats, so 3072 bytes of vectors lie between their count and the projects
  // length.
  size_t projectsAt = 32 + symbolsLength + 8 + 4 * kEmbedDim;
  EXPECT_EQ(bytes.substr(projectsAt + 8), R"({"app":"/home/u/app"})");
  EXPECT_EQ(bytesOf(PlimIndex{}).substr(32, 2), "[]");
}

TEST_F(IndexFileTest, AcceptsWhatOtherWritersProduce) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t symbols;
    size_t projects;
    std::string firstBody;
  };
  // An array gives the symbol's fields by position, with body last.
  std::string arrayForm = R"([["n","nat","f",2,"p","d","b"]])";
  std::string keysAnyOrder =
      R"([{"body":"b","doc":"","project":"p","line":1,"file":"f","natural_name":"","name":"n","extra":{"x":[1]}}])";
  std::string noBody = R"([{"name":"n","natural_name":"","file":"f","line":1,"project":"p","doc":""}])";
  // A missing or unreadable projects map costs only the map, and bytes after it are ignored; the
  // index still loads.
  Case cases[] = {
      {"array of values", handMade(arrayForm, kEmbedDim, "{}"), 1, 0, "b"},
      {"keys in any order, unknown keys", handMade(keysAnyOrder, kEmbedDim, "{}"), 1, 0, "b"},
      {"no body", handMade(noBody, kEmbedDim, "{}"), 1, 0, ""},
      {"no projects map", handMade(noBody, kEmbedDim, std::nullopt), 1, 0, ""},
      {"projects map that does not parse", handMade(noBody, kEmbedDim, "{nope"), 1, 0, ""},
      {"empty index, any float count", handMade("[]", 5, R"({"a":"/x"})"), 0, 1, ""},
      {"trailing bytes", handMade("[]", 0, "{}") + "junk", 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto read = readBytes(c.bytes);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    EXPECT_EQ(read->symbols.size(), c.symbols) << c.name;
    EXPECT_EQ(read->projects.size(), c.projects) << c.name;
    if (c.symbols) {
      EXPECT_EQ(read->symbols[0].body, c.firstBody) << c.name;
    }
  }
}

TEST_F(IndexFileTest, RefusesDamagedFiles) {
  std::string two = R"([["a","","f",1,"p","",""],["b","","f",2,"p","",""]])";
  std::string good = handMade(two, 2 * kEmbedDim, "{}");
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Each of these three has one length field set to the largest 64-bit value, so adding to it or
  // multiplying it can wrap and only a careful comparison refuses it.
  std::string hugeSymbols = good;
  uint64_t huge = ~0ULL;
  std::memcpy(hugeSymbols.data() + 24, &huge, 8);
  std::string hugeFloats = handMade("[]", 0, "{}");
  // The two-byte text [] ends at 34, where the float count starts; with no floats, the projects
  // length follows at 42.
  std::memcpy(hugeFloats.data() + 34, &huge, 8);
  std::string hugeProjects = handMade("[]", 0, "{}");
  std::memcpy(hugeProjects.data() + 42, &huge, 8);
  // In the last case, the 20 bytes cut are the map's 10, length and text, and 10 bytes of floats,
  // so the count no longer fits: 1536 floats against 1533 left.
  Case cases[] = {
      {"other magic", "PLIX" + good.substr(4), "not a plim index file"},
      {"empty file", "", "not a plim index file"},
      {"format 2", handMade(two, 2 * kEmbedDim, "{}", 2), "unsupported plim index version"},
      {"one float short", handMade(two, 2 * kEmbedDim - 1, "{}"),
       "embedding dim mismatch: have 1535 floats for 2 symbols (expected 768 per symbol)"},
      {"no doc",
       handMade(R"([{"name":"n","natural_name":"","file":"f","line":1,"project":"p"}])",
                kEmbedDim, "{}"),
       "symbol without \"doc\""},
      {"key twice",
       handMade(R"([{"name":"n","name":"m","natural_name":"","file":"f","line":1,"project":"p","doc":""}])",
                kEmbedDim, "{}"),
       "duplicate key \"name\" in symbol"},
      {"line as text",
       handMade(R"([["n","","f","1","p","",""]])", kEmbedDim, "{}"),
       "symbol \"line\" must be an unsigned 32-bit number"},
      {"symbols length past the end", hugeSymbols, "plim index file is truncated"},
      {"float count past the end", hugeFloats, "plim index file is truncated"},
      {"projects length past the end", hugeProjects, "plim index file is truncated"},
      {"cut inside the floats", good.substr(0, good.size() - 20), "plim index file is truncated"},
  };
  for (const auto& c : cases) {
    auto read = readBytes(c.bytes);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
  EXPECT_FALSE(plimReadIndexFile(home_.path() / "missing.bin").ok());
}

TEST_F(IndexFileTest, CreatesItsFolderAndReplacesAtomically) {
  auto path = home_.path() / ".local/share/Vexa/code_index.bin";
  EXPECT_TRUE(plimWriteIndexFile(indexOf({symbol("first")}), path).ok());
  EXPECT_TRUE(plimWriteIndexFile(indexOf({symbol("second")}), path).ok());
  auto read = plimReadIndexFile(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->symbols[0].name, "second");
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".local/share/Vexa/code_index.bin.tmp"));
}

// A bounded, deterministic mutation loop over valid files: whatever the
// damage, the reader answers an error or a consistent index, and never
// allocates more than the file holds.
TEST_F(IndexFileTest, SurvivesMutatedFiles) {
  std::vector<std::string> seeds = {
      bytesOf(indexOf({symbol("load_config"), symbol("save", "other")})),
      handMade(R"([["n","nat","f",2,"p","d","b"]])", kEmbedDim, R"({"p":"/x"})"),
      handMade("[]", 3, std::nullopt),
  };
  // A fixed seed makes a failing round come up again on the next run.
  std::mt19937_64 random(20261213);
  // An in-memory file keeps the loop off the disk.
  int fd = ::memfd_create("plim-fuzz", 0);
  ASSERT_GE(fd, 0);
  auto path = "/proc/self/fd/" + std::to_string(fd);
  for (int iteration = 0; iteration < 10000; ++iteration) {
    std::string bytes = seeds[iteration % seeds.size()];
    int edits = 1 + static_cast<int>(random() % 4);
    // A cut at position 0 empties the string, and taking a remainder by its size would then divide
    // by zero.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      size_t at = random() % bytes.size();
      switch (random() % 5) {
        case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
        case 1: bytes[at] = static_cast<char>(random()); break;
        case 2: bytes.resize(at); break;
        // Offsets 24, 8 and 16 are the symbols length, the fingerprint and the version; a field
        // that edits have cut off is left alone.
        case 3: {
          // Length fields are where allocation faults live.
          size_t field = std::vector<size_t>{24, 8, 16}[random() % 3];
          if (field + 8 <= bytes.size()) {
            // Shifting by 0 to 63 bits gives numbers of every magnitude, from ones that nearly fit
            // the file to absurd ones.
            uint64_t value = random() >> (random() % 64);
            std::memcpy(bytes.data() + field, &value, 8);
          }
          break;
        }
        // Repeats up to 15 bytes from elsewhere in the string, which shifts every field behind
        // them.
        case 4: bytes.insert(at, bytes.substr(random() % bytes.size(), random() % 16)); break;
      }
    }
    // Emptied first, so no bytes of a longer earlier round remain. The index read in that round is
    // already destroyed, so no mapping of the file is cut short.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    auto read = plimReadIndexFile(path);
    if (read.ok() && !read->symbols.empty()) {
      ASSERT_EQ(read->floatCount(), read->symbols.size() * kEmbedDim);
    }
  }
  ::close(fd);
}

}  // namespace
}  // namespace plim
