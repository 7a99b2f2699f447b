#pragma once
// The instruction sets every engine's kernels use, chosen once for the
// process: the best this processor has, unless lowered (tests and
// `qtts-cli kernels` run each level the machine offers against the scalar
// references).
namespace vexa::compute {

enum class Level { scalar, avx2, avx512 };

Level bestLevel();
// Clamped to what the processor has.
void setLevel(Level wanted);
Level currentLevel();
const char* levelName(Level level);

}  // namespace vexa::compute
