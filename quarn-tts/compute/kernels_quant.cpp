/*
 * Widens and multiplies weight rows held in four block formats, straight from their bytes. matvec
 * chooses by processor level: at scalar it hands over to matvecReference, which widens a block at
 * a time into a small buffer and adds in input order; above that it runs a dot product per type,
 * eight or sixteen floats wide. Scalar and vector code each spell out the block offsets, so a
 * layout change has to be made in the widener and in both vector versions together. The paths
 * group their additions differently, so their sums can differ in the last bits. A per-thread
 * buffer of input sums, used for Q4_K, is the one thing kept between calls.
 */
#include "quarn-tts/compute/kernels_quant.h"

#include <cstring>
#include <vector>

#include "compute/cpu_level.h"
#include "compute/simd.h"
#include "quarn-tts/gguf/gguf_convert.h"

namespace qtts::kernels {
namespace {

using vexa::compute::currentLevel;
using vexa::compute::horizontalSum;
using vexa::compute::horizontalSum512;
using vexa::compute::Level;
using vexa::compute::signedBytes8;
using vexa::compute::unsignedBytes8;

// Low byte first, whatever the alignment: bytes 0x00, 0x3C make 0x3C00, which is 1.0 in binary16.
float halfAt(const uint8_t* at) { return qttsHalfToFloat(static_cast<uint16_t>(at[0] | (at[1] << 8))); }

// The six-bit scale and minimum of sub-block j of a Q4_K block.
void scaleMinK4(int j, const uint8_t* q, uint8_t& scale, uint8_t& min) {
  // Sub-blocks 0–3 sit in the low six bits of bytes 0–3 (scales) and 4–7 (minimums). The mask is
  // needed because the top two bits of those bytes belong to sub-blocks 4–7.
  if (j < 4) {
    scale = q[j] & 63;
    min = q[j + 4] & 63;
  } else {
    // Sub-blocks 4–7 are split: four low bits in bytes 8–11, two high bits on top of bytes 0–7.
    // For j = 5 with q[9] = 0x3A, q[1] = 0xC5 and q[5] = 0x40, the scale is 10 + 3·16 = 58 and the
    // minimum 3 + 1·16 = 19.
    scale = static_cast<uint8_t>((q[j + 4] & 0xF) | ((q[j - 4] >> 6) << 4));
    min = static_cast<uint8_t>((q[j + 4] >> 4) | ((q[j] >> 6) << 4));
  }
}

void dequantQ4_0(const uint8_t* block, float* out) {
  const float d = halfAt(block);
  const uint8_t* qs = block + 2;
  for (int j = 0; j < 16; ++j) {
    // A nibble stores its value plus 8, giving −8 to 7 steps of d. Byte j carries values j and j +
    // 16, not neighbours: 0x2F with d = 0.5 gives 3.5 at j and −3 at j + 16.
    out[j] = static_cast<float>((qs[j] & 0xF) - 8) * d;
    out[j + 16] = static_cast<float>((qs[j] >> 4) - 8) * d;
  }
}

void dequantQ8_0(const uint8_t* block, float* out) {
  const float d = halfAt(block);
  // The cast to int8_t carries the sign: byte 0xFF must count as −1, not 255.
  for (int j = 0; j < 32; ++j) out[j] = static_cast<float>(static_cast<int8_t>(block[2 + j])) * d;
}

// d, dmin, twelve bytes of packed scales and minimums, 128 bytes of nibbles.
void dequantQ4_K(const uint8_t* block, float* out) {
  const float d = halfAt(block), dmin = halfAt(block + 2);
  const uint8_t* scales = block + 4;
  const uint8_t* q = block + 16;
  // Each round takes two sub-blocks from the same 32 bytes: the low nibbles are sub-block 2j, the
  // high ones 2j + 1. For j = 1, bytes 32–63 of the nibbles fill values 64–95 and then 96–127.
  for (int j = 0; j < 4; ++j) {
    uint8_t sc, m;
    scaleMinK4(2 * j, scales, sc, m);
    const float d1 = d * sc, m1 = dmin * m;
    scaleMinK4(2 * j + 1, scales, sc, m);
    const float d2 = d * sc, m2 = dmin * m;
    // Nibbles are unsigned here; negative values come from the minimum, which is stored positive
    // and subtracted.
    for (int l = 0; l < 32; ++l) out[64 * j + l] = d1 * static_cast<float>(q[l] & 0xF) - m1;
    for (int l = 0; l < 32; ++l) out[64 * j + 32 + l] = d2 * static_cast<float>(q[l] >> 4) - m2;
    q += 32;
  }
}

// 128 bytes of low nibbles, 64 of high bit pairs, sixteen signed scales, d.
void dequantQ6_K(const uint8_t* block, float* out) {
  const uint8_t* ql = block;
  const uint8_t* qh = block + 128;
  const int8_t* sc = reinterpret_cast<const int8_t*>(block + 192);
  const float d = halfAt(block + 208);
  // A half is 128 values: 64 low bytes, 32 high bytes and 8 scales. The pointers step by those
  // amounts at the end of each round, while d serves both halves.
  for (int half = 0; half < 2; ++half) {
    for (int l = 0; l < 32; ++l) {
      const int is = l / 16;
      // Four low bits and two high bits make 0–63, and taking off 32 gives −32 to 31. With ql[l] =
      // 0x5C and qh[l] = 0x02, q1 = (12 + 2·16) − 32 = 12. One high byte serves four values that
      // lie 32 apart in the output.
      const int q1 = ((ql[l] & 0xF) | (((qh[l] >> 0) & 3) << 4)) - 32;
      const int q2 = ((ql[l + 32] & 0xF) | (((qh[l] >> 2) & 3) << 4)) - 32;
      const int q3 = ((ql[l] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32;
      const int q4 = ((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32;
      // A scale covers sixteen consecutive outputs, so each run of 32 uses two: outputs 32–47 take
      // sc[2], outputs 48–63 take sc[3].
      out[l] = d * sc[is] * static_cast<float>(q1);
      out[l + 32] = d * sc[is + 2] * static_cast<float>(q2);
      out[l + 64] = d * sc[is + 4] * static_cast<float>(q3);
      out[l + 96] = d * sc[is + 6] * static_cast<float>(q4);
    }
    out += 128;
    ql += 64;
    qh += 32;
    sc += 8;
  }
}

// The vector versions widen scales with the processor's own instruction.
__attribute__((target("f16c"))) inline float fastHalf(const uint8_t* at) {
  // Must join the bytes in the same order as halfAt, or the vector and scalar paths would read
  // different scales from one block.
  return _cvtsh_ss(static_cast<unsigned short>(at[0] | (at[1] << 8)));
}

__attribute__((target("avx2,fma,f16c"))) float dotQ8_0(const float* x, const uint8_t* row, uint32_t k) {
  __m256 acc = _mm256_setzero_ps();
  // A block is a two-byte scale and 32 signed bytes, hence the step of 34. Inputs past the last
  // whole block would be left out of the sum, so k has to be a multiple of 32.
  for (uint32_t b = 0; b < k / 32; ++b, row += 34, x += 32) {
    const int8_t* q = reinterpret_cast<const int8_t*>(row + 2);
    __m256 sum = _mm256_mul_ps(signedBytes8(q), _mm256_loadu_ps(x));
    sum = _mm256_fmadd_ps(signedBytes8(q + 8), _mm256_loadu_ps(x + 8), sum);
    sum = _mm256_fmadd_ps(signedBytes8(q + 16), _mm256_loadu_ps(x + 16), sum);
    sum = _mm256_fmadd_ps(signedBytes8(q + 24), _mm256_loadu_ps(x + 24), sum);
    // The block scale is applied once to the eight partial sums instead of to each of the 32
    // products.
    acc = _mm256_fmadd_ps(sum, _mm256_set1_ps(fastHalf(row)), acc);
  }
  return horizontalSum(acc);
}

// Sixteen lanes: a block is two vectors of sixteen signed bytes.
__attribute__((target("avx512f,avx2,fma,f16c"))) float dotQ8_0Avx512(const float* x, const uint8_t* row, uint32_t k) {
  __m512 acc = _mm512_setzero_ps();
  for (uint32_t b = 0; b < k / 32; ++b, row += 34, x += 32) {
    const __m128i* q = reinterpret_cast<const __m128i*>(row + 2);
    __m512 low = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(q)));
    __m512 high = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(q + 1)));
    // Values 0–15 and 16–31 are added lane by lane before the one multiplication by the block's
    // scale.
    __m512 sum = _mm512_fmadd_ps(high, _mm512_loadu_ps(x + 16), _mm512_mul_ps(low, _mm512_loadu_ps(x)));
    acc = _mm512_fmadd_ps(sum, _mm512_set1_ps(fastHalf(row)), acc);
  }
  return horizontalSum512(acc);
}

__attribute__((target("avx2,fma,f16c"))) float dotQ4_0(const float* x, const uint8_t* row, uint32_t k) {
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m256 eight = _mm256_set1_ps(8.0f);
  __m256 acc = _mm256_setzero_ps();
  for (uint32_t b = 0; b < k / 32; ++b, row += 18, x += 32) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2));
    // There is no shift on single bytes, so 16-bit lanes are shifted and the bits that slid in
    // from the neighbouring byte are masked off: 0xA53C becomes 0x0A53, then 0x0A03, the high
    // nibbles A and 3.
    __m128i lo = _mm_and_si128(bytes, low), hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), low);
    __m256 sum = _mm256_mul_ps(_mm256_sub_ps(unsignedBytes8(lo), eight), _mm256_loadu_ps(x));
    // The byte shift brings nibbles 8–15 down to the low half, where the widening to eight floats
    // takes its input.
    sum = _mm256_fmadd_ps(_mm256_sub_ps(unsignedBytes8(_mm_srli_si128(lo, 8)), eight), _mm256_loadu_ps(x + 8), sum);
    sum = _mm256_fmadd_ps(_mm256_sub_ps(unsignedBytes8(hi), eight), _mm256_loadu_ps(x + 16), sum);
    sum = _mm256_fmadd_ps(_mm256_sub_ps(unsignedBytes8(_mm_srli_si128(hi, 8)), eight), _mm256_loadu_ps(x + 24), sum);
    acc = _mm256_fmadd_ps(sum, _mm256_set1_ps(fastHalf(row)), acc);
  }
  return horizontalSum(acc);
}

