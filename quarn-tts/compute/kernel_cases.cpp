/*
 * Builds repeatable dispatches for the compute kernels, runs them and measures how far two results
 * differ. makeKernelCase looks a kernel up by name, fills its buffers through a seeded Builder and
 * sets constants, grid and tolerance. runKernelCase copies that data into buffers of the context,
 * dispatches once and returns the bytes of every buffer, and largestError compares two such
 * results. Constants are stored by argument index, so buffers take the first slots and constants
 * follow them.
 */
#include "quarn-tts/compute/kernel_cases.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "quarn-tts/compute/kernels_quant.h"

namespace qtts {
namespace {

// Round to nearest even, subnormals kept: the K-block scales are often
// below the smallest normal half.
uint16_t toHalf(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  const float magnitude = std::fabs(value);
  // 65504 is the largest finite half and 65520 lies halfway to the next step, 65536, so from there
  // on round-to-even gives infinity.
  if (magnitude >= 65520.0f) return sign | 0x7c00;
  // A value just under 2^-14 can round up to 1024, which is 0x0400, the bit pattern of the
  // smallest normal half, so that step needs no special case.
  if (magnitude < 6.103515625e-05f) {
    // Multiples of 2^-24, rounded by the float unit itself.
    return sign | static_cast<uint16_t>(std::nearbyint(magnitude * 16777216.0f));
  }
  const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
  const uint32_t mantissa = bits & 0x7fffff;
  uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1fff;
  // A tie goes to the even neighbour: 1 + 2^-11 leaves rest at 0x1000 with an even half, so it
  // stays 0x3c00. A carry out of the mantissa moves into the exponent by itself: 2 − 2^-11 gives
  // 0x3fff, which is odd, and becomes 0x4000, or 2.0.
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
  return sign | static_cast<uint16_t>(half);
}

// Seeded random contents for a case's buffers.
class Builder {
 public:
  explicit Builder(uint64_t seed) : rng_(seed) {}

  std::vector<uint8_t> normal(size_t count, float scale = 1.0f) {
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<float> values(count);
    for (float& v : values) v = dist(rng_);
    return bytesOf(values);
  }
  static std::vector<uint8_t> bytesOf(const std::vector<float>& values) {
    std::vector<uint8_t> out(values.size() * 4);
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
  }
  static std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
  }
  std::vector<uint8_t> halves(size_t count, float scale) {
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<uint8_t> out(count * 2);
    for (size_t i = 0; i < count; ++i) {
      uint16_t h = toHalf(dist(rng_));
      out[2 * i] = static_cast<uint8_t>(h);
      out[2 * i + 1] = static_cast<uint8_t>(h >> 8);
    }
    return out;
  }
  // Rows of random blocks of the type, their scales chosen so that a value
  // is about `scale` in size.
  std::vector<uint8_t> blocks(GgmlType type, size_t rows, uint32_t k, float scale) {
    const auto& traits = ggmlTypeTraits(type);
    // k must be a multiple of the type's block size, as the division drops a remainder. For Q8_0,
    // 7 rows of 96 elements give 7 · (96 / 32) = 21 blocks of 34 bytes, 714 in all.
    const size_t count = rows * (k / traits.blockElements);
    std::vector<uint8_t> out(count * traits.blockBytes);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> unit(0.5f, 1.5f);
    // Random bytes go everywhere first and the scale fields are overwritten afterwards, because
    // random bits in a scale could form an infinity, a NaN or a huge factor. A type without a case
    // below keeps its random bytes throughout.
    for (auto& b : out) b = static_cast<uint8_t>(byte(rng_));
    auto putHalf = [&](uint8_t* at, float value) {
      uint16_t h = toHalf(value);
      at[0] = static_cast<uint8_t>(h);
      at[1] = static_cast<uint8_t>(h >> 8);
    };
    for (size_t b = 0; b < count; ++b) {
      uint8_t* block = out.data() + b * traits.blockBytes;
      switch (type) {
        case GgmlType::Q4_0:
          putHalf(block, scale / 5 * unit(rng_));
          break;
        case GgmlType::Q8_0:
          putHalf(block, scale / 70 * unit(rng_));
          break;
        case GgmlType::Q4_K:
          putHalf(block, scale / 150 * unit(rng_));
          putHalf(block + 2, scale / 150 * unit(rng_));
          break;
        case GgmlType::Q6_K:
          putHalf(block + 208, scale / 1500 * unit(rng_));
          break;
        default:
          break;
      }
    }
    return out;
  }
  // below must be at least 1, since 0 − 1 wraps round to the largest uint32_t.
  uint32_t index(uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(rng_); }

