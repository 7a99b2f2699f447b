/*
 * Feeds readCentroids small hand-made .npy files and checks either the matrix or the exact error
 * text. One table holds both kinds of case, told apart by an empty error, and every case rewrites
 * the same file in a temporary directory. Payloads count upwards from 0, so a value read from the
 * wrong place is easy to see.
 */
#include "filter/centroids_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/test_support.h"
#include "filter/npy_test_support.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

const char* const kHeader = "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }";

// The first n floats 0, 1, 2, …
std::vector<float> counting(size_t n) {
  std::vector<float> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i);
  return values;
}

// Takes the payload in bytes, because that is what the reader compares: 24 bytes are the six
// floats 0 to 5, just enough for shape (2, 3).
std::string npy(int version, std::string_view header, size_t payloadBytes) {
  return testing::npyBytes(version, header, counting(payloadBytes / sizeof(float)));
}

TEST(CentroidsFileTest, ReadsTheShapeAndRowsOrSaysWhatIsWrong) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // "" when the file reads as 2 × 3 (or `rows` × 768)
    size_t rows = 2;
  };
  const std::string big(500, ' ');
  // The reader ignores 'descr', so shape (2, 3) always means 2 × 3 × 4 = 24 bytes; the 48 bytes of
  // 64-bit floats fail on size, not on type. In the one-dimensional case 3072 bytes are exactly
  // 768 floats, so only the number of dimensions can be at fault. "2L" and "3L" are both dropped,
  // hence 0D.
  const Case cases[] = {
      {"version 1 takes two length bytes", npy(1, kHeader, 24), ""},
      {"version 2 takes four", npy(2, kHeader, 24), ""},
      {"version 3 takes four", npy(3, kHeader, 24), ""},
      {"fortran order and big-endian floats read as row-major little-endian",
       npy(1, "{'descr': '>f4', 'fortran_order': True, 'shape': (2, 3), }", 24), ""},
      {"signs and spaces inside the tuple", npy(1, "{'shape': ( +2 ,3 ,), }", 24), ""},
      {"no rows", npy(1, "{'descr': '<f4', 'fortran_order': False, 'shape': (0, 768), }", 0), "", 0},
      {"one dimension", npy(1, "{'descr': '<f4', 'fortran_order': False, 'shape': (768,), }", 3072),
       "invalid centroids: expected 2D, got 1D"},
      {"three dimensions", npy(1, "{'shape': (1, 2, 3), }", 24), "invalid centroids: expected 2D, got 3D"},
      {"a trailing L keeps no number", npy(1, "{'shape': (2L, 3L), }", 24), "invalid centroids: expected 2D, got 0D"},
      {"64-bit floats", npy(1, "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }", 48),
       "invalid centroids: payload size mismatch"},
      {"a payload one float short", npy(1, kHeader, 20), "invalid centroids: payload size mismatch"},
      {"a shape whose size overflows", npy(1, "{'shape': (4611686018427387904, 8), }", 24),
       "invalid centroids: payload size mismatch"},
      {"negative dimensions", npy(1, "{'shape': (-2, -3), }", 24), "invalid centroids: negative dimension in shape"},
      {"no shape", npy(1, "{'descr': '<f4', 'fortran_order': False}", 24), "invalid centroids: no shape in header"},
      {"a header byte outside ASCII", npy(1, "{'shape': (2, 3), '\xC3\xA9': 1}", 24),
       "invalid centroids: bad header encoding"},
      {"another magic", "\x93NUMPZ" + npy(1, kHeader, 24).substr(6), "invalid centroids: not a .npy magic header"},
      {"under ten bytes", npy(1, "", 0).substr(0, 9), "invalid centroids: not a .npy magic header"},
      {"a header longer than the file", npy(1, kHeader, 24).substr(0, 10) + "{'shape'",
       "invalid centroids: header runs past the end of the file"},
      {"a version 2 file under 12 bytes", npy(2, "", 0).substr(0, 11),
       "invalid centroids: header runs past the end of the file"},
  };
  testing::ScopedTempHome dir;
  for (const Case& c : cases) {
    fs::path path = dir.path() / "centroids.npy";
    // trunc discards the previous case's bytes; any left over would change the payload size.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    auto centroids = readCentroids(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(centroids) << c.name;
      EXPECT_EQ(centroids.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(centroids) << c.name << ": " << centroids.error();
    EXPECT_EQ(centroids->rows, c.rows) << c.name;
    // Without rows there is no row(1) to read.
    if (c.rows == 0) continue;
    EXPECT_EQ(centroids->columns, 3u) << c.name;
    // Row 1 starts after three columns, at index 1 × 3, so it holds 3, 4, 5; column-major reading
    // would give 1, 3, 5.
    EXPECT_EQ(std::vector<float>(centroids->row(1), centroids->row(1) + 3), (std::vector<float>{3, 4, 5})) << c.name;
  }
  auto missing = readCentroids(dir.path() / "absent.npy");
  ASSERT_FALSE(missing);
  // A missing file is the reader's failure and must not be reported as a malformed one.
  EXPECT_EQ(missing.error().find("invalid centroids"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace vexa