// A Q4_K block's eight scales times d and eight minimums times dmin, all
// unpacked at once from their twelve bytes.
struct K4Scales {
  // Kept as an array because the dot products broadcast one scale at a time, whereas the minimums
  // are multiplied as a whole vector by eight input sums. The aligned store in unpackK4 relies on
  // the 32-byte alignment.
  alignas(32) float scale[8];
  __m256 minimum;
};
__attribute__((target("avx2,fma,f16c"))) inline K4Scales unpackK4(const uint8_t* row) {
  uint32_t packed[4];
  // Only twelve bytes are packed data; the fourth word is filled in below. Copying also avoids a
  // misaligned 32-bit read from the row.
  std::memcpy(packed, row + 4, 12);
  constexpr uint32_t kSix = 0x3f3f3f3f, kLow = 0x0f0f0f0f, kTwo = 0x03030303;
  // The order of these steps matters, because the words are rewritten in place. packed[3] needs
  // the original words 1 and 2, the low minimums are saved before word 1 is replaced, and word 0
  // loses its top bits only after they have gone into word 1. In the end words 0–1 hold the eight
  // scales and words 2–3 the eight minimums, a byte each, as scaleMinK4 would give them.
  packed[3] = ((packed[2] >> 4) & kLow) | (((packed[1] >> 6) & kTwo) << 4);
  const uint32_t minimumsLow = packed[1] & kSix;
  packed[1] = (packed[2] & kLow) | (((packed[0] >> 6) & kTwo) << 4);
  packed[2] = minimumsLow;
  packed[0] &= kSix;
  K4Scales out;
  const __m256 scales = unsignedBytes8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(packed)));
  _mm256_store_ps(out.scale, _mm256_mul_ps(scales, _mm256_set1_ps(fastHalf(row))));
  out.minimum = _mm256_mul_ps(unsignedBytes8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(packed + 2))),
                              _mm256_set1_ps(fastHalf(row + 2)));
  return out;
}

