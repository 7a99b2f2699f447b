/*
 * Loads the weights of the talker and of the predictor from a mapped GGUF file, checking the type
 * and extents of each tensor it takes. One buffer spans the whole file, and tensors used in place
 * are byte offsets into it; the codec head and the predictor's tables are converted from F16 into
 * float buffers of their own. Both loaders store the file's mapping and buffer in the result
 * first, then resolve tensors by name. The first error ends loading and is returned in place of
 * the weights.
 */
#include "quarn-tts/tts/weights.h"

#include <initializer_list>
#include <string>

#include "quarn-tts/gguf/gguf_convert.h"

namespace qtts {
namespace {

using Error = ModelError;

// Gives "[1024, 2048]" for two extents and "[]" for none.
std::string dimsText(const std::vector<uint64_t>& dims) {
  std::string text = "[";
  for (size_t i = 0; i < dims.size(); ++i) text += (i ? ", " : "") + std::to_string(dims[i]);
  return text + "]";
}

ConfigError badTensor(const std::string& name, const std::string& why) {
  return {"bad tensor: " + name + ": " + why};
}

// The tensor must have one of `types` and exactly these extents (innermost
// first); a block type also needs rows of whole blocks, and `inputMultiple`
// a row length divisible by it.
std::optional<ConfigError> checkTensor(const GgufTensorInfo& info, std::initializer_list<GgmlType> types,
                                       std::vector<uint64_t> dims) {
  bool typeOk = false;
  std::string expected;
  // The loop runs on after a match because it also gathers the names for the message, such as "F16
  // or Q8_0".
  for (GgmlType t : types) {
    typeOk = typeOk || info.type == t;
    expected += (expected.empty() ? "" : " or ") + std::string(ggmlTypeName(t));
  }
  if (!typeOk)
    return badTensor(info.name, "type " + std::string(ggmlTypeName(info.type)) + ", expected " + expected);
  // Number and order of the extents must match too, so a vector does not pass for a matrix with
  // one row.
  if (info.dims != dims) return badTensor(info.name, "extents " + dimsText(info.dims) + ", expected " + dimsText(dims));
  const uint32_t block = ggmlTypeTraits(info.type).blockElements;
  // The first extent is the row length. Q8_0 has blocks of 32 values, so a row of 1000 leaves 8
  // over and is refused; plain float types have blocks of one and pass.
  if (!dims.empty() && dims[0] % block)
    return badTensor(info.name, "rows of " + std::to_string(dims[0]) + " values are not whole blocks of " +
                                    std::to_string(block));
  return std::nullopt;
}

// A table read as F16 into a float buffer of its own.
vexa::Expected<BufferRef, Error> convertTable(ComputeContext& context, const GgufFile& file, const std::string& name,
                                              std::vector<uint64_t> dims) {
  auto info = qttsGgufTensorInfo(file, name);
  if (!info) return Error(info.error());
  // F16 alone is accepted because the conversion below reads the data as half floats. The check
  // comes first, so wrongly typed bytes are never converted.
  if (auto bad = checkTensor(*info, {GgmlType::F16}, std::move(dims))) return Error(*bad);
  auto data = qttsGgufTensorData(file, name);
  if (!data) return Error(data.error());
  auto values = qttsGgufF16ToF32(*data, *ggufElementCount(*info));
  auto buffer = context.bufferFromSlice(values);
  if (!buffer) return Error(ComputeError::buffer("failed to create Metal buffer from slice"));
  return *buffer;
}

// Holds the file by reference, so it must not outlive it; both loaders keep it as a local.
struct Resolver {
  const GgufFile& file;
  BufferRef buffer;

