/*
 * Finds the part of a picture that stands out most. The picture is shrunk to a small grey grid,
 * carried into the frequency domain, and rebuilt from its phase and from how far each amplitude
 * departs from its neighbours. The energy of the result is blurred, thresholded and split into
 * connected regions, and the largest becomes the box. The steps share one kSide × kSide grid
 * stored row by row from the top; only the final box is turned to a bottom-left origin.
 */
#include "recording/salient_region.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vexa {
namespace {

constexpr int kN = SalientRegion::kSide;
// Grey levels that differ by less than this hold nothing to look at.
constexpr double kMinContrast = 2.0 / 255.0;
// A place stands out when it is this many times the map's mean and this
// share of its peak; the mean alone lets a lone object's halo in.
constexpr double kThresholdOverMean = 3.0;
constexpr double kThresholdOfPeak = 0.4;
constexpr int kSmoothingPasses = 5;
constexpr double kAmplitudeFloor = 0.01;

// Radix-2 transform in place over n values that lie stride apart, so one routine serves rows and
// columns. The result is unscaled in both directions; fft2d divides after an inverse.
void fft1d(std::complex<double>* data, int n, int stride, bool inverse) {
  // Moves each value to its index with the bits reversed: for n = 8, index 1 (001) trades with 4
  // (100). j counts upward from the top bit, and i < j keeps a pair from being swapped back.
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i * stride], data[j * stride]);
  }
  for (int length = 2; length <= n; length <<= 1) {
    double angle = 2 * std::numbers::pi / length * (inverse ? 1 : -1);
    std::complex<double> step(std::cos(angle), std::sin(angle));
    for (int start = 0; start < n; start += length) {
      // Restarts at 1 for each block: after length / 2 steps w has turned to -1 and would flip the
      // next block's signs.
      std::complex<double> w(1);
      for (int k = 0; k < length / 2; ++k) {
        auto even = data[(start + k) * stride];
        auto odd = data[(start + k + length / 2) * stride] * w;
        data[(start + k) * stride] = even + odd;
        data[(start + k + length / 2) * stride] = even - odd;
        w *= step;
      }
    }
  }
}

// Mean over the 3 × 3 neighbourhood; a spectrum wraps around its edges,
// a picture's edges are clamped.
std::vector<double> boxBlur(const std::vector<double>& values, bool wrap) {
  std::vector<double> out(values.size());
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) {
      double sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // Adding kN first keeps the remainder from going negative: row -1 becomes 63, not -1.
          int sy = wrap ? (y + dy + kN) % kN : std::clamp(y + dy, 0, kN - 1);
          int sx = wrap ? (x + dx + kN) % kN : std::clamp(x + dx, 0, kN - 1);
          sum += values[sy * kN + sx];
        }
      out[y * kN + x] = sum / 9;
    }
  return out;
}

// Starts inside out, with minima at kN and maxima at -1, so the first cell sets all four sides; an
// area of 0 means that no region was found.
struct Bounds {
  int minX = kN, minY = kN, maxX = -1, maxY = -1, area = 0;
};

// The bounding box of the largest 4-connected region of marked cells.
Bounds largestRegion(const std::vector<bool>& marked) {
  std::vector<bool> visited(marked.size());
  Bounds best;
  std::vector<int> stack;
  for (int start = 0; start < kN * kN; ++start) {
    if (!marked[start] || visited[start]) continue;
    Bounds region;
    stack.assign(1, start);
    // Cells are marked when pushed, not when popped, so one reached from two neighbours is stacked
    // and counted once.
    visited[start] = true;
    while (!stack.empty()) {
      int cell = stack.back();
      stack.pop_back();
      int x = cell % kN, y = cell / kN;
      region.minX = std::min(region.minX, x);
      region.maxX = std::max(region.maxX, x);
      region.minY = std::min(region.minY, y);
      region.maxY = std::max(region.maxY, y);
      ++region.area;
      const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& [nx, ny] : neighbours) {
        if (nx < 0 || ny < 0 || nx >= kN || ny >= kN) continue;
        int next = ny * kN + nx;
        if (marked[next] && !visited[next]) {
          visited[next] = true;
          stack.push_back(next);
        }
      }
    }
    // Of regions with equal area the first one met in row order stays.
    if (region.area > best.area) best = region;
  }
  return best;
}

}  // namespace