// Per sub-block of 32: d·scale·Σ q·x − dmin·min·Σ x, the sums of x made
// once per call (xsums, one per 32 inputs) and the minimums summed apart.
__attribute__((target("avx2,fma,f16c"))) float dotQ4_K(const float* x, const float* xsums, const uint8_t* row,
                                                       uint32_t k) {
  const __m128i low = _mm_set1_epi8(0x0F);
  __m256 acc = _mm256_setzero_ps(), minimums = _mm256_setzero_ps();
  for (uint32_t b = 0; b < k / 256; ++b, row += 144) {
    const K4Scales scales = unpackK4(row);
    // Block b covers eight sub-blocks, so its input sums start at 8b: the second block of a row
    // reads xsums 8–15.
    minimums = _mm256_fmadd_ps(scales.minimum, _mm256_loadu_ps(xsums + 8 * b), minimums);
    const uint8_t* q = row + 16;
    for (int j = 0; j < 4; ++j, q += 32, x += 64) {
      __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
      // Ordered so that entries 2s and 2s + 1 are the 32 nibbles of sub-block 2j + s: both low
      // halves first, then both high halves.
      __m128i nibbles[4] = {_mm_and_si128(b0, low), _mm_and_si128(b1, low), _mm_and_si128(_mm_srli_epi16(b0, 4), low),
                            _mm_and_si128(_mm_srli_epi16(b1, 4), low)};
      for (int s = 0; s < 2; ++s) {
        const float* xs = x + 32 * s;
        __m256 x0 = _mm256_loadu_ps(xs), x1 = _mm256_loadu_ps(xs + 8), x2 = _mm256_loadu_ps(xs + 16),
               x3 = _mm256_loadu_ps(xs + 24);
        __m256 dot = _mm256_mul_ps(unsignedBytes8(nibbles[2 * s]), x0);
        dot = _mm256_fmadd_ps(unsignedBytes8(_mm_srli_si128(nibbles[2 * s], 8)), x1, dot);
        dot = _mm256_fmadd_ps(unsignedBytes8(nibbles[2 * s + 1]), x2, dot);
        dot = _mm256_fmadd_ps(unsignedBytes8(_mm_srli_si128(nibbles[2 * s + 1], 8)), x3, dot);
        // Sub-block and inputs have to stay in step: for j = 2, s = 1 this is scale 5, and x has
        // moved on by 128, so xs covers inputs 160–191 of the block.
        acc = _mm256_fmadd_ps(dot, _mm256_broadcast_ss(&scales.scale[2 * j + s]), acc);
      }
    }
  }
  return horizontalSum(_mm256_sub_ps(acc, minimums));
}

