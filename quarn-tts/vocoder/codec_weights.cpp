#include "quarn-tts/vocoder/codec_weights.h"

#include <cstring>
#include <string>

#include "quarn-tts/gguf/gguf_convert.h"

namespace qtts {
namespace {

using Floats = std::vector<float>;

// How a tensor is read: its bytes as F16 or F32, or a matrix in F16 or Q8_0.
enum class Read { F16, F32, Matrix };

VocoderError refused(const std::string& name, const std::string& why) {
  return VocoderError::vocoder("tensor " + name + ": " + why);
}

// The tensor's values as floats, its declared type and element count held
// to what the reading expects.
VocoderResult<Floats> readTensor(const GgufFile& file, const std::string& name, Read read, uint64_t count) {
  auto info = qttsGgufTensorInfo(file, name);
  if (!info) return VocoderError(info.error());
  const GgmlType type = info->type;
  const std::string typeName(ggmlTypeName(type));
  if (read == Read::Matrix && type != GgmlType::F16 && type != GgmlType::Q8_0)
    return VocoderError::vocoder("unsupported tensor type for " + name + ": " + typeName + " (expected Q8_0 or F16)");
  if (read == Read::F16 && type != GgmlType::F16) return refused(name, "type " + typeName + ", expected F16");
  if (read == Read::F32 && type != GgmlType::F32) return refused(name, "type " + typeName + ", expected F32");
  const auto elements = ggufElementCount(*info);
  if (!elements || *elements != count)
    return refused(name, std::to_string(elements.value_or(0)) + " values, expected " + std::to_string(count));
  auto data = qttsGgufTensorData(file, name);
  if (!data) return VocoderError(data.error());
  if (type == GgmlType::Q8_0) return qttsGgufDequantQ8_0(*info, *data);
  if (type == GgmlType::F16) return qttsGgufF16ToF32(*data, count);
  Floats values(count);
  std::memcpy(values.data(), data->data(), count * 4);
  return values;
}

// Reads into the fields it is handed and keeps the first failure.
struct Reader {
  const GgufFile& file;
  std::optional<VocoderError> failure;

