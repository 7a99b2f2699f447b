/*
 * Turns one row of token ids into an embedding of unit length. Loading reads the sizes from the
 * file's metadata first, because they fix the shape each tensor is asked for, then reads the
 * weights layer by layer and checks for a failed read once at the end. Embedding drops the
 * padding, runs the remaining tokens through the layers as one running stream and averages the
 * result. Its working buffers are local, so calls share only the loaded weights and the pool they
 * are given.
 */
#include "filter/dom_element_model.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "compute/worker_pool.h"
#include "embedding/encoder_ops.h"
#include "embedding/safetensors.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using compute::Matrix;

constexpr const char* kArchitecture = "dom-element-encoder";

// Missing, malformed and out-of-range values all end in the same error. The upper limit of 1 <<
// 24, or 16777216, lets the caller narrow the result to int without loss.
Result<int64_t> metadataInteger(const std::map<std::string, std::string>& metadata, const std::string& key,
                                int64_t least) {
  auto it = metadata.find(key);
  int64_t value = 0;
  if (it != metadata.end()) {
    const std::string& text = it->second;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "12x" parses as 12 without an error, but stops one
    // character early.
    if (error == std::errc() && end == text.data() + text.size() && value >= least && value <= (1 << 24)) return value;
  }
  return Error{"__metadata__ " + key + " is missing or not an integer from " + std::to_string(least)};
}

Result<DOMElementModelConfig> readConfig(const std::map<std::string, std::string>& metadata) {
  // Checked before the sizes, so a file for another architecture is refused for that reason and
  // not for a key it happens to lack.
  auto architecture = metadata.find("architecture");
  if (architecture == metadata.end() || architecture->second != kArchitecture)
    return Error{std::string("__metadata__ architecture is not ") + kArchitecture};
  DOMElementModelConfig c;
  // Each entry holds a key, the field it fills and the least value allowed. Only num_layers may be
  // 0.
  for (auto [key, slot, least] : {std::tuple{"vocab_size", &c.vocab, 1},
                                  {"hidden_size", &c.hidden, 1},
                                  {"num_layers", &c.layers, 0},
                                  {"num_heads", &c.heads, 1},
                                  {"intermediate_size", &c.intermediate, 1},
                                  {"max_positions", &c.maxPositions, 1}}) {
    auto value = metadataInteger(metadata, key, least);
    if (!value) return Error{value.error()};
    *slot = static_cast<int>(*value);
  }
  auto pad = metadataInteger(metadata, "pad_token_id", 0);
  if (!pad) return Error{pad.error()};
  c.padID = static_cast<int32_t>(*pad);
  // Heads share the hidden values evenly, 32 / 4 = 8 each, and embed relies on that division
  // leaving no remainder. The head count is at least 1 by now, so the modulo can't divide by zero.
  if (c.hidden % c.heads != 0) return Error{"__metadata__ hidden_size is not a multiple of num_heads"};
  // Optional: without the key the default from the config struct stays.
  if (auto eps = metadata.find("layer_norm_eps"); eps != metadata.end()) {
    char* end = nullptr;
    c.eps = std::strtof(eps->second.c_str(), &end);
    // The first test catches a text with no number, the second one with something after it.
    // Writing !(eps > 0) instead of eps <= 0 refuses NaN as well.
    if (end == eps->second.c_str() || *end != '\0' || !(c.eps > 0.0f))
      return Error{"__metadata__ layer_norm_eps is not a positive number"};
  }
  return c;
}

// (x - mean) / sqrt(variance + eps) * weight + bias, row by row.
void layerNorm(const float* x, float* out, int rows, int dim, const std::vector<float>& weight,
               const std::vector<float>& bias, float eps) {
  // Input and output may be the same buffer, as in the last call of embed: a row's mean and
  // variance are finished before its first value is overwritten. The row (1, 3) has mean 2 and
  // variance 1 and becomes about (-1, 1) before weight and bias.
  for (int r = 0; r < rows; ++r) {
    const float* in = x + static_cast<size_t>(r) * dim;
    float* row = out + static_cast<size_t>(r) * dim;
    float mean = 0.0f;
    for (int i = 0; i < dim; ++i) mean += in[i];
    mean /= static_cast<float>(dim);
    float variance = 0.0f;
    for (int i = 0; i < dim; ++i) variance += (in[i] - mean) * (in[i] - mean);
    // With eps under the root, a row of equal values doesn't lead to a division by zero.
    float scale = 1.0f / std::sqrt(variance / static_cast<float>(dim) + eps);
    for (int i = 0; i < dim; ++i) row[i] = (in[i] - mean) * scale * weight[i] + bias[i];
  }
}

