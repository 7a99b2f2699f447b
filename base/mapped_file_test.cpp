/*
 * Opens a file with contents, an empty one and a missing one, and checks the bytes, the size and
 * the error text.
 */
#include "base/mapped_file.h"

#include <gtest/gtest.h>

#include "base/file_util.h"

namespace vexa::base {
namespace {

TEST(MappedFileTest, ReadsWholeFilesInPlaceAndNamesWhatFails) {
  auto dir = makeTempDir("vexa-mapped-");
  ASSERT_TRUE(dir);
  // The explicit length keeps the zero byte in the middle, which would otherwise end the string
  // after "abc".
  std::string bytes("abc\0def", 7);
  ASSERT_TRUE(writeFileAtomically(*dir / "data.bin", bytes));
  ASSERT_TRUE(writeFileAtomically(*dir / "empty.bin", ""));

  auto data = MappedFile::open(*dir / "data.bin");
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ((*data)->bytes(), bytes);

  auto empty = MappedFile::open(*dir / "empty.bin");
  ASSERT_TRUE(empty) << empty.error();
  // An empty file is never mapped, so this takes the copying path.
  EXPECT_EQ((*empty)->size(), 0u);

  auto missing = MappedFile::open(*dir / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot open " + (*dir / "missing.bin").string()), std::string::npos);
  std::filesystem::remove_all(*dir);
}

}  // namespace
}  // namespace vexa::base
