/*
 * Answers the forward-pass callbacks from one shared state object: tests set results and sizes
 * there, and run leaves its last inputs there for them to read. A successful init has to come
 * before run, which otherwise returns 1.
 */
#include "plim/fake_forward_pass.h"

#include <cmath>

#include "plim/plim.h"

namespace plim::testing {
namespace {

int32_t init(const char* dir) {
  auto& fake = fakeForwardPass();
  if (!dir) return 1;
  // Counted before the configured result is looked at, so failed attempts count too; a null dir
  // does not.
  ++fake.initCalls;
  if (fake.initResult != 0) return fake.initResult;
  fake.loaded = true;
  return 0;
}

int32_t dim() { return fakeForwardPass().dim; }
int32_t seqLen() { return fakeForwardPass().seqLen; }
int32_t isReady() { return fakeForwardPass().loaded ? 1 : 0; }

// Each output is a fixed function of the real tokens and their positions, not
// normalised, so tests can tell texts apart and see any rescaling.
int32_t run(const int32_t* ids, int32_t ids_len, const int32_t* mask, int32_t mask_len, float* out,
            int32_t out_len) {
  auto& fake = fakeForwardPass();
  if (!fake.loaded) return 1;
  if (!ids || !mask || !out) return 2;
  // Fixed sizes, whatever dim and seqLen are set to report.
  if (ids_len != 512 || mask_len != 512 || out_len != 768) return 3;
  if (fake.runResult != 0) return fake.runResult;
  // Refused runs return above, leaving the previous inputs here.
  fake.lastIds.assign(ids, ids + ids_len);
  fake.lastMask.assign(mask, mask + mask_len);
  for (int j = 0; j < out_len; ++j) {
    float sum = 0.5f;
    for (int i = 0; i < ids_len; ++i)
      if (mask[i]) sum += std::sin(0.37f * static_cast<float>(ids[i] + 1) * static_cast<float>(j + 1) + 0.11f * i);
    out[j] = sum;
  }
  return 0;
}

constexpr vexa_forward_pass kFake{init, dim, seqLen, isReady, run, nullptr, nullptr};

}  // namespace

FakeForwardPass& fakeForwardPass() {
  static FakeForwardPass state;
  return state;
}

void registerFakeForwardPass() { vexa_embed_register_forward_pass(&kFake); }

}  // namespace plim::testing