// The row width comes from the bias itself, so x must hold rows times bias.size() values.
void addBias(float* x, int rows, const std::vector<float>& bias) {
  const size_t dim = bias.size();
  for (int r = 0; r < rows; ++r)
    for (size_t i = 0; i < dim; ++i) x[r * dim + i] += bias[i];
}

}  // namespace

// Weights of one encoder layer. The matrices have a row per output value and a column per input
// value, so up is intermediate by hidden and down the reverse.
struct DOMElementModel::Layer {
  std::vector<float> attentionNormWeight, attentionNormBias, ffnNormWeight, ffnNormBias;
  Matrix query, key, value, output, up, down;
  std::vector<float> queryBias, keyBias, valueBias, outputBias, upBias, downBias;
};

// Defined here and not in the header because destroying the vector of layers needs the complete
// Layer type.
DOMElementModel::~DOMElementModel() = default;

Result<std::unique_ptr<DOMElementModel>> DOMElementModel::load(const fs::path& path) {
  auto file = SafetensorsFile::open(path);
  if (!file) return Error{file.error()};
  auto config = readConfig((*file)->metadata());
  if (!config) return Error{path.string() + ": " + config.error()};

  // The constructor is private, which std::make_unique could not call.
  std::unique_ptr<DOMElementModel> model(new DOMElementModel);
  // Holding a share of the file keeps it alive at least as long as the matrices read from it.
  model->file_ = *file;
  model->config_ = *config;
  const DOMElementModelConfig& c = model->config_;
  encoder::TensorReader read(**file, "");

  model->tokenEmbedding_ = read.matrix("embeddings.token.weight", c.vocab, c.hidden);
  model->positionEmbedding_ = read.matrix("embeddings.position.weight", c.maxPositions, c.hidden);
  for (int i = 0; i < c.layers; ++i) {
    const std::string at = "layers." + std::to_string(i) + ".";
    Layer layer;
    layer.attentionNormWeight = read.vector(at + "attention_norm.weight", c.hidden);
    layer.attentionNormBias = read.vector(at + "attention_norm.bias", c.hidden);
    // Query, key, value and output are each one hidden by hidden matrix for all heads together.
    // The split into heads happens only in embed.
    for (auto [name, weight, bias] : {std::tuple{"query", &layer.query, &layer.queryBias},
                                      {"key", &layer.key, &layer.keyBias},
                                      {"value", &layer.value, &layer.valueBias},
                                      {"output", &layer.output, &layer.outputBias}}) {
      *weight = read.matrix(at + "attention." + name + ".weight", c.hidden, c.hidden);
      *bias = read.vector(at + "attention." + name + ".bias", c.hidden);
    }
    layer.ffnNormWeight = read.vector(at + "ffn_norm.weight", c.hidden);
    layer.ffnNormBias = read.vector(at + "ffn_norm.bias", c.hidden);
    layer.up = read.matrix(at + "ffn.up.weight", c.intermediate, c.hidden);
    layer.upBias = read.vector(at + "ffn.up.bias", c.intermediate);
    layer.down = read.matrix(at + "ffn.down.weight", c.hidden, c.intermediate);
    layer.downBias = read.vector(at + "ffn.down.bias", c.hidden);
    model->layers_.push_back(std::move(layer));
  }
  model->finalNormWeight_ = read.vector("final_norm.weight", c.hidden);
  model->finalNormBias_ = read.vector("final_norm.bias", c.hidden);
  // The reads above don't report errors one by one, so the model must not be handed out before
  // this check.
  if (!read.failure().empty()) return Error{read.failure()};
  return model;
}

