/*
 * Runs the config reader over a table of files, each written with its own text and mode, and
 * compares the token and port that come back. The rows cover absent, malformed, partly valid and
 * too widely writable files.
 */
#include "bridge/bridge_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file_util.h"
#include "base/test_support.h"

namespace vexa::bridge {
namespace {

struct ConfigCase {
  const char* name;
  const char* text;  // nullptr: no file
  mode_t mode;
  std::string token;
  int port;
};

TEST(BridgeConfig, ReadsTokenAndPortAndFallsBackSilently) {
  // Valid rows use port 20001 and a fallback shows as 19820, so the result tells whether the
  // file's port was used.
  const ConfigCase cases[] = {
      {"no file", nullptr, 0600, "", 19820},
      {"token and port", R"({"token":"abc","port":20001,"tts_provider":"openai"})", 0600, "abc", 20001},
      {"not json", "token=abc", 0600, "", 19820},
      {"top level not an object", R"(["abc"])", 0600, "", 19820},
      {"port as text", R"({"token":"abc","port":"20001"})", 0600, "abc", 19820},
      {"port with a fraction", R"({"token":"abc","port":20001.5})", 0600, "abc", 19820},
      {"port out of range", R"({"token":"abc","port":70000})", 0600, "abc", 19820},
      {"token not text", R"({"token":42,"port":20001})", 0600, "", 20001},
      {"writable by the group", R"({"token":"abc","port":20001})", 0620, "", 19820},
      {"writable by anyone", R"({"token":"abc","port":20001})", 0666, "", 19820},
  };
  for (const auto& c : cases) {
    // A fresh home for each row, so that the row without a file cannot find one left by another.
    testing::ScopedTempHome home;
    auto file = home.path() / "config.json";
    if (c.text) {
      // The mode is set once more after writing because a umask can narrow it at creation: 022
      // turns 0666 into 0644, which the reader would accept.
      ASSERT_TRUE(base::writeFileAtomically(file, c.text, c.mode));
      ::chmod(file.c_str(), c.mode);
    }
    BridgeConfig config = readBridgeConfig(file);
    EXPECT_EQ(config.token, c.token) << c.name;
    EXPECT_EQ(config.port, c.port) << c.name;
  }
}

}  // namespace
}  // namespace vexa::bridge
