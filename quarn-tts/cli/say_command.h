#pragma once
// qtts-cli voices and say, through the engine's C interface alone.
//   voices: one line per built-in voice: index, id, name, language, gender
//     and seed, separated by tabs.
//   say MODEL_DIR LANG SEED TEXT OUT.wav [--stream N]: "no engine" and exit
//     1 when the engine cannot be made; else "status <n>" first and, when
//     streaming, a line "chunk <samples>" per chunk in the order they came;
//     the samples go to OUT.wav as 32-bit float mono at the engine's rate.
//     Exit 0 only for status 0.
#include <optional>
#include <ostream>
#include <string>

namespace qtts {

int voicesCommand(std::ostream& out);

int sayCommand(const std::string& modelDir, const std::string& language, uint64_t seed, const std::string& text,
               const std::string& outFile, std::optional<uint32_t> streamChunk, std::ostream& out, std::ostream& err);

}  // namespace qtts