Result<std::vector<float>> DOMElementModel::embed(const int32_t* ids, int length, const compute::Workers& pool) const {
  const DOMElementModelConfig& c = config_;
  // Positions index the position table, so a longer row has to be refused before any lookup.
  if (length > c.maxPositions)
    return Error{"input of " + std::to_string(length) + " ids, the model takes " + std::to_string(c.maxPositions)};
  // 1. The tokens that are not padding, at their own positions.
  std::vector<int> positions;
  std::vector<int32_t> tokens;
  for (int i = 0; i < length; ++i) {
    // Padding is skipped before the range check, so the pad id itself is never reported as outside
    // the vocabulary. With pad id 0, the row 0 0 7 9 leaves tokens 7 and 9 at positions 2 and 3.
    if (ids[i] == c.padID) continue;
    if (ids[i] < 0 || ids[i] >= c.vocab)
      return Error{"token id " + std::to_string(ids[i]) + " outside the vocabulary of " + std::to_string(c.vocab)};
    positions.push_back(i);
    tokens.push_back(ids[i]);
  }
  const int n = static_cast<int>(tokens.size());
  const int H = c.hidden;
  // Returning here also keeps the average at the end from dividing by zero.
  if (n == 0) return std::vector<float>(H, 0.0f);

  // 2. Token plus position embeddings.
  std::vector<float> h(static_cast<size_t>(n) * H), row(H);
  for (int t = 0; t < n; ++t) {
    float* out = h.data() + static_cast<size_t>(t) * H;
    compute::loadRow(tokenEmbedding_, tokens[t], out);
    compute::loadRow(positionEmbedding_, positions[t], row.data());
    for (int i = 0; i < H; ++i) out[i] += row[i];
  }

  // 3. The encoder layers: attention, then the feed-forward block, each on
  // the normalised stream and added back to it.
  const int headDim = H / c.heads;
  // Keeps the dot products from growing with the head's width: 8 values per head give about 0.354.
  const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
  // Allocated once and reused by every layer. x serves both as the normalised input and as the
  // block's output, while up needs its own size.
  std::vector<float> x(h.size()), q(h.size()), k(h.size()), v(h.size()), attended(h.size()),
      up(static_cast<size_t>(n) * c.intermediate);
  for (const Layer& layer : layers_) {
    layerNorm(h.data(), x.data(), n, H, layer.attentionNormWeight, layer.attentionNormBias, c.eps);
    compute::matmulMany(x.data(), n, {{&layer.query, q.data()}, {&layer.key, k.data()}, {&layer.value, v.data()}},
                        pool);
    addBias(q.data(), n, layer.queryBias);
    addBias(k.data(), n, layer.keyBias);
    addBias(v.data(), n, layer.valueBias);
    encoder::attention(q.data(), k.data(), v.data(), n, c.heads, c.heads, headDim, scale, positions, 0, attended.data(),
                       pool);
    // Overwriting x is fine at this point, since query, key and value have already been taken from
    // it.
    compute::matmul(attended.data(), n, layer.output, x.data(), pool);
    addBias(x.data(), n, layer.outputBias);
    // h changes only here and at the end of the feed-forward block, so each block adds to the
    // stream and doesn't replace it.
    for (size_t i = 0; i < h.size(); ++i) h[i] += x[i];

    layerNorm(h.data(), x.data(), n, H, layer.ffnNormWeight, layer.ffnNormBias, c.eps);
    compute::matmul(x.data(), n, layer.up, up.data(), pool);
    addBias(up.data(), n, layer.upBias);
    compute::geluTanh(up.data(), up.size());
    compute::matmul(up.data(), n, layer.down, x.data(), pool);
    addBias(x.data(), n, layer.downBias);
    for (size_t i = 0; i < h.size(); ++i) h[i] += x[i];
  }

  // 4. Normalised, averaged over the tokens, unit length.
  layerNorm(h.data(), h.data(), n, H, finalNormWeight_, finalNormBias_, c.eps);
  std::vector<float> pooled(H, 0.0f);
  for (int t = 0; t < n; ++t)
    for (int i = 0; i < H; ++i) pooled[i] += h[static_cast<size_t>(t) * H + i];
  // Divides by the tokens kept and not by the row length, so the amount of padding has no say in
  // the average.
  for (float& value : pooled) value /= static_cast<float>(n);
  encoder::normalizeL2(pooled);
  return pooled;
}

}  // namespace vexa
