/*
 * Runs qtts-cli inspect on the model files and holds its listing against two other accounts of
 * them, the manifest and the output of a Node script. The printed text is parsed back into JSON so
 * that they can be compared in one form. A second test covers a file the reader refuses and a call
 * without a file.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/process.h"
#include "base/test_paths.h"
#include "quarn-tts/gguf/gguf_test_support.h"

namespace qtts {
namespace {

using testing::kModelFiles;
using testing::modelsDir;

const std::string kCli = vexa::testing::binDir() + "/qtts-cli";

// Metadata is keyed by name, so the order of its lines does not matter in a comparison; tensors
// are an array, so theirs does.
struct Listing {
  // Starts as an empty object, not null, so that a file without metadata would still equal {}.
  nlohmann::json metadata = nlohmann::json::object();
  nlohmann::json tensors = nlohmann::json::array();
};

// "metadata KEY KIND VALUE" and "tensor NAME TYPE [D0, D1] offset N size N".
Listing parseInspect(const std::string& text) {
  Listing listing;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what, name, kind;
    words >> what >> name >> kind;
    // The header line starts with GGUF and matches neither branch, so it is passed over. Of a
    // metadata line only the kind is kept; its value is not compared.
    if (what == "metadata") {
      listing.metadata[name] = kind;
    } else if (what == "tensor") {
      std::string rest, word;
      // Takes the text up to the closing bracket, then what follows the opening one: " [4, 8"
      // leaves "4, 8", which is split at the comma. stoull skips the space before the 8.
      std::getline(words, rest, ']');
      nlohmann::json dims = nlohmann::json::array();
      std::istringstream extents(rest.substr(rest.find('[') + 1));
      for (std::string extent; std::getline(extents, extent, ',');) dims.push_back(std::stoull(extent));
      uint64_t offset = 0;
      // word takes up the label before the number. The size at the end of the line is not read.
      words >> word >> offset;
      listing.tensors.push_back({{"name", name}, {"type", kind}, {"dims", dims}, {"offset", offset}});
    }
  }
  return listing;
}

TEST(InspectCommandTest, ListsWhatTheGeneratorWroteAndTheNpmParserReads) {
  auto manifest = testing::modelManifest();
  for (const char* name : kModelFiles) {
    SCOPED_TRACE(name);
    auto path = (modelsDir() / name).string();
    auto inspect = vexa::base::runProcess({kCli, "inspect", path});
    ASSERT_TRUE(inspect.ok() && inspect->exitCode == 0) << (inspect.ok() ? inspect->err : inspect.error());
    vexa::base::ProcessOptions options;
    options.extraEnv["VEXA_NPM_CACHE"] = vexa::testing::npmCache();
    auto npm = vexa::base::runProcess({"node", vexa::testing::testDataDir() + "/gguf_index.mjs", path}, options);
    ASSERT_TRUE(npm.ok() && npm->exitCode == 0) << (npm.ok() ? npm->err : npm.error());
    auto theirs = nlohmann::json::parse(npm->out);

    Listing ours = parseInspect(inspect->out);
    EXPECT_EQ(ours.metadata, manifest[name]["metadata"]);
    // These offsets are places in the file, since inspect adds the start of the data before it
    // prints them.
    EXPECT_EQ(ours.tensors, manifest[name]["tensors"]);
    EXPECT_EQ(theirs["metadata"], manifest[name]["metadata"]);
    EXPECT_EQ(theirs["tensors"], manifest[name]["tensors"]);
  }
}

TEST(InspectCommandTest, ARefusedFilePrintsTheReaderError) {
  testing::TempFolder folder;
  auto path = folder.write("v1.gguf", testing::GgufBytes::header(0, 0, 1).bytes());
  auto refused = vexa::base::runProcess({kCli, "inspect", path.string()});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->exitCode, 1);
  EXPECT_EQ(refused->err, "unsupported GGUF version: 1\n");
  // The file is opened before the first line is printed, so a refused one leaves the output empty.
  EXPECT_EQ(refused->out, "");

  // Without FILE the argument count fits no subcommand, so main prints the usage and gives 2.
  auto usage = vexa::base::runProcess({kCli, "inspect"});
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(usage->exitCode, 2);
}

}  // namespace
}  // namespace qtts
