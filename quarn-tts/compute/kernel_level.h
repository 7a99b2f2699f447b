#pragma once
// The instruction sets the kernels use: the best this processor has, unless
// lowered (tests and `qtts-cli kernels` run each level the machine offers
// against the scalar references).
namespace qtts::kernels {

enum class Level { scalar, avx2, avx512 };

Level bestLevel();
// Clamped to what the processor has.
void setLevel(Level wanted);
Level currentLevel();
const char* levelName(Level level);

}  // namespace qtts::kernels
