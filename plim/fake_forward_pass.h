#pragma once
// For tests of the embedder: a deterministic stand-in for the application's
// forward pass, registered as the application registers the real one.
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

// The stand-in's settings; they apply to later calls.
FakeForwardPass& fakeForwardPass();

void registerFakeForwardPass();

}  // namespace plim::testing