 private:
  // Each draw advances this one engine, so a case's contents depend on the order of the calls as
  // well as on the seed. An extra draw changes the contents of the buffers filled after it.
  std::mt19937_64 rng_;
};

uint32_t bitsOf(float value) { return std::bit_cast<uint32_t>(value); }

}  // namespace

// Float constants sit in words as bit patterns put there by bitsOf, so they are reinterpreted, not
// converted: 1.0f is stored as 0x3f800000.
float KernelCase::f(size_t index) const { return std::bit_cast<float>(words[index]); }

std::vector<float> KernelCase::floats(size_t buffer) const {
  std::vector<float> out(buffers[buffer].size() / 4);
  if (!out.empty()) std::memcpy(out.data(), buffers[buffer].data(), out.size() * 4);
  return out;
}

// The branches must cover the catalogue: a name listed there but without a branch here would come
// back with no buffers and all its words zero. In each branch the w indices start right after the
// last buffer, matching the kernel's argument string.
std::optional<KernelCase> makeKernelCase(std::string_view name, bool odd, uint64_t seed) {
  const KernelEntry* entry = nullptr;
  for (const KernelEntry& e : kernelCatalogue())
    if (e.name == name) entry = &e;
  if (!entry) return std::nullopt;
  Builder b(seed);
  KernelCase c;
  c.kernel = entry;
  c.words.assign(entry->arguments.size(), 0);
  auto& buf = c.buffers;
  auto& w = c.words;
  // The grid counts threads here, and the group width is n capped at 256: 1001 threads give a
  // width of 256, 27 threads a width of 27.
  auto threads = [&](uint64_t n) { c.grid = {n, 1, 1}, c.group = {std::min<uint64_t>(n, 256), 1, 1}; };
  auto groupsOf = [&](uint64_t n, uint64_t size) {
    c.byGroups = true;
    c.grid = {n, 1, 1};
    c.group = {size, 1, 1};
  };
  const uint32_t n = odd ? 1001 : 1024;

  if (name == "k1") {
    buf = {b.normal(n), b.normal(n)};
    w[2] = n;
    threads(n);
  } else if (name == "k4" || name == "k7") {
    const uint32_t positions = odd ? 13 : 16, heads = odd ? 6 : 4, kvHeads = odd ? 3 : 2, hd = odd ? 17 : 64;
    // k4 has a row of queries per position and k7 a single one, while keys and values span the
    // positions in both. There is one threadgroup per query head and row: at even sizes 16 · 4 =
    // 64 for k4 and 4 for k7.
    const uint32_t qRows = name == "k4" ? positions : 1;
    buf = {b.normal(size_t{qRows} * heads * hd), b.normal(size_t{positions} * kvHeads * hd),
           b.normal(size_t{positions} * kvHeads * hd), std::vector<uint8_t>(size_t{qRows} * heads * hd * 4)};
    w[4] = positions, w[5] = heads, w[6] = kvHeads, w[7] = hd, w[8] = bitsOf(1.0f / std::sqrt(float(hd)));
    c.tolerance = 1e-5;
    groupsOf(qRows * heads, name == "k4" ? 32 : 128);
  } else if (name == "k5") {
    // hd stays even at odd sizes too, since planRotary refuses an odd head size. The grid has one
    // thread for two elements, so the odd case has 5 · 3 · 18 / 2 = 135 threads.
    const uint32_t rows = odd ? 5 : 4, heads = odd ? 3 : 4, hd = odd ? 18 : 64;
    buf = {b.normal(size_t{rows} * heads * hd)};
    w[1] = rows, w[2] = heads, w[3] = hd, w[4] = bitsOf(odd ? 10000.0f : 1e6f), w[5] = odd ? 13 : 0;
    c.tolerance = 1e-6;
    threads(rows * heads * hd / 2);
  } else if (name == "k9") {
    const uint32_t heads = odd ? 3 : 4, hd = odd ? 18 : 128;
    buf = {b.normal(size_t{heads} * hd)};
    w[1] = odd ? 77 : 800, w[2] = heads, w[3] = hd, w[4] = bitsOf(1e6f);
    c.tolerance = 1e-6;
    threads(heads * hd / 2);
  } else if (name == "k8") {
    const uint32_t pos = odd ? 3 : 2, heads = odd ? 3 : 2, hd = odd ? 7 : 8;
    // The target holds random rows on both sides of row pos. The whole buffer is compared later,
    // so a write outside that row shows up as an error.
    buf = {b.normal(size_t{heads} * hd), b.normal(size_t{pos + 2} * heads * hd)};
    w[2] = pos, w[3] = heads, w[4] = hd;
    threads(heads * hd);
  } else if (name == "k10") {
    buf = {b.normal(n), Builder::words({7})};
    w[2] = n;
    groupsOf(1, 256);
  } else if (name == "k11") {
    const uint32_t dim = odd ? 33 : 32, rows = 7;
    buf = {b.normal(size_t{rows} * dim), Builder::words({b.index(rows)}), std::vector<uint8_t>(dim * 4)};
    w[3] = dim;
    threads(dim);
  } else if (name == "k12" || name == "k13" || name == "k16" || name == "k22" || name == "k14" || name == "k20") {
    const GgmlType type = name == "k12"                    ? GgmlType::Q4_0
                          : name == "k13" || name == "k14" ? GgmlType::Q8_0
                          : name == "k22"                  ? GgmlType::Q6_K
                                                           : GgmlType::Q4_K;
    const uint32_t block = ggmlTypeTraits(type).blockElements;
    const uint32_t rows = odd ? 37 : 64, k = block * (odd ? 3 : 4);
    const float scale = 1.0f / std::sqrt(float(k));
    if (name == "k14" || name == "k20") {
      buf = {b.normal(k), b.blocks(type, rows, k, scale), b.blocks(type, rows, k, scale),
             std::vector<uint8_t>(rows * 4), std::vector<uint8_t>(rows * 4)};
      w[5] = rows, w[6] = k;
    } else {
      buf = {b.normal(k), b.blocks(type, rows, k, scale), std::vector<uint8_t>(rows * 4)};
      w[3] = rows, w[4] = k;
    }
    c.tolerance = 1e-5;
    groupsOf(rows, 32);
  } else if (name == "k25") {
    const uint32_t len = odd ? 33 : 32;
    buf = {b.normal(len), b.normal(size_t{len} * 5)};
    w[2] = 3 * len, w[3] = len;
    threads(len);
  } else if (name == "k27") {
    const uint32_t vecs = odd ? 5 : 4, hd = odd ? 17 : 64;
    buf = {b.normal(size_t{vecs} * hd), b.normal(hd)};
    w[2] = vecs, w[3] = hd, w[4] = bitsOf(1e-6f);
    c.tolerance = 1e-6;
    threads(vecs);
  } else if (name == "k31" || name == "k52") {
    const uint32_t rows = name == "k52" ? 1 : odd ? 5 : 4, dim = name == "k52" ? n : odd ? 33 : 64;
    buf = {b.normal(size_t{rows} * dim), b.normal(dim), std::vector<uint8_t>(size_t{rows} * dim * 4)};
    w[3] = dim, w[4] = bitsOf(1e-6f);
    c.tolerance = 1e-6;
    groupsOf(rows, std::min<uint32_t>(dim, 1024));
  } else if (name == "k53") {
    buf = {b.normal(n, 3.0f), b.normal(n), std::vector<uint8_t>(n * 4)};
    w[3] = n;
    threads(n);
  } else if (name == "k54" || name == "k55") {
    const uint32_t rows = 7, dim = name == "k54" ? (odd ? 33 : 32) : (odd ? 96 : 64);
    buf = {name == "k54" ? b.halves(size_t{rows} * dim, 1.0f) : b.blocks(GgmlType::Q8_0, rows, dim, 1.0f),
           std::vector<uint8_t>(dim * 4)};
    w[2] = b.index(rows), w[3] = dim;
    threads(dim);
  } else if (name == "k56" || name == "k65") {
    const uint32_t rows = odd ? 7 : 8, channels = odd ? 33 : 32;
    if (name == "k56") {
      buf = {b.normal(size_t{rows} * channels, 2.0f), b.normal(channels, 0.5f), b.normal(channels, 0.5f)};
      w[3] = channels;
      c.tolerance = 1e-5;
    } else {
      buf = {b.normal(size_t{rows} * channels), b.normal(channels)};
      w[2] = channels;
    }
    threads(rows * channels);
  } else if (name == "k57" || name == "k58" || name == "k68" || name == "k69") {
    const uint32_t seq = odd ? 13 : 16, in = odd ? 9 : 32, out = odd ? 37 : 64, ks = odd ? 7 : 2, dil = odd ? 3 : 1;
    if (name == "k69") {
      buf = {b.normal(size_t{seq} * in), std::vector<uint8_t>(size_t{seq} * in * ks * 4)};
      w[2] = seq, w[3] = in, w[4] = ks, w[5] = dil;
      threads(seq * in * ks);
    } else {
      buf = {b.normal(size_t{seq} * in), b.normal(size_t{out} * in * ks, 1.0f / std::sqrt(float(in * ks))),
             b.normal(out), std::vector<uint8_t>(size_t{seq} * out * 4)};
      w[4] = seq, w[5] = in, w[6] = out, w[7] = ks, w[8] = dil;
      c.tolerance = 1e-5;
      threads(seq * out);
    }
  } else if (name == "k59" || name == "k60") {
    const uint32_t seq = odd ? 5 : 4, in = odd ? 33 : 32, out = odd ? 37 : 64, ks = odd ? 10 : 2, stride = odd ? 5 : 2;
    // Both shapes come to seq · stride: odd 5 · 6 − 10 = 20, even 2 · 5 − 2 = 8. The subtraction
    // is unsigned, so ks must not exceed stride · (seq + 1).
    const uint32_t outLen = stride * (seq + 1) - ks;
    buf = {b.normal(size_t{seq} * in), b.normal(size_t{out} * ks * in, 1.0f / std::sqrt(float(in))), b.normal(out),
           std::vector<uint8_t>(size_t{outLen} * out * 4)};
    w[4] = seq, w[5] = in, w[6] = out, w[7] = ks, w[8] = stride, w[9] = outLen;
    c.tolerance = 1e-5;
    threads(outLen * out);
  } else if (name == "k61") {
    const uint32_t seq = odd ? 13 : 16, ch = odd ? 33 : 32, ks = 7;
    buf = {b.normal(size_t{seq} * ch), b.normal(size_t{ch} * ks, 0.4f), b.normal(ch),
           std::vector<uint8_t>(size_t{seq} * ch * 4)};
    w[4] = seq, w[5] = ch, w[6] = ks;
    c.tolerance = 1e-6;
    threads(seq * ch);
  } else if (name == "k62") {
    const uint32_t rows = odd ? 5 : 4, dim = odd ? 33 : 64;
    buf = {b.normal(size_t{rows} * dim, 2.0f), b.normal(dim), b.normal(dim),
           std::vector<uint8_t>(size_t{rows} * dim * 4)};
    w[4] = dim, w[5] = bitsOf(1e-6f);
    c.tolerance = 1e-6;
    groupsOf(rows, std::min<uint32_t>(dim, 1024));
  } else if (name == "k63" || name == "k64") {
    buf = {b.normal(n, 3.0f)};
    w[1] = n;
    c.tolerance = 2e-6;
    threads(n);
  } else if (name == "k66" || name == "k67") {
    const uint32_t seq = odd ? 13 : 16, k = odd ? 37 : 64, out = odd ? 53 : 96;
    buf = {b.normal(size_t{seq} * k), b.normal(size_t{out} * k, 1.0f / std::sqrt(float(k))), b.normal(out),
           std::vector<uint8_t>(size_t{seq} * out * 4)};
    w[4] = seq, w[5] = k, w[6] = out;
    c.tolerance = 1e-5;
    // k66 gets one threadgroup per output element, 13 · 53 = 689 at odd sizes. k67 gets one per 32
    // by 32 tile, rounded up, so 53 outputs and 13 rows need a grid of 2 by 1.
    if (name == "k66")
      groupsOf(seq * out, 32);
    else
      c.byGroups = true, c.grid = {(out + 31) / 32, (seq + 31) / 32, 1}, c.group = {128, 1, 1};
  }
  return c;
}