  // A tensor of the file as an offset into the whole-file view, checked.
  vexa::Expected<TensorRef, Error> required(const std::string& name, std::initializer_list<GgmlType> types,
                                            std::vector<uint64_t> dims) const {
    auto info = qttsGgufTensorInfo(file, name);
    if (!info) return Error(info.error());
    if (auto bad = checkTensor(*info, types, std::move(dims))) return Error(*bad);
    // The tensor's own offset counts from the data section while the buffer starts at the file's
    // first byte, so both are added: 4096 and 256 give 4352. The last field is the row count, the
    // outer extent of a matrix or 1 for a vector.
    return TensorRef{buffer, file.dataOffset + info->offset, true, info->dims.size() > 1 ? info->dims.back() : 1};
  }
};

// Extents are 64-bit here to compare directly with those in the file. The field order differs from
// the LayerShape in transformer.h, and both are filled by position.
struct LayerShape {
  uint64_t hidden, qDim, kvDim, ffn, headDim;
};

// The eleven tensors of a layer; `optionalMatrices` lets the seven matrices
// be absent (a stripped talker), and `types` records each matrix's type.
vexa::Expected<LayerWeights, Error> loadLayer(const Resolver& r, const std::string& prefix, const LayerShape& s,
                                              std::initializer_list<GgmlType> matrixTypes, bool optionalMatrices,
                                              std::array<GgmlType, 7>* types) {
  LayerWeights w;
  struct Entry {
    const char* suffix;
    TensorRef* into;
    bool matrix;
    std::vector<uint64_t> dims;
  };
  // Extents are input width, then output width. The order of the matrix entries is a contract: it
  // fixes their indices in `types`, which the layer encoders read as query, key, value, output,
  // gate, up, down.
  const Entry entries[] = {
      {"attn_norm.weight", &w.attnNorm, false, {s.hidden}},
      {"attn_q.weight", &w.attnQ, true, {s.hidden, s.qDim}},
      {"attn_q_norm.weight", &w.attnQNorm, false, {s.headDim}},
      {"attn_k.weight", &w.attnK, true, {s.hidden, s.kvDim}},
      {"attn_k_norm.weight", &w.attnKNorm, false, {s.headDim}},
      {"attn_v.weight", &w.attnV, true, {s.hidden, s.kvDim}},
      {"attn_output.weight", &w.attnOutput, true, {s.qDim, s.hidden}},
      {"ffn_norm.weight", &w.ffnNorm, false, {s.hidden}},
      {"ffn_gate.weight", &w.ffnGate, true, {s.hidden, s.ffn}},
      {"ffn_up.weight", &w.ffnUp, true, {s.hidden, s.ffn}},
      {"ffn_down.weight", &w.ffnDown, true, {s.ffn, s.hidden}},
  };
  size_t matrix = 0;
  for (const Entry& e : entries) {
    const std::string name = prefix + e.suffix;
    if (e.matrix && optionalMatrices && !r.file.tensors.contains(name)) {
      *e.into = TensorRef{r.buffer, 0, false};
      // An absent matrix still takes its index, so the ones after it keep theirs: with the key
      // matrix gone, the value matrix is still number 2.
      ++matrix;
      continue;
    }
    // The norms must be there as F32 even when the matrices may be absent.
    auto ref = e.matrix ? r.required(name, matrixTypes, e.dims) : r.required(name, {GgmlType::F32}, e.dims);
    if (!ref) return ref.error();
    *e.into = *ref;
    if (e.matrix) {
      if (types) (*types)[matrix] = r.file.tensors.at(name).type;
      ++matrix;
    }
  }
  return w;
}

vexa::Expected<BufferRef, Error> wholeFile(ComputeContext& context, const GgufFile& file) {
  auto buffer = context.bufferFromBytes(file.mapping->data(), file.mapping->size(), file.mapping);
  if (!buffer) return Error(buffer.error());
  return *buffer;
}

}  // namespace

vexa::Expected<TalkerWeights, ModelError> qttsLoadTalkerWeights(ComputeContext& context, const GgufFile& file,
                                                                  const TalkerConfig& c) {
  TalkerWeights w;
  w.mapping = file.mapping;
  auto buffer = wholeFile(context, file);
  if (!buffer) return buffer.error();
  w.fileBuffer = *buffer;
  // Only the first layer's query matrix is probed. Whether each matrix is there is recorded in its
  // own TensorRef, which qttsTalkerHasMatrices checks before a step.
  w.hasProjections = file.tensors.contains("talker.blk.0.attn_q.weight");
  Resolver r{file, w.fileBuffer};

  // The prompt embeds text ids up to kHighestPromptTextId; the table may
  // hold more rows.
  auto textInfo = qttsGgufTensorInfo(file, "talker.text_embd.weight");
  if (!textInfo) return Error(textInfo.error());
  // A table that is not two-dimensional counts as having no rows and so fails the test below with
  // its real extents in the message. Ids start at 0, so a highest id of 9 would need 10 rows.
  const uint64_t textRows = textInfo->dims.size() == 2 ? textInfo->dims[1] : 0;
  if (textRows <= kHighestPromptTextId)
    return Error(badTensor("talker.text_embd.weight", "extents " + dimsText(textInfo->dims) + ", expected [" +
                                                          std::to_string(c.textHidden) + ", at least " +
                                                          std::to_string(kHighestPromptTextId + 1) + "]"));
  struct Entry {
    const char* name;
    TensorRef* into;
    std::initializer_list<GgmlType> types;
    std::vector<uint64_t> dims;
  };
  // The row count put in here is the file's own, already tested above, so for this table the
  // extent check really tests only the width. The two projections lead from textHidden to
  // textHidden and then to hidden.
  const Entry entries[] = {
      {"talker.text_embd.weight", &w.textEmbd, {GgmlType::F16, GgmlType::Q8_0}, {c.textHidden, textRows}},
      {"talker.text_proj.fc1.weight", &w.textProjFc1Weight, {GgmlType::Q8_0}, {c.textHidden, c.textHidden}},
      {"talker.text_proj.fc1.bias", &w.textProjFc1Bias, {GgmlType::F32}, {c.textHidden}},
      {"talker.text_proj.fc2.weight", &w.textProjFc2Weight, {GgmlType::Q8_0}, {c.textHidden, c.hidden}},
      {"talker.text_proj.fc2.bias", &w.textProjFc2Bias, {GgmlType::F32}, {c.hidden}},
      {"talker.codec_embd.weight", &w.codecEmbd, {GgmlType::F16}, {c.hidden, c.vocab}},
      {"talker.output_norm.weight", &w.outputNorm, {GgmlType::F32}, {c.hidden}},
  };
  for (const Entry& e : entries) {
    auto ref = r.required(e.name, e.types, e.dims);
    if (!ref) return ref.error();
    *e.into = *ref;
  }
  // Two types were accepted for this table, so the one found is kept for whoever reads it.
  w.textEmbdIsQ8_0 = textInfo->type == GgmlType::Q8_0;

  auto head = convertTable(context, file, "talker.codec_head.weight", {c.hidden, c.vocab});
  if (!head) return head.error();
  // The converted head has a buffer to itself, hence offset 0 instead of a place in the file.
  w.codecHead = TensorRef{*head, 0, true, c.vocab};

  const LayerShape shape{c.hidden, c.qDim, c.kvDim, c.ffn, c.headDim};
  for (uint32_t i = 0; i < c.layers; ++i) {
    // No types are recorded because Q8_0 is the only one accepted, which is what
    // kTalkerMatrixTypes states for the encoder. Absent matrices are allowed here, so a stripped
    // talker loads and is refused only when a step is encoded.
    auto layer = loadLayer(r, "talker.blk." + std::to_string(i) + ".", shape, {GgmlType::Q8_0}, true, nullptr);
    if (!layer) return layer.error();
    w.layers.push_back(*layer);
  }
  return w;
}

vexa::Expected<PredictorWeights, ModelError> qttsLoadPredictorWeights(ComputeContext& context, const GgufFile& file,
                                                                        const PredictorConfig& c) {
  PredictorWeights w;
  w.mapping = file.mapping;
  auto buffer = wholeFile(context, file);
  if (!buffer) return buffer.error();
  w.fileBuffer = *buffer;
  Resolver r{file, w.fileBuffer};
  auto norm = r.required("code_pred.output_norm.weight", {GgmlType::F32}, {c.hidden});
  if (!norm) return norm.error();
  w.outputNorm = *norm;

  const LayerShape shape{c.hidden, c.qDim, c.kvDim, c.ffn, c.headDim};
  for (uint32_t i = 0; i < c.layers; ++i) {
    PredictorLayerWeights layer;
    // Four block types are accepted and may differ between matrices of one layer, so each is
    // recorded for the products to choose by. Here an absent matrix is an error.
    auto weights = loadLayer(r, "code_pred.blk." + std::to_string(i) + ".", shape,
                             {GgmlType::Q4_0, GgmlType::Q8_0, GgmlType::Q4_K, GgmlType::Q6_K}, false, &layer.types);
    if (!weights) return weights.error();
    layer.weights = *weights;
    w.layers.push_back(layer);
  }
  // Table j of `codecEmbd` and head j of `lmHead` belong to the same number, so both are pushed in
  // one round. As floats, each takes hidden × vocab × 4 bytes: 1024 by 2048 would be 8 MiB, and
  // the thirty together 240 MiB.
  for (int j = 0; j < 15; ++j) {
    auto embd = convertTable(context, file, "code_pred.codec_embd." + std::to_string(j) + ".weight", {c.hidden, c.vocab});
    if (!embd) return embd.error();
    w.codecEmbd.push_back(*embd);
    auto head = convertTable(context, file, "code_pred.lm_head." + std::to_string(j) + ".weight", {c.hidden, c.vocab});
    if (!head) return head.error();
    w.lmHead.push_back(*head);
  }
  return w;
}

}  // namespace qtts
