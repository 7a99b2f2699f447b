#include "compute/cpu_level.h"

#include <algorithm>
#include <atomic>

namespace vexa::compute {
namespace {

// The vectorised kernels read halves (f16c) and fuse their products (fma)
// at both wide levels.
Level detectLevel() {
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  if (avx2 && __builtin_cpu_supports("avx512f")) return Level::avx512;
  if (avx2) return Level::avx2;
  return Level::scalar;
}

const Level kBest = detectLevel();
std::atomic<Level> level{kBest};

}  // namespace

Level bestLevel() { return kBest; }

void setLevel(Level wanted) { level = std::min(wanted, kBest); }

Level currentLevel() { return level.load(std::memory_order_relaxed); }

const char* levelName(Level value) {
  constexpr const char* kNames[] = {"scalar", "avx2", "avx512"};
  return kNames[static_cast<int>(value)];
}

}  // namespace vexa::compute
