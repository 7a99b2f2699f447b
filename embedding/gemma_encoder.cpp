/*
 * Loads a text encoder from a model folder and turns token ids into embedding vectors. Loading
 * parses the configuration first, because its sizes set the shapes asked of the encoder's tensors,
 * then reads the encoder weights and the dense projections. Embedding packs the unmasked tokens of
 * all texts into one array, runs the layers over it with attention kept inside each text, then
 * pools, projects and, if the model asks for it, normalises each text. The large matrices point
 * into the opened weight files, which the model holds for as long as it lives.
 */
#include "embedding/gemma_encoder.h"

#include <cmath>
#include <tuple>

#include "base/file_util.h"
#include "base/json.h"
#include "compute/worker_pool.h"
#include "embedding/encoder_ops.h"
#include "embedding/safetensors.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using compute::Matrix;

Result<json> readJsonFile(const fs::path& path) {
  auto text = base::readFile(path);
  if (!text) return Error{"cannot read " + path.string()};
  auto parsed = json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Error{path.string() + " is not a JSON object"};
  return parsed;
}

// The value is checked as 64 bits before it is narrowed, and the cap of 16,777,216 keeps it well
// within an int.
Result<int> positiveInt(const json& config, const char* key) {
  auto it = config.find(key);
  if (it == config.end() || !it->is_number_integer() || it->get<int64_t>() <= 0 || it->get<int64_t>() > (1 << 24))
    return Error{std::string("config.json: ") + key + " is missing or not a positive integer"};
  return static_cast<int>(it->get<int64_t>());
}

// One kind of rotary position: a base and a linear scaling factor.
Result<std::pair<double, double>> ropeKind(const json& spec, double defaultBase) {
  double base = spec.value("rope_theta", defaultBase);
  std::string type = spec.value("rope_type", spec.value("type", std::string("default")));
  if (type == "default") return std::pair{base, 1.0};
  if (type == "linear") return std::pair{base, spec.value("factor", 1.0)};
  return Error{"config.json: unsupported rope type '" + type + "'"};
}

// x * (1 + w) / rms(x), row by row.
void rmsNorm(float* x, int rows, int dim, const std::vector<float>& weight, float eps) {
  // The stored weight is an offset from 1, so a weight of 0 leaves the row at unit root mean
  // square. A row of 3 and 4 has a mean square of 12.5 and becomes about 0.85 and 1.13. A positive
  // eps keeps an all-zero row from dividing by zero.
  for (int r = 0; r < rows; ++r) {
    float* row = x + static_cast<size_t>(r) * dim;
    float sum = 0.0f;
    for (int i = 0; i < dim; ++i) sum += row[i] * row[i];
    float scale = 1.0f / std::sqrt(sum / static_cast<float>(dim) + eps);
    for (int i = 0; i < dim; ++i) row[i] = row[i] * scale * (1.0f + weight[i]);
  }
}

// Cosines and sines of every real token's position for one rotary base,
// computed once per pass and shared by the layers of that kind.
struct RopeTable {
  int half = 0;
  std::vector<float> cosines, sines;  // [token][half]

  RopeTable(const std::vector<int>& positions, int headDim, double base, double factor) : half(headDim / 2) {
    cosines.resize(positions.size() * half);
    sines.resize(positions.size() * half);
    for (size_t r = 0; r < positions.size(); ++r)
      for (int i = 0; i < half; ++i) {
        // With headDim 4 and base 10000, the divisors are 1 and 100, so position 5 gives angles 5
        // and 0.05. A factor of 8 then divides both by 8, as if the position were 8 times smaller.
        double angle = positions[r] / std::pow(base, 2.0 * i / headDim) / factor;
        cosines[r * half + i] = static_cast<float>(std::cos(angle));
        sines[r * half + i] = static_cast<float>(std::sin(angle));
      }
  }