// The same sixteen lanes wide: a sub-block's 32 nibbles are two vectors.
__attribute__((target("avx512f,avx2,fma,f16c"))) float dotQ4_KAvx512(const float* x, const float* xsums,
                                                                     const uint8_t* row, uint32_t k) {
  const __m128i low = _mm_set1_epi8(0x0F);
  __m512 acc = _mm512_setzero_ps();
  __m256 minimums = _mm256_setzero_ps();
  for (uint32_t b = 0; b < k / 256; ++b, row += 144) {
    const K4Scales scales = unpackK4(row);
    minimums = _mm256_fmadd_ps(scales.minimum, _mm256_loadu_ps(xsums + 8 * b), minimums);
    const uint8_t* q = row + 16;
    for (int j = 0; j < 4; ++j, q += 32, x += 64) {
      __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
      __m128i nibbles[4] = {_mm_and_si128(b0, low), _mm_and_si128(b1, low), _mm_and_si128(_mm_srli_epi16(b0, 4), low),
                            _mm_and_si128(_mm_srli_epi16(b1, 4), low)};
      for (int s = 0; s < 2; ++s) {
        const float* xs = x + 32 * s;
        __m512 first = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(nibbles[2 * s]));
        __m512 second = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(nibbles[2 * s + 1]));
        __m512 dot = _mm512_fmadd_ps(second, _mm512_loadu_ps(xs + 16), _mm512_mul_ps(first, _mm512_loadu_ps(xs)));
        acc = _mm512_fmadd_ps(dot, _mm512_set1_ps(scales.scale[2 * j + s]), acc);
      }
    }
  }
  // The two accumulators differ in width, eight minimums against sixteen lanes, so each is reduced
  // by itself before the subtraction.
  return horizontalSum512(acc) - horizontalSum(minimums);
}

