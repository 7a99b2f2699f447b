/*
 * Reads frames of codes from a text file, runs them through the codec decoder and writes the
 * samples as a float WAV. Without a window one call takes all the frames; with one, the frames are
 * pushed into a stream state and decoded in stretches. Both ways fill the same sample buffer, and
 * the output is written only once decoding has succeeded, so a decoder error creates no file.
 */
#include "quarn-tts/cli/decode_command.h"

#include <charconv>
#include <sstream>

#include "base/file_util.h"
#include "quarn-tts/cli/float_wav.h"
#include "quarn-tts/vocoder/codec_model.h"
#include "quarn-tts/vocoder/decode.h"

namespace qtts {
namespace {

constexpr uint32_t kLeftContext = 16;

// On a word that is not a whole uint32_t, puts that word in bad and returns no frames. The caller
// has to test bad and not the result, since an empty file gives no frames either. Neither the
// number of codes in a frame nor their range is checked here.
std::vector<std::vector<uint32_t>> parseFrames(const std::string& text, std::string& bad) {
  std::vector<std::vector<uint32_t>> frames;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream codes(line);
    std::vector<uint32_t> frame;
    for (std::string word; codes >> word;) {
      uint32_t code = 0;
      auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), code);
      // The end check refuses a word such as "12a", where parsing stops after 12.
      if (ec != std::errc() || end != word.data() + word.size()) {
        bad = word;
        return {};
      }
      frame.push_back(code);
    }
    // Blank lines are dropped here, so they never become frames without codes.
    if (!frame.empty()) frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace

int decodeCommand(const std::string& codecFile, const std::string& framesFile, const std::string& outFile,
                  std::optional<uint32_t> window, std::ostream& err) {
  auto text = vexa::base::readFile(framesFile);
  if (!text) {
    err << "cannot read " << framesFile << '\n';
    return 1;
  }
  std::string bad;
  const auto frames = parseFrames(*text, bad);
  if (!bad.empty()) {
    err << "not a code: " << bad << '\n';
    return 1;
  }
  auto context = ComputeContext::create();
  if (!context) {
    err << "metal error: " << context.error().text() << '\n';
    return 1;
  }
  auto codec = qttsLoadCodecFile(**context, codecFile);
  if (!codec) {
    err << codec.error().text() << '\n';
    return 1;
  }
  std::vector<float> samples;
  if (!window) {
    auto decoded = qttsDecodeAudio(frames, codec->codebooks, codec->gpu, codec->config, **context);
    if (!decoded) {
      err << decoded.error().text() << '\n';
      return 1;
    }
    samples = std::move(*decoded);
  } else {
    auto state = qttsCreateStreamState(codec->config, **context);
    if (!state) {
      err << state.error().text() << '\n';
      return 1;
    }
    uint32_t emitted = 0;
    // Decodes the frames from emitted up to end and appends their samples. emitted moves on only
    // after a success, so each window starts where the last one ended and the output has no gap or
    // repeat.
    auto decodeUpTo = [&](uint32_t end) -> bool {
      auto part = qttsDecodeWindow(*state, emitted, end, kLeftContext, codec->gpu, codec->config, **context);
      if (!part) {
        err << part.error().text() << '\n';
        return false;
      }
      samples.insert(samples.end(), part->begin(), part->end());
      emitted = end;
      return true;
    };
    for (const auto& frame : frames) {
      if (auto failed = qttsStreamPushFrame(*state, frame, codec->codebooks, codec->gpu, codec->config, **context)) {
        err << failed->text() << '\n';
        return 1;
      }
      // If each push moves position on by one, a window of 3 over 7 frames decodes 0 to 3 and 3 to
      // 6 here, and leaves the last frame to the flush after the loop.
      if (state->position - emitted >= *window && !decodeUpTo(state->position)) return 1;
    }
    // Skipped when the last window ended on the last frame or there were no frames, so an empty
    // range is never decoded.
    if (state->position > emitted && !decodeUpTo(state->position)) return 1;
  }
  if (!vexa::base::writeFileAtomically(outFile, cliFloatWav(samples, codec->config.sampleRate)).ok()) {
    err << "cannot write " << outFile << '\n';
    return 1;
  }
  return 0;
}

}  // namespace qtts