  // Rotates each head's halves by the angle of its token's position.
  void apply(float* x, int rows, int heads) const {
    for (int r = 0; r < rows; ++r) {
      const float* c = cosines.data() + static_cast<size_t>(r) * half;
      const float* s = sines.data() + static_cast<size_t>(r) * half;
      for (int h = 0; h < heads; ++h) {
        float* v = x + (static_cast<size_t>(r) * heads + h) * half * 2;
        for (int i = 0; i < half; ++i) {
          // Value i pairs with value i + half, not with its neighbour. Both are copied first
          // because the second assignment needs the old v[i].
          float a = v[i], b = v[i + half];
          v[i] = a * c[i] - b * s[i];
          v[i + half] = b * c[i] + a * s[i];
        }
      }
    }
  }
};

}  // namespace

// One encoder layer. The matrices point into the weight file, so they are valid only while the
// model holds that file; the norm weights are float copies of their own.
struct GemmaEncoder::Layer {
  Matrix q, k, v, o, gate, up, down;
  std::vector<float> inputNorm, postAttentionNorm, preFeedforwardNorm, postFeedforwardNorm, qNorm, kNorm;
};

// A projection applied after pooling, with outputs as rows and inputs as columns. An empty bias
// means none is added, and tanh is applied after the bias.
struct GemmaEncoder::Dense {
  Matrix weight;
  std::vector<float> bias;
  bool tanh = false;
};

// Defined here, where Layer and Dense are complete types, because destroying the vectors of them
// needs their definitions.
GemmaEncoder::~GemmaEncoder() = default;

int GemmaEncoder::outputDim() const { return dense_.empty() ? config_.hidden : dense_.back().weight.rows; }