// The 32 six-bit values of group g (0–3) of one half block as signed
// bytes: value l + 32g takes the low (g < 2) or high nibble of low byte
// l + 32(g mod 2) and bits 2g, 2g + 1 of high byte l, less 32. Shifts of
// 16-bit lanes are masked back to each byte.
__attribute__((target("avx2,fma"))) inline __m256i q6Group(const uint8_t* ql, const uint8_t* qh, int g) {
  const __m256i nibble = _mm256_set1_epi8(0x0F), pair = _mm256_set1_epi8(0x03);
  __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32 * (g & 1)));
  lo = _mm256_and_si256(g < 2 ? lo : _mm256_srli_epi16(lo, 4), nibble);
  __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qh));
  hi = _mm256_and_si256(_mm256_srl_epi16(hi, _mm_cvtsi32_si128(2 * g)), pair);
  // This shift needs no mask: each byte is at most 3 and becomes at most 48, so nothing crosses
  // into the next byte. The result, 0–63 less 32, fits a signed byte.
  return _mm256_sub_epi8(_mm256_or_si256(lo, _mm256_slli_epi16(hi, 4)), _mm256_set1_epi8(32));
}

__attribute__((target("avx2,fma,f16c"))) inline __m256 signedBytesAt(__m128i bytes) {
  // Only the low eight bytes are widened; callers shift the register by eight bytes to reach the
  // rest.
  return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
}

// Each sixteen values share a scale.
__attribute__((target("avx2,fma,f16c"))) float dotQ6_K(const float* x, const uint8_t* row, uint32_t k) {
  __m256 acc = _mm256_setzero_ps();
  for (uint32_t b = 0; b < k / 256; ++b, row += 210) {
    // Unlike the other formats, the scale comes last, in bytes 208–209 of the 210-byte block.
    const float d = fastHalf(row + 208);
    const int8_t* sc = reinterpret_cast<const int8_t*>(row + 192);
    for (int half = 0; half < 2; ++half, x += 128) {
      const uint8_t* ql = row + 64 * half;
      const uint8_t* qh = row + 128 + 32 * half;
      for (int g = 0; g < 4; ++g) {
        const __m256i q = q6Group(ql, qh, g);
        const __m128i first = _mm256_castsi256_si128(q), second = _mm256_extracti128_si256(q, 1);
        const float* xs = x + 32 * g;
        __m256 dot = _mm256_mul_ps(signedBytesAt(first), _mm256_loadu_ps(xs));
        dot = _mm256_fmadd_ps(signedBytesAt(_mm_srli_si128(first, 8)), _mm256_loadu_ps(xs + 8), dot);
        // The scale index follows the scalar widener: half 1 and g = 2 give scales 12 and 13, for
        // values 192–207 and 208–223 of the block.
        acc = _mm256_fmadd_ps(dot, _mm256_set1_ps(d * sc[8 * half + 2 * g]), acc);
        dot = _mm256_mul_ps(signedBytesAt(second), _mm256_loadu_ps(xs + 16));
        dot = _mm256_fmadd_ps(signedBytesAt(_mm_srli_si128(second, 8)), _mm256_loadu_ps(xs + 24), dot);
        acc = _mm256_fmadd_ps(dot, _mm256_set1_ps(d * sc[8 * half + 2 * g + 1]), acc);
      }
    }
  }
  return horizontalSum(acc);
}