  void operator()(Floats& into, const std::string& name, Read read, uint64_t count) {
    if (failure) return;
    auto values = readTensor(file, name, read, count);
    if (!values) {
      failure = values.error();
      return;
    }
    into = std::move(*values);
  }
};

}  // namespace

VocoderResult<CodecCodebooks> qttsLoadCodebooks(const GgufFile& file, uint32_t codebookSize, uint32_t codebookDim) {
  CodecCodebooks books;
  books.codebookSize = codebookSize;
  books.outDim = codebookDim;
  Reader read{file, std::nullopt};
  const uint64_t entries = uint64_t{codebookSize} * kCodebookEntryDim, proj = uint64_t{codebookDim} * kCodebookEntryDim;
  read(books.first, "tok_dec.vq_first.0.codebook", Read::F16, entries);
  for (size_t n = 0; n < books.rest.size(); ++n)
    read(books.rest[n], "tok_dec.vq_rest." + std::to_string(n) + ".codebook", Read::F16, entries);
  read(books.firstOutputProj, "tok_dec.vq_first.output_proj.weight", Read::F16, proj);
  read(books.restOutputProj, "tok_dec.vq_rest.output_proj.weight", Read::F16, proj);
  read(books.firstInputProj, "tok_dec.vq_first.input_proj.weight", Read::F16, proj);
  read(books.restInputProj, "tok_dec.vq_rest.input_proj.weight", Read::F16, proj);
  if (read.failure) return *read.failure;
  return books;
}

VocoderResult<CodecWeights> qttsLoadCodecWeights(const GgufFile& file, const CodecConfig& c) {
  CodecWeights w;
  Reader read{file, std::nullopt};
  const uint64_t C = c.latentDim, H = c.hiddenSize;
  read(w.preConv, "tok_dec.pre_conv.weight", Read::F16, C * c.codebookDim * 3);
  read(w.preConvBias, "tok_dec.pre_conv.bias", Read::F32, C);
  read(w.inputProj, "tok_dec.pre_tfm.input_proj.weight", Read::Matrix, H * C);
  read(w.inputProjBias, "tok_dec.pre_tfm.input_proj.bias", Read::F32, H);
  read(w.outputProj, "tok_dec.pre_tfm.output_proj.weight", Read::Matrix, C * H);
  read(w.outputProjBias, "tok_dec.pre_tfm.output_proj.bias", Read::F32, C);
  read(w.norm, "tok_dec.pre_tfm.norm.weight", Read::F32, H);
  w.layers.resize(c.numLayers);
  for (uint32_t n = 0; n < c.numLayers; ++n) {
    const std::string p = "tok_dec.pre_tfm.blk." + std::to_string(n) + ".";
    auto& L = w.layers[n];
    read(L.attnNorm, p + "attn_norm.weight", Read::F32, H);
    read(L.attnQ, p + "attn_q.weight", Read::Matrix, 2 * H * H);
    read(L.attnK, p + "attn_k.weight", Read::Matrix, 2 * H * H);
    read(L.attnV, p + "attn_v.weight", Read::Matrix, 2 * H * H);
    read(L.attnOutput, p + "attn_output.weight", Read::Matrix, 2 * H * H);
    read(L.attnScale, p + "attn_scale", Read::F32, H);
    read(L.ffnNorm, p + "ffn_norm.weight", Read::F32, H);
    read(L.ffnGate, p + "ffn_gate.weight", Read::Matrix, 2 * H * H);
    read(L.ffnUp, p + "ffn_up.weight", Read::Matrix, 2 * H * H);
    read(L.ffnDown, p + "ffn_down.weight", Read::Matrix, 2 * H * H);
    read(L.ffnScale, p + "ffn_scale", Read::F32, H);
  }
  for (size_t n = 0; n < w.upsample.size(); ++n) {
    const std::string p = "tok_dec.upsample." + std::to_string(n) + ".";
    auto& u = w.upsample[n];
    read(u.conv, p + "conv.weight", Read::F16, C * C * 2);
    read(u.convBias, p + "conv.bias", Read::F32, C);
    read(u.dwconv, p + "dwconv.weight", Read::F16, C * 7);
    read(u.dwconvBias, p + "dwconv.bias", Read::F32, C);
    read(u.norm, p + "norm.weight", Read::F32, C);
    read(u.normBias, p + "norm.bias", Read::F32, C);
    read(u.gamma, p + "gamma", Read::F32, C);
    read(u.pwconv1, p + "pwconv1.weight", Read::Matrix, 4 * C * C);
    read(u.pwconv1Bias, p + "pwconv1.bias", Read::F32, 4 * C);
    read(u.pwconv2, p + "pwconv2.weight", Read::Matrix, 4 * C * C);
    read(u.pwconv2Bias, p + "pwconv2.bias", Read::F32, C);
  }
  read(w.stem, "tok_dec.dec.0.conv.weight", Read::F16, uint64_t{c.channels[0]} * C * 7);
  read(w.stemBias, "tok_dec.dec.0.conv.bias", Read::F32, c.channels[0]);
  // Rows of one frame at the first block's input: the two 2× stages.
  uint64_t rows = 4;
  for (uint32_t n = 1; n <= 4 && !read.failure; ++n) {
    const std::string p = "tok_dec.dec." + std::to_string(n) + ".";
    auto& b = w.blocks[n - 1];
    b.inChannels = c.channels[n - 1];
    b.outChannels = c.channels[n];
    b.stride = c.upsampleRates[n - 1];
    auto convT = qttsGgufTensorInfo(file, p + "conv_t.weight");
    if (!convT) return VocoderError(convT.error());
    const uint64_t kernel = convT->dims.empty() ? 0 : convT->dims[0];
    // A kernel below its stride leaves gaps between the frames' samples; one
    // too long leaves a frame no samples at all.
    if (kernel < b.stride)
      return refused(p + "conv_t.weight", "kernel " + std::to_string(kernel) + " smaller than the stride " +
                                              std::to_string(b.stride));
    if (b.stride * (rows + 1) <= kernel)
      return refused(p + "conv_t.weight", "kernel " + std::to_string(kernel) + " leaves one frame no samples");
    b.kernel = static_cast<uint32_t>(kernel);
    rows = b.stride * (rows + 1) - kernel;
    const uint64_t out = b.outChannels;
    const uint32_t dilations[] = {1, 3, 9};
    for (size_t r = 0; r < b.units.size(); ++r) {
      const std::string q = p + "res." + std::to_string(r + 2) + ".";
      auto& unit = b.units[r];
      unit.dilation = dilations[r];
      read(unit.act1Alpha, q + "act1.alpha", Read::F32, out);
      read(unit.act1Beta, q + "act1.beta", Read::F32, out);
      read(unit.conv1, q + "conv1.weight", Read::F16, out * out * 7);
      read(unit.conv1Bias, q + "conv1.bias", Read::F32, out);
      read(unit.act2Alpha, q + "act2.alpha", Read::F32, out);
      read(unit.act2Beta, q + "act2.beta", Read::F32, out);
      read(unit.conv2, q + "conv2.weight", Read::F16, out * out);
      read(unit.conv2Bias, q + "conv2.bias", Read::F32, out);
    }
    read(b.alpha, p + "snake.alpha", Read::F32, b.inChannels);
    read(b.beta, p + "snake.beta", Read::F32, b.inChannels);
    read(b.convT, p + "conv_t.weight", Read::F16, uint64_t{b.inChannels} * out * kernel);
    read(b.convTBias, p + "conv_t.bias", Read::F32, out);
  }
  const uint64_t last = c.channels[4];
  read(w.tailAlpha, "tok_dec.dec.5.snake.alpha", Read::F32, last);
  read(w.tailBeta, "tok_dec.dec.5.snake.beta", Read::F32, last);
  read(w.tail, "tok_dec.dec.6.conv.weight", Read::F16, last * 7);
  read(w.tailBias, "tok_dec.dec.6.conv.bias", Read::F32, 1);
  if (read.failure) return *read.failure;
  return w;
}

std::vector<float> qttsTransposedConvLayout(std::span<const float> weight, uint32_t in, uint32_t out,
                                            uint32_t kernel) {
  std::vector<float> laid(weight.size());
  for (size_t i = 0; i < in; ++i)
    for (size_t o = 0; o < out; ++o)
      for (size_t t = 0; t < kernel; ++t)
        laid[o * kernel * in + t * in + i] = weight[(i * out + o) * kernel + t];
  return laid;
}

VocoderResult<GpuCodecWeights> qttsUploadCodecWeights(const CodecWeights& w, ComputeContext& context) {
  std::optional<VocoderError> failure;
  auto up = [&](const Floats& values) -> BufferRef {
    if (failure) return nullptr;
    auto buffer = context.bufferFromSlice(values);
    if (!buffer) {
      failure = VocoderError(ComputeError::buffer("failed to create Metal buffer from slice"));
      return nullptr;
    }
    return *buffer;
  };
  GpuCodecWeights g;
  for (auto [into, from] : {std::pair{&g.preConv, &w.preConv}, {&g.preConvBias, &w.preConvBias},
                            {&g.inputProj, &w.inputProj}, {&g.inputProjBias, &w.inputProjBias},
                            {&g.outputProj, &w.outputProj}, {&g.outputProjBias, &w.outputProjBias},
                            {&g.norm, &w.norm}, {&g.stem, &w.stem}, {&g.stemBias, &w.stemBias},
                            {&g.tailAlpha, &w.tailAlpha}, {&g.tailBeta, &w.tailBeta}, {&g.tail, &w.tail},
                            {&g.tailBias, &w.tailBias}})
    *into = up(*from);
  for (const auto& L : w.layers)
    g.layers.push_back({up(L.attnNorm), up(L.attnQ), up(L.attnK), up(L.attnV), up(L.attnOutput), up(L.attnScale),
                        up(L.ffnNorm), up(L.ffnGate), up(L.ffnUp), up(L.ffnDown), up(L.ffnScale)});
  for (size_t n = 0; n < w.upsample.size(); ++n) {
    const auto& u = w.upsample[n];
    const auto C = static_cast<uint32_t>(u.convBias.size());
    g.upsample[n] = {up(qttsTransposedConvLayout(u.conv, C, C, 2)), up(u.convBias), up(u.dwconv), up(u.dwconvBias),
                     up(u.norm), up(u.normBias), up(u.gamma), up(u.pwconv1), up(u.pwconv1Bias), up(u.pwconv2),
                     up(u.pwconv2Bias)};
  }
  for (size_t n = 0; n < w.blocks.size(); ++n) {
    const auto& b = w.blocks[n];
    auto& to = g.blocks[n];
    to = {up(b.alpha), up(b.beta), up(qttsTransposedConvLayout(b.convT, b.inChannels, b.outChannels, b.kernel)),
          up(b.convTBias), b.kernel, b.inChannels, b.outChannels, b.stride, {}};
    for (size_t r = 0; r < b.units.size(); ++r) {
      const auto& u = b.units[r];
      to.units[r] = {up(u.act1Alpha), up(u.act1Beta), up(u.conv1), up(u.conv1Bias), up(u.act2Alpha),
                     up(u.act2Beta),  up(u.conv2),    up(u.conv2Bias), u.dilation};
    }
  }
  if (failure) return *failure;
  return g;
}

}  // namespace qtts