// Rejects a model type, activation, logit capping or rope type that the forward pass does not
// implement, so that such a model fails at load rather than giving wrong vectors. The seven sizes
// are required, while the other numbers read here have defaults.
Result<EncoderConfig> EncoderConfig::fromJson(const std::string& text) {
  json config = json::parse(text, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return Error{"config.json is not a JSON object"};
  std::string type = config.value("model_type", std::string());
  if (type != "gemma3_text") return Error{"config.json: model_type '" + type + "' is not gemma3_text"};
  std::string activation = config.value("hidden_activation", std::string("gelu_pytorch_tanh"));
  if (activation != "gelu_pytorch_tanh") return Error{"config.json: unsupported hidden_activation '" + activation + "'"};
  for (const char* key : {"attn_logit_softcapping"})
    if (config.contains(key) && !config[key].is_null()) return Error{std::string("config.json: unsupported ") + key};

  EncoderConfig c;
  for (auto [key, slot] : {std::pair{"hidden_size", &c.hidden}, {"intermediate_size", &c.intermediate},
                           {"num_hidden_layers", &c.layers}, {"num_attention_heads", &c.heads},
                           {"num_key_value_heads", &c.kvHeads}, {"head_dim", &c.headDim}, {"vocab_size", &c.vocab}}) {
    auto value = positiveInt(config, key);
    if (!value) return Error{value.error()};
    *slot = *value;
  }
  // Attention maps query heads to key-value heads by dividing heads by kvHeads, which must come
  // out whole.
  if (c.heads % c.kvHeads != 0) return Error{"config.json: num_attention_heads is not a multiple of num_key_value_heads"};
  // Rotation pairs the two halves of each head, so an odd width would leave one value without a
  // partner.
  if (c.headDim % 2 != 0) return Error{"config.json: head_dim is odd"};
  c.eps = config.value("rms_norm_eps", 1e-6f);
  // Without query_pre_attn_scalar the head width is used; 256 gives a scale of 1/16.
  c.queryScale = 1.0f / std::sqrt(static_cast<float>(config.value("query_pre_attn_scalar", c.headDim)));

  // A bidirectional window is given as its full width; each side sees half.
  int window = config.value("sliding_window", 4096);
  // Attention tests distance < radius, so a full width of 512 becomes 257 and lets through
  // distances up to 256 on either side. Without the bidirectional flag the window itself is the
  // radius.
  c.slidingRadius = config.value("use_bidirectional_attention", false) ? window / 2 + 1 : window;

  if (config.contains("layer_types") && config["layer_types"].is_array()) {
    for (const auto& kind : config["layer_types"]) {
      std::string name = kind.is_string() ? kind.get<std::string>() : "";
      if (name != "sliding_attention" && name != "full_attention")
        return Error{"config.json: unknown layer type '" + name + "'"};
      c.sliding.push_back(name == "sliding_attention");
    }
    // The forward pass indexes this list by layer, so a shorter one would be read past its end.
    if (static_cast<int>(c.sliding.size()) != c.layers)
      return Error{"config.json: layer_types does not list num_hidden_layers layers"};
  } else {
    int pattern = config.value("sliding_window_pattern", 6);
    // With a pattern of 6, layers 5, 11 and so on (counted from 0) see the full text and the
    // others use the window.
    for (int i = 0; i < c.layers; ++i) c.sliding.push_back((i + 1) % pattern != 0);
  }

  Result<std::pair<double, double>> global{std::pair{1e6, 1.0}}, local{std::pair{1e4, 1.0}};
  if (config.contains("rope_parameters") && config["rope_parameters"].is_object()) {
    const json& params = config["rope_parameters"];
    global = ropeKind(params.value("full_attention", json::object()), 1e6);
    local = ropeKind(params.value("sliding_attention", json::object()), 1e4);
  } else {
    // In this layout the scaling applies to the full-attention layers only; sliding layers keep
    // factor 1. The top-level rope_theta is written into the scaling object so that ropeKind can
    // read both from one place.
    json scaling = config.value("rope_scaling", json());
    if (!scaling.is_object()) scaling = json::object();
    scaling["rope_theta"] = config.value("rope_theta", 1e6);
    global = ropeKind(scaling, 1e6);
    local = std::pair{config.value("rope_local_base_freq", 1e4), 1.0};
  }
  if (!global) return Error{global.error()};
  if (!local) return Error{local.error()};
  std::tie(c.globalBase, c.globalFactor) = *global;
  std::tie(c.localBase, c.localFactor) = *local;
  return c;
}

Result<std::unique_ptr<GemmaEncoder>> GemmaEncoder::load(const fs::path& dir) {
  std::unique_ptr<GemmaEncoder> model(new GemmaEncoder);
  auto configText = base::readFile(dir / "config.json");
  if (!configText) return Error{"cannot read " + (dir / "config.json").string()};
  auto config = EncoderConfig::fromJson(*configText);
  if (!config) return Error{config.error()};
  model->config_ = *config;
  const EncoderConfig& c = model->config_;

  auto weights = SafetensorsFile::open(dir / "model.safetensors");
  if (!weights) return Error{weights.error()};
  // The matrices below hold raw pointers into this file, so the model keeps a share of it.
  model->files_.push_back(*weights);
  const SafetensorsFile& file = **weights;
  encoder::TensorReader read(file, file.has("model.embed_tokens.weight") ? "model." : "");

  model->embedTokens_ = read.matrix("embed_tokens.weight", c.vocab, c.hidden);
  const int qWidth = c.heads * c.headDim, kvWidth = c.kvHeads * c.headDim;
  for (int i = 0; i < c.layers; ++i) {
    std::string at = "layers." + std::to_string(i) + ".";
    Layer layer;
    // Rows are the output width and columns the input width. With 3 heads of 256 and 1 key-value
    // head, q has 768 rows while k and v have 256.
    layer.q = read.matrix(at + "self_attn.q_proj.weight", qWidth, c.hidden);
    layer.k = read.matrix(at + "self_attn.k_proj.weight", kvWidth, c.hidden);
    layer.v = read.matrix(at + "self_attn.v_proj.weight", kvWidth, c.hidden);
    layer.o = read.matrix(at + "self_attn.o_proj.weight", c.hidden, qWidth);
    layer.qNorm = read.vector(at + "self_attn.q_norm.weight", c.headDim);
    layer.kNorm = read.vector(at + "self_attn.k_norm.weight", c.headDim);
    layer.gate = read.matrix(at + "mlp.gate_proj.weight", c.intermediate, c.hidden);
    layer.up = read.matrix(at + "mlp.up_proj.weight", c.intermediate, c.hidden);
    layer.down = read.matrix(at + "mlp.down_proj.weight", c.hidden, c.intermediate);
    layer.inputNorm = read.vector(at + "input_layernorm.weight", c.hidden);
    layer.postAttentionNorm = read.vector(at + "post_attention_layernorm.weight", c.hidden);
    layer.preFeedforwardNorm = read.vector(at + "pre_feedforward_layernorm.weight", c.hidden);
    layer.postFeedforwardNorm = read.vector(at + "post_feedforward_layernorm.weight", c.hidden);
    model->layers_.push_back(std::move(layer));
  }
  model->finalNorm_ = read.vector("norm.weight", c.hidden);
  if (!read.failure().empty()) return Error{read.failure()};

  // The sentence-transformer modules after the encoder: pooling, dense
  // projections, normalisation.
  std::vector<std::string> densePaths;
  model->normalize_ = true;
  if (fs::exists(dir / "modules.json")) {
    auto text = base::readFile(dir / "modules.json");
    json modules = text ? json::parse(*text, nullptr, false) : json();
    if (!modules.is_array()) return Error{"modules.json is not a list"};
    // Once a module list exists, it decides: vectors are normalised only if it names a Normalize
    // module. Without a list the default of true stands.
    model->normalize_ = false;
    for (const auto& module : modules) {
      std::string type = module.value("type", std::string());
      std::string path = module.value("path", std::string());
      if (type.ends_with(".Transformer")) continue;
      if (type.ends_with(".Pooling")) {
        auto pooling = readJsonFile(dir / path / "config.json");
        if (pooling && !pooling->value("pooling_mode_mean_tokens", true))
          return Error{"modules.json: only mean pooling is supported"};
        continue;
      }
      if (type.ends_with(".Dense")) {
        densePaths.push_back(path);
        continue;
      }
      if (type.ends_with(".Normalize")) {
        model->normalize_ = true;
        continue;
      }
      return Error{"modules.json: unsupported module '" + type + "'"};
    }
  } else {
    // Without a module list, these two folder names are tried in this order, and one without
    // weights is skipped.
    for (const char* path : {"2_Dense", "3_Dense"})
      if (fs::exists(dir / path / "model.safetensors")) densePaths.push_back(path);
  }

  int width = c.hidden;
  for (const auto& path : densePaths) {
    auto denseConfig = readJsonFile(dir / path / "config.json");
    if (!denseConfig) return Error{denseConfig.error()};
    int in = denseConfig->value("in_features", 0), out = denseConfig->value("out_features", 0);
    // Each projection must take in what the one before puts out: starting from 768, a chain of 768
    // to 3072 to 768 passes, while a second projection that expects 768 after 3072 fails. A
    // missing in_features reads as 0 and fails too.
    if (in != width || out <= 0)
      return Error{path + "/config.json: in_features " + std::to_string(in) + " does not follow width " +
                   std::to_string(width)};
    std::string activation = denseConfig->value("activation_function", std::string("torch.nn.modules.linear.Identity"));
    Dense dense;
    if (activation.ends_with(".Tanh"))
      dense.tanh = true;
    else if (!activation.ends_with(".Identity"))
      return Error{path + "/config.json: unsupported activation '" + activation + "'"};
    auto denseFile = SafetensorsFile::open(dir / path / "model.safetensors");
    if (!denseFile) return Error{denseFile.error()};
    model->files_.push_back(*denseFile);
    auto weight = (*denseFile)->tensor("linear.weight", {out, in});
    if (!weight) return Error{weight.error()};
    dense.weight = Matrix{weight->dtype, weight->data, out, in};
    if (denseConfig->value("bias", true) && (*denseFile)->has("linear.bias")) {
      auto bias = (*denseFile)->tensor("linear.bias", {out});
      if (!bias) return Error{bias.error()};
      dense.bias = encoder::toFloats(*bias);
    }
    model->dense_.push_back(std::move(dense));
    width = out;
  }
  return model;
}

Result<std::vector<float>> GemmaEncoder::embed(const int32_t* ids, const int32_t* mask, int length,
                                               const compute::Workers& pool) const {
  auto many = embedMany({{ids, mask}}, length, pool);
  if (!many) return Error{many.error()};
  return std::move(many->front());
}

Result<std::vector<std::vector<float>>> GemmaEncoder::embedMany(const std::vector<Input>& inputs, int length,
                                                                const compute::Workers& pool) const {
  const EncoderConfig& c = config_;
  // 1. The real tokens and their positions in each padded input, the texts'
  // tokens one after another.
  std::vector<int> positions;
  std::vector<int32_t> tokens;
  std::vector<int> starts;
  for (const auto& [ids, mask] : inputs) {
    // Records where each text begins. Texts with 3 and 2 real tokens give 0 and 3, and the total
    // appended after the loop makes it 0, 3, 5, so text j spans starts[j] up to starts[j + 1].
    starts.push_back(static_cast<int>(tokens.size()));
    for (int i = 0; i < length; ++i)
      if (mask[i] != 0) {
        if (ids[i] < 0 || ids[i] >= c.vocab)
          return Error{"token id " + std::to_string(ids[i]) + " outside the vocabulary"};
        // The index in the padded input is kept, so tokens after a masked gap keep their distance
        // from those before it.
        positions.push_back(i);
        tokens.push_back(ids[i]);
      }
    // One text without real tokens fails the whole call; the mean below would otherwise divide by
    // zero.
    if (static_cast<int>(tokens.size()) == starts.back()) return Error{"no token to embed"};
  }
  const int n = static_cast<int>(tokens.size());
  starts.push_back(n);

  // 2. Scaled token embeddings.
  const int H = c.hidden, qWidth = c.heads * c.headDim, kvWidth = c.kvHeads * c.headDim;
  std::vector<float> h(static_cast<size_t>(n) * H);
  const float embedScale = std::sqrt(static_cast<float>(H));
  for (int t = 0; t < n; ++t) {
    float* row = h.data() + static_cast<size_t>(t) * H;
    compute::loadRow(embedTokens_, tokens[t], row);
    for (int i = 0; i < H; ++i) row[i] *= embedScale;
  }

  // 3. The encoder layers. Every step but attention works token by token,
  // so the texts share each pass over the weights; each text attends only
  // to its own tokens.
  std::vector<float> x(static_cast<size_t>(n) * H), q(static_cast<size_t>(n) * qWidth),
      k(static_cast<size_t>(n) * kvWidth), v(static_cast<size_t>(n) * kvWidth), attn(static_cast<size_t>(n) * qWidth),
      gate(static_cast<size_t>(n) * c.intermediate), up(static_cast<size_t>(n) * c.intermediate);
  const RopeTable localRope(positions, c.headDim, c.localBase, c.localFactor);
  const RopeTable globalRope(positions, c.headDim, c.globalBase, c.globalFactor);
  std::vector<std::vector<int>> ownPositions;
  // Attention numbers a text's tokens from 0, so each text needs its own slice of positions; the
  // rope tables cover the whole packed array.
  for (size_t j = 0; j < inputs.size(); ++j)
    ownPositions.emplace_back(positions.begin() + starts[j], positions.begin() + starts[j + 1]);
  for (int l = 0; l < c.layers; ++l) {
    const Layer& layer = layers_[l];
    const bool sliding = c.sliding[l];
    // The running sum across layers stays in h and x is scratch, so the norm works on a copy and
    // leaves h untouched until the add.
    std::copy(h.begin(), h.end(), x.begin());
    rmsNorm(x.data(), n, H, layer.inputNorm, c.eps);
    compute::matmulMany(x.data(), n, {{&layer.q, q.data()}, {&layer.k, k.data()}, {&layer.v, v.data()}}, pool);
    // Each head's slice is a row of its own here, so heads are normalised separately. The rotation
    // that follows leaves their lengths unchanged.
    rmsNorm(q.data(), n * c.heads, c.headDim, layer.qNorm, c.eps);
    rmsNorm(k.data(), n * c.kvHeads, c.headDim, layer.kNorm, c.eps);
    const RopeTable& rope = sliding ? localRope : globalRope;
    // Only queries and keys are rotated: position affects how strongly tokens attend to each
    // other, not the values that are mixed.
    rope.apply(q.data(), n, c.heads);
    rope.apply(k.data(), n, c.kvHeads);

    for (size_t j = 0; j < inputs.size(); ++j) {
      const size_t first = static_cast<size_t>(starts[j]);
      encoder::attention(q.data() + first * qWidth, k.data() + first * kvWidth, v.data() + first * kvWidth,
                         starts[j + 1] - starts[j], c.heads, c.kvHeads, c.headDim, c.queryScale, ownPositions[j],
                         sliding ? c.slidingRadius : 0, attn.data() + first * qWidth, pool);
    }
    compute::matmul(attn.data(), n, layer.o, x.data(), pool);
    rmsNorm(x.data(), n, H, layer.postAttentionNorm, c.eps);
    for (size_t i = 0; i < h.size(); ++i) h[i] += x[i];

    std::copy(h.begin(), h.end(), x.begin());
    rmsNorm(x.data(), n, H, layer.preFeedforwardNorm, c.eps);
    compute::matmulMany(x.data(), n, {{&layer.gate, gate.data()}, {&layer.up, up.data()}}, pool);
    // The gate passes through GELU and is multiplied by the up projection value by value, so
    // chunks touch separate ranges and need no locking.
    pool.parallelFor(gate.size(), 4096, [&](size_t begin, size_t end) {
      compute::geluTanh(gate.data() + begin, end - begin);
      for (size_t i = begin; i < end; ++i) gate[i] *= up[i];
    });
    compute::matmul(gate.data(), n, layer.down, x.data(), pool);
    rmsNorm(x.data(), n, H, layer.postFeedforwardNorm, c.eps);
    for (size_t i = 0; i < h.size(); ++i) h[i] += x[i];
  }
  rmsNorm(h.data(), n, H, finalNorm_, c.eps);

  // 4. For each text: the mean over its tokens, the dense projections, unit
  // length.
  std::vector<std::vector<float>> out;
  for (size_t j = 0; j < inputs.size(); ++j) {
    std::vector<float> pooled(H, 0.0f);
    for (int t = starts[j]; t < starts[j + 1]; ++t)
      for (int i = 0; i < H; ++i) pooled[i] += h[static_cast<size_t>(t) * H + i];
    for (float& value : pooled) value /= static_cast<float>(starts[j + 1] - starts[j]);
    for (const Dense& dense : dense_) {
      // Sized by this projection's output, since the width may change from one projection to the
      // next.
      std::vector<float> next(dense.weight.rows);
      compute::matmul(pooled.data(), 1, dense.weight, next.data(), pool);
      for (size_t i = 0; i < next.size(); ++i) {
        if (!dense.bias.empty()) next[i] += dense.bias[i];
        if (dense.tanh) next[i] = std::tanh(next[i]);
      }
      pooled = std::move(next);
    }
    if (normalize_) encoder::normalizeL2(pooled);
    out.push_back(std::move(pooled));
  }
  return out;
}

}  // namespace vexa