// The same sixteen lanes wide: one vector per scale.
__attribute__((target("avx512f,avx2,fma,f16c"))) float dotQ6_KAvx512(const float* x, const uint8_t* row, uint32_t k) {
  __m512 acc = _mm512_setzero_ps();
  for (uint32_t b = 0; b < k / 256; ++b, row += 210) {
    const float d = fastHalf(row + 208);
    const int8_t* sc = reinterpret_cast<const int8_t*>(row + 192);
    for (int half = 0; half < 2; ++half, x += 128) {
      const uint8_t* ql = row + 64 * half;
      const uint8_t* qh = row + 128 + 32 * half;
      for (int g = 0; g < 4; ++g) {
        const __m256i q = q6Group(ql, qh, g);
        const float* xs = x + 32 * g;
        __m512 first = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm256_castsi256_si128(q)));
        __m512 second = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm256_extracti128_si256(q, 1)));
        // The two vectors cannot be summed first as in the 32-value formats, since each has its
        // own scale.
        acc = _mm512_fmadd_ps(_mm512_mul_ps(first, _mm512_loadu_ps(xs)), _mm512_set1_ps(d * sc[8 * half + 2 * g]), acc);
        acc = _mm512_fmadd_ps(_mm512_mul_ps(second, _mm512_loadu_ps(xs + 16)),
                              _mm512_set1_ps(d * sc[8 * half + 2 * g + 1]), acc);
      }
    }
  }
  return horizontalSum512(acc);
}

// Sixteen lanes: the low nibbles are values 0–15, the high ones 16–31.
__attribute__((target("avx512f,avx2,fma,f16c"))) float dotQ4_0Avx512(const float* x, const uint8_t* row, uint32_t k) {
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m512i eight = _mm512_set1_epi32(8);
  __m512 acc = _mm512_setzero_ps();
  for (uint32_t b = 0; b < k / 32; ++b, row += 18, x += 32) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2));
    // Taking 8 off as integers gives the same values as the float subtraction in dotQ4_0, since
    // numbers this small are exact in both.
    __m512 first = _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_and_si128(bytes, low)), eight));
    __m512 second =
        _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_and_si128(_mm_srli_epi16(bytes, 4), low)), eight));
    __m512 sum = _mm512_fmadd_ps(second, _mm512_loadu_ps(x + 16), _mm512_mul_ps(first, _mm512_loadu_ps(x)));
    acc = _mm512_fmadd_ps(sum, _mm512_set1_ps(fastHalf(row)), acc);
  }
  return horizontalSum512(acc);
}

}  // namespace

bool isProductType(GgmlType type) {
  // These are the types that dequantRow and matvec have a case for; a new format has to be added
  // in all three places.
  return type == GgmlType::Q4_0 || type == GgmlType::Q8_0 || type == GgmlType::Q4_K || type == GgmlType::Q6_K;
}

size_t quantRowBytes(GgmlType type, uint32_t k) {
  const auto& traits = ggmlTypeTraits(type);
  // Whole blocks only, as the division drops a remainder. A Q4_K row of 512 values is 2 blocks of
  // 144 bytes, 288 in all. The product is made in size_t so that it cannot wrap at 32 bits.
  return static_cast<size_t>(k / traits.blockElements) * traits.blockBytes;
}

