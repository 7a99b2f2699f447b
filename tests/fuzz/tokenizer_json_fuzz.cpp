// libFuzzer entry over the tokenizer.json reader: any bytes as the file, read
// as a model folder is read at start, through the compact form kept beside it;
// a tokenizer it accepts encodes a few texts.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/file_util.h"
#include "plim/tokenizer.h"

namespace {

volatile uint32_t gSink;

const std::filesystem::path& folder() {
  static const std::filesystem::path made = *vexa::base::makeTempDir("tokenizer-fuzz-");
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto tokenizer = plim::Tokenizer::fromJson(text);
  if (!tokenizer) {
    gSink = static_cast<uint32_t>(tokenizer.error().size());
    return 0;
  }
  // Accepted files are read again as the embedder reads them: the compact
  // form is made, then read back.
  const std::string path = (folder() / "tokenizer.json").string();
  const std::string cache = path + ".cache";
  if (!vexa::base::writeFileAtomically(path, text, 0600)) return 0;
  std::filesystem::remove(cache);
  for (int pass = 0; pass < 2; ++pass) {
    auto cached = plim::Tokenizer::fromFile(path, cache);
    if (!cached) __builtin_trap();  // the JSON alone was accepted
    (*cached)->setTruncation(64);
    for (const char* sample : {"", "hello world", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 b  c\n\td", "<s>x</s>"}) {
      auto encoding = (*cached)->encode(sample);
      if (encoding) gSink = gSink + static_cast<uint32_t>(encoding->ids.size());
    }
  }
  return 0;
}