void SalientRegion::fft2d(std::vector<std::complex<double>>& values, int n, bool inverse) {
  for (int row = 0; row < n; ++row) fft1d(values.data() + row * n, n, 1, inverse);
  for (int column = 0; column < n; ++column) fft1d(values.data() + column, n, n, inverse);
  if (inverse)
    for (auto& value : values) value /= static_cast<double>(n) * n;
}

std::vector<double> SalientRegion::thumbnail(const platform::RgbaImage& image) {
  std::vector<double> grey(kN * kN, 0.0);
  if (image.width <= 0 || image.height <= 0) return grey;
  // Each cell is the mean of the source pixels that fall into it.
  for (int cy = 0; cy < kN; ++cy) {
    int y0 = static_cast<int>(static_cast<long long>(cy) * image.height / kN);
    // At least one source row per cell, so a picture smaller than the grid repeats its rows: at
    // height 10, cell 1 runs from 0 to 0 and is widened to row 0.
    int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(cy + 1) * image.height / kN));
    for (int cx = 0; cx < kN; ++cx) {
      int x0 = static_cast<int>(static_cast<long long>(cx) * image.width / kN);
      int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(cx + 1) * image.width / kN));
      double sum = 0;
      int count = 0;
      for (int y = y0; y < y1 && y < image.height; ++y)
        for (int x = x0; x < x1 && x < image.width; ++x) {
          const auto* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
          sum += (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
          ++count;
        }
      grey[cy * kN + cx] = count ? sum / count : 0;
    }
  }
  return grey;
}

std::vector<double> SalientRegion::saliencyMap(const std::vector<double>& grey) {
  std::vector<std::complex<double>> spectrum(grey.begin(), grey.end());
  fft2d(spectrum, kN, false);
  std::vector<double> logAmplitude(spectrum.size());
  std::vector<double> phase(spectrum.size());
  // Drawn pictures have frequencies of exactly zero amplitude; their
  // logarithms would swamp the residual, so the floor follows the spectrum.
  double floor = 0;
  for (const auto& value : spectrum) floor += std::abs(value);
  // The tiny constant keeps the logarithm finite when the whole spectrum is zero.
  floor = floor / static_cast<double>(spectrum.size()) * kAmplitudeFloor + 1e-12;
  for (size_t i = 0; i < spectrum.size(); ++i) {
    logAmplitude[i] = std::log(std::abs(spectrum[i]) + floor);
    phase[i] = std::arg(spectrum[i]);
  }
  auto smoothed = boxBlur(logAmplitude, true);
  // The phase goes back unchanged, because it carries where things are; only the amplitude is
  // replaced by its ratio to the smoothed surroundings.
  for (size_t i = 0; i < spectrum.size(); ++i)
    spectrum[i] = std::polar(std::exp(logAmplitude[i] - smoothed[i]), phase[i]);
  fft2d(spectrum, kN, true);
  std::vector<double> map(spectrum.size());
  for (size_t i = 0; i < spectrum.size(); ++i) map[i] = std::norm(spectrum[i]);
  for (int pass = 0; pass < kSmoothingPasses; ++pass) map = boxBlur(map, false);
  return map;
}

std::optional<platform::NormalizedBox> SalientRegion::find(const platform::RgbaImage& image) {
  auto grey = thumbnail(image);
  auto [low, high] = std::minmax_element(grey.begin(), grey.end());
  // A picture without pixels arrives as an all-zero grid and ends here too.
  if (*high - *low < kMinContrast) return std::nullopt;

  auto map = saliencyMap(grey);
  double mean = 0;
  for (double value : map) mean += value;
  mean /= static_cast<double>(map.size());
  if (!(mean > 0)) return std::nullopt;
  // The stricter limit wins: with a mean of 0.1, a peak of 1.0 gives 0.4, while a peak of 0.5
  // gives 0.3.
  double threshold = std::max(kThresholdOverMean * mean, kThresholdOfPeak * *std::max_element(map.begin(), map.end()));
  std::vector<bool> marked(map.size());
  for (size_t i = 0; i < map.size(); ++i) marked[i] = map[i] > threshold;
  auto region = largestRegion(marked);
  if (region.area == 0) return std::nullopt;

  double side = kN;
  // Rows count from the top and the box from the bottom: rows 10 to 19 give a bottom of 1 - 20/64
  // = 0.6875 and a height of 10/64.
  return platform::NormalizedBox{region.minX / side, 1.0 - (region.maxY + 1) / side,
                                 (region.maxX - region.minX + 1) / side, (region.maxY - region.minY + 1) / side};
}

}  // namespace vexa