void dequantRow(GgmlType type, const uint8_t* row, float* out, uint32_t k) {
  const auto& traits = ggmlTypeTraits(type);
  for (uint32_t b = 0; b < k / traits.blockElements; ++b) {
    const uint8_t* block = row + static_cast<size_t>(b) * traits.blockBytes;
    float* values = out + static_cast<size_t>(b) * traits.blockElements;
    switch (type) {
      case GgmlType::Q4_0:
        dequantQ4_0(block, values);
        break;
      case GgmlType::Q8_0:
        dequantQ8_0(block, values);
        break;
      case GgmlType::Q4_K:
        dequantQ4_K(block, values);
        break;
      case GgmlType::Q6_K:
        dequantQ6_K(block, values);
        break;
      default:
        // For any other type out is left unwritten, with no error reported.
        return;
    }
  }
}

void matvecReference(GgmlType type, const float* x, const uint8_t* w, float* y, uint32_t k, size_t rowBegin,
                     size_t rowEnd) {
  const size_t rowBytes = quantRowBytes(type, k);
  // Sized for the largest block handled here, 256 values; a format with longer blocks would need
  // more room.
  float block[256];
  const uint32_t blockElements = ggmlTypeTraits(type).blockElements;
  for (size_t n = rowBegin; n < rowEnd; ++n) {
    const uint8_t* row = w + n * rowBytes;
    const size_t blockBytes = ggmlTypeTraits(type).blockBytes;
    float sum = 0.0f;
    for (uint32_t b = 0; b < k / blockElements; ++b) {
      dequantRow(type, row + b * blockBytes, block, blockElements);
      for (uint32_t i = 0; i < blockElements; ++i) sum += block[i] * x[b * blockElements + i];
    }
    // Rows are numbered from the start of the matrix, not from rowBegin, so calls on separate
    // ranges can share one y and write different elements of it.
    y[n] = sum;
  }
}

void matvec(GgmlType type, const float* x, const uint8_t* w, float* y, uint32_t k, size_t rowBegin, size_t rowEnd) {
  const Level level = currentLevel();
  // Has to come before the vector cases, whose functions use instructions that a scalar-only
  // processor may lack.
  if (level == Level::scalar) return matvecReference(type, x, w, y, k, rowBegin, rowEnd);
  const size_t rowBytes = quantRowBytes(type, k);
  const bool wide = level == Level::avx512;
  switch (type) {
    case GgmlType::Q4_0:
      for (size_t n = rowBegin; n < rowEnd; ++n)
        y[n] = wide ? dotQ4_0Avx512(x, w + n * rowBytes, k) : dotQ4_0(x, w + n * rowBytes, k);
      return;
    case GgmlType::Q8_0:
      for (size_t n = rowBegin; n < rowEnd; ++n)
        y[n] = wide ? dotQ8_0Avx512(x, w + n * rowBytes, k) : dotQ8_0(x, w + n * rowBytes, k);
      return;
    case GgmlType::Q4_K: {
      // One buffer per thread, so calls running side by side do not overwrite each other's sums,
      // and its memory is reused by later calls. The contents depend on x and are therefore
      // rebuilt in each call.
      thread_local std::vector<float> xsums;
      xsums.assign(k / 32, 0.0f);
      // One sum per sub-block of 32: input 40 goes into xsums[1]. Making them once lets the rows
      // of the range share the work of the minimum term.
      for (uint32_t i = 0; i < k; ++i) xsums[i / 32] += x[i];
      for (size_t n = rowBegin; n < rowEnd; ++n)
        y[n] =
            wide ? dotQ4_KAvx512(x, xsums.data(), w + n * rowBytes, k) : dotQ4_K(x, xsums.data(), w + n * rowBytes, k);
      return;
    }
    case GgmlType::Q6_K:
      for (size_t n = rowBegin; n < rowEnd; ++n)
        y[n] = wide ? dotQ6_KAvx512(x, w + n * rowBytes, k) : dotQ6_K(x, w + n * rowBytes, k);
      return;
    default:
      return;
  }
}

}  // namespace qtts::kernels