ComputeResult<std::vector<std::vector<uint8_t>>> runKernelCase(ComputeContext& context, const KernelCase& c) {
  std::vector<BufferRef> buffers;
  for (const auto& contents : c.buffers) {
    auto buffer = context.newBuffer(contents.size());
    if (!buffer) return buffer.error();
    if (!contents.empty()) std::memcpy((*buffer)->mutableContents(), contents.data(), contents.size());
    buffers.push_back(*buffer);
  }
  std::vector<KernelConstant> constants;
  // The constants hold pointers into c.words, so c must stay alive and unchanged while they are in
  // use. Starting at buffers.size() skips the zero words that fill the buffers' slots.
  for (size_t i = c.buffers.size(); i < c.words.size(); ++i)
    constants.push_back({static_cast<uint32_t>(i), &c.words[i], 4});
  ComputePass pass = context.beginPass();
  auto failed = c.byGroups ? pass.dispatchThreadgroups(c.kernel->name, buffers, constants, c.grid, c.group)
                           : pass.dispatchThreads(c.kernel->name, buffers, constants, c.grid, c.group);
  if (failed) return *failed;
  pass.finish();
  std::vector<std::vector<uint8_t>> out;
  for (const auto& buffer : buffers) out.emplace_back(buffer->contents(), buffer->contents() + buffer->length());
  return out;
}

