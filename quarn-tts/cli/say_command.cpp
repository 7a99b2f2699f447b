/*
 * Lists the built-in voices, and speaks a text into a WAV file, through the engine's C functions.
 * For speech an engine is created, used and freed before any result is printed, so the later
 * returns have nothing to release. Both modes gather their samples in one Streamed value, from
 * which the chunk lines and the file are made.
 */
#include "quarn-tts/cli/say_command.h"

#include <string>
#include <vector>

#include "base/file_util.h"
#include "quarn-tts/cli/float_wav.h"
#include "quarn-tts/qtts.h"

namespace qtts {
namespace {

// chunks keeps the sample count of each callback in order. A whole-buffer synthesis leaves it
// empty, so no chunk lines are printed.
struct Streamed {
  std::vector<float> samples;
  std::vector<size_t> chunks;
};

// userData must point to a Streamed that lives until the streaming call returns. The samples are
// copied, so the buffer is not needed after the callback.
void onChunk(const float* samples, size_t count, void* userData) {
  auto* streamed = static_cast<Streamed*>(userData);
  streamed->samples.insert(streamed->samples.end(), samples, samples + count);
  streamed->chunks.push_back(count);
}

}  // namespace

int voicesCommand(std::ostream& out) {
  const int32_t count = qtts_voice_count();
  for (int32_t i = 0; i < count; ++i) {
    QttsVoiceInfo v{};
    if (qtts_voice_get(static_cast<uint32_t>(i), &v) != 0) return 1;
    out << i << '\t' << v.id << '\t' << v.name << '\t' << v.lang << '\t' << v.gender << '\t' << v.seed << '\n';
  }
  return 0;
}

int sayCommand(const std::string& modelDir, const std::string& language, uint64_t seed, const std::string& text,
               const std::string& outFile, std::optional<uint32_t> streamChunk, std::ostream& out, std::ostream& err) {
  QttsEngine* engine = qtts_engine_create(modelDir.c_str());
  if (!engine) {
    out << "no engine\n";
    return 1;
  }
  Streamed streamed;
  int32_t status = 0;
  int32_t rate = 0;
  if (streamChunk) {
    status = qtts_synthesize_streaming(engine, text.c_str(), language.c_str(), seed, *streamChunk, onChunk, &streamed);
    // Streaming reports no rate; a whole-buffer synthesis of the same text
    // reports the one its chunks are at.
    float* samples = nullptr;
    size_t count = 0;
    // Only the rate is wanted, so the samples are freed unused. A failure here does not change
    // status, which remains that of the streaming.
    if (status == QTTS_OK &&
        qtts_synthesize(engine, text.c_str(), language.c_str(), seed, &samples, &count, &rate) == QTTS_OK)
      qtts_free_audio(samples, count);
  } else {
    float* samples = nullptr;
    size_t count = 0;
    status = qtts_synthesize(engine, text.c_str(), language.c_str(), seed, &samples, &count, &rate);
    if (status == QTTS_OK) {
      // Copied before the buffer is given back, as samples must not be read after qtts_free_audio.
      streamed.samples.assign(samples, samples + count);
      qtts_free_audio(samples, count);
    }
  }
  qtts_engine_free(engine);
  // Printed for a failure too, together with the chunks that came before it; only after that does
  // a bad status end the command without a file.
  out << "status " << status << '\n';
  for (size_t chunk : streamed.chunks) out << "chunk " << chunk << '\n';
  if (status != QTTS_OK) return 1;
  // This also keeps a negative rate from turning into a huge one in the cast to uint32_t below.
  if (rate <= 0) {
    err << "no sample rate\n";
    return 1;
  }
  if (!vexa::base::writeFileAtomically(outFile, cliFloatWav(streamed.samples, static_cast<uint32_t>(rate))).ok()) {
    err << "cannot write " << outFile << '\n';
    return 1;
  }
  return 0;
}

}  // namespace qtts
