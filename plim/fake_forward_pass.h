#pragma once
// For tests of the library: a deterministic stand-in for the application's
// forward pass behind the vexa_coreml_embed_* callbacks. Linked into the
// library's test program, where it takes the place of the real one.
#include <cstdint>
#include <vector>

namespace plim::testing {

struct FakeForwardPass {
  int32_t initResult = 0;
  int32_t dim = 768;
  int32_t seqLen = 512;
  int32_t runResult = 0;
  bool loaded = false;
  int initCalls = 0;
  std::vector<int32_t> lastIds;
  std::vector<int32_t> lastMask;
};

// Resets the stand-in; the returned settings apply to later calls.
FakeForwardPass& fakeForwardPass();

}  // namespace plim::testing