double largestError(const KernelCase& c, const std::vector<std::vector<uint8_t>>& got,
                    const std::vector<std::vector<uint8_t>>& want) {
  double largest = 0.0;
  for (size_t i = 0; i < c.buffers.size(); ++i) {
    // got and want must each hold at least as many buffers as the case. Letters other than o, w
    // and m mark buffers that are skipped, such as the r inputs.
    const char letter = c.kernel->arguments[i];
    if (letter == 'o') {
      if (got[i] != want[i]) return std::numeric_limits<double>::infinity();
      continue;
    }
    if (letter != 'w' && letter != 'm') continue;
    if (got[i].size() != want[i].size()) return std::numeric_limits<double>::infinity();
    for (size_t at = 0; at + 4 <= got[i].size(); at += 4) {
      float a, e;
      std::memcpy(&a, got[i].data() + at, 4);
      std::memcpy(&e, want[i].data() + at, 4);
      if (std::isnan(a) != std::isnan(e)) return std::numeric_limits<double>::quiet_NaN();
      if (std::isnan(a)) continue;
      // Dividing by 1 + |e| makes the error relative for large values and nearly absolute close to
      // zero: 101 against 100 gives 1 / 101, about 0.0099, while 0.001 against 0 gives 0.001.
      largest = std::max(largest, std::fabs(double(a) - double(e)) / (1.0 + std::fabs(double(e))));
    }
  }
  return largest;
}

}  // namespace qtts
