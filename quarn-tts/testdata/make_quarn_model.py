#!/usr/bin/python3
"""Writes the speech engine's two model files with seeded random weights, in
the layout the engine reads: "qwen3-tts-0.6b.gguf" (talker, code predictor,
text tokenizer) and "qwen3-tts-tokenizer-f16.gguf" (codec decoder), with a
GGUF writer of its own, and "manifest.json" beside them listing what each
file holds (metadata kinds, tensors with type, extents and data offset).

  make_quarn_model.py OUT_DIR [options]

Shapes are numpy's (outermost first); the files list extents innermost first.
The codec's channel plan (1536, 768, 384, 192, 96) is fixed, so even the
tiny pair is about 90 MB: write it outside the source tree.

Options:
  --full                 the real dimensions (about 1 GB of talker)
  --seed N               the weights' seed (default 60)
  --stripped             a talker without its layers' seven matrices
  --stop-after-text      a talker that draws the stop code as soon as its text
                         stream gives the pad token: n text tokens, n + 1 frames
  --never-stop           a talker whose stop code never wins
                         (in both steered talkers code 3000, in the band that
                         is never drawn, leads every step's logits by far)
  --codec-kernels-equal-strides
                         transposed-convolution kernels equal to the block
                         strides 8, 5, 4, 3 (1920 samples a frame); by default
                         the kernels are twice the strides
  --cheap-codec          a codec whose four blocks upsample by 1 (kernels 1):
                         4 samples a frame, decoded in a small fraction of
                         the time, for tests that decode hundreds of frames
  --codebook-size N      the codec's codebooks hold N entries (2048 by
                         default), its metadata saying so
  --rates-array KIND:V,...
                         store upsample_rates as an array of these values of
                         KIND (UINT32, FLOAT32, ...); the blocks keep 8, 5, 4, 3
  --drop-key KEY         leave a metadata key out (either file)
  --key-kind KEY=KIND    store a metadata key as another kind (UINT8, INT32,
                         UINT64, FLOAT64, STRING, ...), its value converted
  --set-key KEY=VALUE    give a numeric metadata key another value
  --talker-only          write the talker file alone (a few MB when tiny)
  --codec-only           write the codec file alone
  --drop-tensor NAME     leave a tensor out
  --tensor-type NAME=T   declare and write a tensor as type T (F32, F16, Q8_0,
                         Q4_0, Q4_K, Q6_K)
  --predictor-type T     the code predictor's layer matrices in T (Q8_0, Q4_0,
                         Q4_K, Q6_K); with Q4_K or Q6_K, whose blocks hold 256
                         values, the tiny talker is 256 wide (head_dim 64,
                         ffn 512)
  --tensor-dims NAME=A,B declare a tensor with other extents (innermost first)
                         over the same data
  --cut N                cut the last N bytes off each file (data past the end)
  --seeds                instead, write a few small files of every value kind
                         and tensor type (seeds for the fuzzer)
"""
import argparse
import json
import struct
import zlib
from pathlib import Path

import numpy as np

TALKER_FILE = "qwen3-tts-0.6b.gguf"
CODEC_FILE = "qwen3-tts-tokenizer-f16.gguf"
ALIGNMENT = 32

# GGUF value types and tensor types.
UINT8, INT8, UINT16, INT16, UINT32, INT32, FLOAT32, BOOL, STRING, ARRAY, UINT64, INT64, FLOAT64 = range(13)
KIND_NAMES = ["UINT8", "INT8", "UINT16", "INT16", "UINT32", "INT32", "FLOAT32", "BOOL", "STRING", "ARRAY",
              "UINT64", "INT64", "FLOAT64"]
F32, F16, Q4_0, Q8_0, Q4_K, Q6_K = 0, 1, 2, 8, 12, 14
TYPE_NAMES = {F32: "F32", F16: "F16", Q4_0: "Q4_0", Q8_0: "Q8_0", Q4_K: "Q4_K", Q6_K: "Q6_K"}
# Values per block and bytes per block of the block types.
BLOCKS = {Q4_0: (32, 18), Q8_0: (32, 34), Q4_K: (256, 144), Q6_K: (256, 210)}
TYPE_CODES = {v: k for k, v in TYPE_NAMES.items()}

TINY_TALKER = dict(hidden=32, text_hidden=32, layers=2, heads=4, kv_heads=2, head_dim=8, ffn=64, vocab=3072,
                   text_vocab=151936, pred_layers=2, pred_vocab=2048, merges=64)
FULL_TALKER = dict(hidden=1024, text_hidden=2048, layers=28, heads=16, kv_heads=8, head_dim=128, ffn=3072,
                   vocab=3072, text_vocab=151936, pred_layers=5, pred_vocab=2048, merges=151387)
TINY_CODEC = dict(codebook_size=2048, codebook_dim=32, latent=32, hidden=32, layers=2, heads=4)
FULL_CODEC = dict(codebook_size=2048, codebook_dim=512, latent=1024, hidden=512, layers=8, heads=16)
CHANNELS = [1536, 768, 384, 192, 96]
STOP_CODE = 2150
BAND_FAVOURITE = 3000
TEXT_PAD = 151671
GROUPS = 15


class Tensor:
    """A tensor to write: its numpy shape, its type, and the float values
    (made in slices on demand, so the full model never sits in memory)."""

    def __init__(self, shape, type_, make):
        self.shape = list(shape)
        self.type = type_
        self.make = make  # make(count, rng) -> float32 values, in order

    @property
    def count(self):
        return int(np.prod(self.shape, dtype=np.int64))


def rng_for(seed, name):
    return np.random.default_rng([seed, zlib.crc32(name.encode())])


def normal(scale):
    return lambda n, rng: (rng.standard_normal(n, dtype=np.float32) * np.float32(scale))


def constant(value):
    return lambda n, rng: np.full(n, value, dtype=np.float32)


def fixed(array):
    flat = np.ascontiguousarray(array, dtype=np.float32).reshape(-1)
    return lambda n, rng: flat


def to_q8_0(values):
    """Blocks of 32: the binary16 scale max|x| / 127, then round(x / scale)."""
    blocks = values.astype(np.float32).reshape(-1, 32)
    amax = np.abs(blocks).max(axis=1, keepdims=True)
    scale = (amax / 127).astype(np.float16)
    wide = scale.astype(np.float32)
    with np.errstate(divide="ignore", invalid="ignore"):
        q = np.where(wide > 0, np.round(blocks / wide), 0)
    q = np.clip(q, -127, 127).astype(np.int8)
    out = np.empty((blocks.shape[0], 34), dtype=np.uint8)
    out[:, :2] = scale.view(np.uint8).reshape(-1, 2)
    out[:, 2:] = q.view(np.uint8)
    return out.tobytes()


def random_blocks(values, type_, rng):
    """Blocks of random quants whose scales give values about the size of
    `values` (their root mean square): valid blocks in the published
    layouts, not a fit of the values."""
    per_block, nbytes = BLOCKS[type_]
    count = values.size // per_block
    rms = np.float32(np.sqrt(np.mean(np.square(values, dtype=np.float64)))) if values.size else np.float32(0)
    out = rng.integers(0, 256, size=(count, nbytes), dtype=np.uint8)
    jitter = rng.uniform(0.5, 1.5, size=(count, 2)).astype(np.float32)

    def halves(column):
        return column.astype(np.float16).view(np.uint8).reshape(-1, 2)

    # (q - 8) has a root mean square near 4.6; Q4_K's d·scale·q - dmin·min
    # near 300 d; Q6_K's d·scale·(q - 32) near 1370 d.
    if type_ == Q4_0:
        out[:, 0:2] = halves(rms / 4.6 * jitter[:, 0])
    elif type_ == Q4_K:
        out[:, 0:2] = halves(rms / 300 * jitter[:, 0])
        out[:, 2:4] = halves(rms / 600 * jitter[:, 1])
    elif type_ == Q6_K:
        out[:, 208:210] = halves(rms / 1370 * jitter[:, 0])
    return out.tobytes()


def encode(values, type_, rng):
    if type_ == F32:
        return values.astype("<f4").tobytes()
    if type_ == F16:
        return values.astype("<f2").tobytes()
    if type_ == Q8_0:
        return to_q8_0(values)
    return random_blocks(values, type_, rng)


def data_bytes(type_, count):
    if type_ == F32:
        return 4 * count
    if type_ == F16:
        return 2 * count
    per_block, nbytes = BLOCKS[type_]
    return (count + per_block - 1) // per_block * nbytes


# ---- the GGUF writer ----

def pack_string(text):
    raw = text.encode("utf-8")
    return struct.pack("<Q", len(raw)) + raw


SCALAR_FORMATS = {UINT8: "<B", INT8: "<b", UINT16: "<H", INT16: "<h", UINT32: "<I", INT32: "<i", FLOAT32: "<f",
                  BOOL: "<?", UINT64: "<Q", INT64: "<q", FLOAT64: "<d"}


def pack_value(kind, value):
    if kind == STRING:
        return pack_string(value)
    if kind == ARRAY:
        element_kind, items = value
        out = [struct.pack("<IQ", element_kind, len(items))]
        out += [pack_value(element_kind, item) for item in items]
        return b"".join(out)
    return struct.pack(SCALAR_FORMATS[kind], value)


def write_gguf(path, metadata, tensors, seed, cut=0):
    """metadata: list of (key, kind, value); tensors: dict name -> Tensor.
    Returns the manifest entry of the file."""
    alignment = next((v for k, kind, v in metadata if k == "general.alignment"), ALIGNMENT)
    header = [b"GGUF", struct.pack("<IQQ", 3, len(tensors), len(metadata))]
    for key, kind, value in metadata:
        header += [pack_string(key), struct.pack("<I", kind), pack_value(kind, value)]
    offsets, offset = {}, 0
    for name, t in tensors.items():
        offsets[name] = offset
        size = data_bytes(t.type, t.count)
        offset += size + (-size % alignment)
    for name, t in tensors.items():
        dims = list(reversed(t.shape))
        header += [pack_string(name), struct.pack("<I", len(dims)), struct.pack("<%dQ" % len(dims), *dims),
                   struct.pack("<IQ", t.type, offsets[name])]
    head = b"".join(header)
    data_offset = len(head) + (-len(head) % alignment)
    with open(path, "wb") as f:
        f.write(head + b"\0" * (data_offset - len(head)))
        for name, t in tensors.items():
            rng = rng_for(seed, name)
            written, chunk = 0, 1 << 22  # whole blocks of every type
            while written < t.count:
                n = min(chunk, t.count - written)
                values = np.asarray(t.make(n, rng), dtype=np.float32)
                if values.size != n:
                    # A whole array given at once; shorter when its declared
                    # extents were changed on purpose.
                    values = np.resize(values[written:written + n], n)
                if t.type in BLOCKS and n % BLOCKS[t.type][0]:
                    values = np.concatenate([values, np.zeros(-n % BLOCKS[t.type][0], np.float32)])
                f.write(encode(values, t.type, rng))
                written += n
            f.write(b"\0" * (-data_bytes(t.type, t.count) % alignment))
        if cut:
            f.truncate(max(0, f.tell() - cut))
    return {
        "metadata": {key: KIND_NAMES[kind] for key, kind, _ in metadata},
        "tensors": [{"name": name, "type": TYPE_NAMES[t.type], "dims": list(reversed(t.shape)),
                     "offset": data_offset + offsets[name]} for name, t in tensors.items()],
    }


# ---- the talker file ----

def byte_tokens():
    """The 256 byte characters of byte-level BPE in the published order:
    the printable bytes first, then the rest mapped from U+0100 up."""
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    rest = [b for b in range(256) if b not in printable]
    return [chr(b) for b in printable] + [chr(256 + i) for i in range(len(rest))]


def vocabulary(cfg):
    tokens = byte_tokens()
    pairs = [("Ġ", "t"), ("h", "e"), ("Ġt", "he"), ("i", "n"), ("e", "r"), ("a", "n"), ("Ġ", "a"), ("o", "n"),
             ("Ġ", "s"), ("r", "e"), ("a", "t"), ("e", "n"), ("Ġ", "w"), ("o", "r"), ("Ġ", "the"),
             # "é", " é", "你", "п", "р" in mapped bytes; "h e" again, which
             # moves that pair after "Ġ t" and gives "he" a second id.
             ("Ã", "©"), ("Ġ", "Ã©"), ("ä", "½"), ("ä½", "ł"), ("Ð", "¿"), ("Ñ", "Ģ"), ("h", "e"), ("Ġw", "or")]
    merges = [a + " " + b for a, b in pairs]
    tokens += [a + b for a, b in pairs]
    # Merged, but without a token of its own: read as its characters.
    pairs.append(("l", "d"))
    merges.append("l d")
    # The remaining merges join synthetic pieces, so the lists have the
    # real model's lengths in --full.
    for i in range(cfg["merges"] - len(pairs)):
        merges.append("x%d y%d" % (i, i))
        tokens.append("x%dy%d" % (i, i))
    return tokens, merges


def talker_metadata(cfg, drop):
    tokens, merges = vocabulary(cfg)
    entries = [
        ("general.architecture", STRING, "qwen3-tts"),
        ("general.name", STRING, "quarn test talker"),
        ("general.alignment", UINT32, ALIGNMENT),
        ("qwen3-tts.block_count", UINT32, cfg["layers"]),
        ("qwen3-tts.embedding_length", UINT32, cfg["hidden"]),
        ("qwen3-tts.attention.head_count", UINT32, cfg["heads"]),
        ("qwen3-tts.attention.head_count_kv", UINT32, cfg["kv_heads"]),
        ("qwen3-tts.attention.key_length", UINT32, cfg["head_dim"]),
        ("qwen3-tts.feed_forward_length", UINT32, cfg["ffn"]),
        ("qwen3-tts.vocab_size", UINT32, cfg["vocab"]),
        ("qwen3-tts.attention.layer_norm_rms_epsilon", FLOAT32, 1e-6),
        ("qwen3-tts.rope.freq_base", FLOAT32, 1000000.0),
        ("qwen3-tts.text_hidden_size", UINT32, cfg["text_hidden"]),
        ("qwen3-tts.code_predictor.layer_count", UINT32, cfg["pred_layers"]),
        ("qwen3-tts.code_predictor.vocab_size", UINT32, cfg["pred_vocab"]),
        ("tokenizer.ggml.model", STRING, "gpt2"),
        ("tokenizer.ggml.tokens", ARRAY, (STRING, tokens)),
        ("tokenizer.ggml.merges", ARRAY, (STRING, merges)),
        ("tokenizer.ggml.bos_token_id", UINT32, 151644),
        ("tokenizer.ggml.eos_token_id", UINT32, 151645),
    ]
    return [e for e in entries if e[0] not in drop]


def layer_tensors(prefix, cfg, hidden, heads, kv_heads, ffn, with_matrices, matrix_type=Q8_0):
    hd = cfg["head_dim"]
    t = {}
    t[prefix + "attn_norm.weight"] = Tensor([hidden], F32, normal(0.1))
    if with_matrices:
        t[prefix + "attn_q.weight"] = Tensor([heads * hd, hidden], matrix_type, normal(hidden ** -0.5))
    t[prefix + "attn_q_norm.weight"] = Tensor([hd], F32, normal(0.1))
    if with_matrices:
        t[prefix + "attn_k.weight"] = Tensor([kv_heads * hd, hidden], matrix_type, normal(hidden ** -0.5))
    t[prefix + "attn_k_norm.weight"] = Tensor([hd], F32, normal(0.1))
    if with_matrices:
        t[prefix + "attn_v.weight"] = Tensor([kv_heads * hd, hidden], matrix_type, normal(hidden ** -0.5))
        t[prefix + "attn_output.weight"] = Tensor([hidden, heads * hd], matrix_type, normal((heads * hd) ** -0.5))
    t[prefix + "ffn_norm.weight"] = Tensor([hidden], F32, normal(0.1))
    if with_matrices:
        t[prefix + "ffn_gate.weight"] = Tensor([ffn, hidden], matrix_type, normal(hidden ** -0.5))
        t[prefix + "ffn_up.weight"] = Tensor([ffn, hidden], matrix_type, normal(hidden ** -0.5))
        t[prefix + "ffn_down.weight"] = Tensor([hidden, ffn], matrix_type, normal(ffn ** -0.5))
    return t


def talker_tensors(cfg, stripped, predictor_type=Q8_0):
    h, th = cfg["hidden"], cfg["text_hidden"]
    t = {
        "talker.text_embd.weight": Tensor([cfg["text_vocab"], th], Q8_0, normal(0.05)),
        "talker.text_proj.fc1.weight": Tensor([th, th], Q8_0, normal(th ** -0.5)),
        "talker.text_proj.fc1.bias": Tensor([th], F32, normal(0.02)),
        "talker.text_proj.fc2.weight": Tensor([h, th], Q8_0, normal(th ** -0.5)),
        "talker.text_proj.fc2.bias": Tensor([h], F32, normal(0.02)),
        "talker.codec_embd.weight": Tensor([cfg["vocab"], h], F16, normal(0.05)),
        "talker.codec_head.weight": Tensor([cfg["vocab"], h], F16, normal(h ** -0.5)),
        "talker.output_norm.weight": Tensor([h], F32, normal(0.1)),
    }
    for i in range(cfg["layers"]):
        t.update(layer_tensors("talker.blk.%d." % i, cfg, h, cfg["heads"], cfg["kv_heads"], cfg["ffn"],
                               not stripped))
    for i in range(cfg["pred_layers"]):
        t.update(layer_tensors("code_pred.blk.%d." % i, cfg, h, cfg["heads"], cfg["kv_heads"], cfg["ffn"], True,
                               predictor_type))
    t["code_pred.output_norm.weight"] = Tensor([h], F32, normal(0.1))
    for j in range(GROUPS):
        t["code_pred.codec_embd.%d.weight" % j] = Tensor([cfg["pred_vocab"], h], F16, normal(0.05))
        t["code_pred.lm_head.%d.weight" % j] = Tensor([cfg["pred_vocab"], h], F16, normal(h ** -0.5))
    return t


def steer_stop(t, cfg, seed, stop_after_text):
    """Weights that decide the stop code from the text alone. Hidden channel
    0 carries "the text input is the pad token", channel 1 is 1 whenever a
    text part is present; nothing else writes either channel (codec
    embeddings and the layers' output rows are 0 there), so after the final
    norm the stop code's logit is large exactly at the pad step, or never.
    Code BAND_FAVOURITE, in the band at the top of the vocabulary, leads every
    step's logits by channel 1, so only the band's mask keeps it out."""
    h, th = cfg["hidden"], cfg["text_hidden"]

    def materialise(name):
        tensor = t[name]
        values = np.asarray(tensor.make(tensor.count, rng_for(seed, name)), dtype=np.float32)
        return values.reshape(tensor.shape).copy()

    def put(name, array):
        t[name] = Tensor(list(array.shape), t[name].type, fixed(array))

    text = materialise("talker.text_embd.weight")
    text[:, 0] = 0
    text[TEXT_PAD, 0] = 8
    put("talker.text_embd.weight", text)
    fc1 = materialise("talker.text_proj.fc1.weight")
    fc1[0, :] = 0
    fc1[0, 0] = 1
    fc1[1:, 0] = 0
    put("talker.text_proj.fc1.weight", fc1)
    fc1_bias = materialise("talker.text_proj.fc1.bias")
    fc1_bias[0] = 0
    put("talker.text_proj.fc1.bias", fc1_bias)
    fc2 = materialise("talker.text_proj.fc2.weight")
    fc2[:2, :] = 0
    fc2[0, 0] = 100
    fc2[2:, 0] = 0
    put("talker.text_proj.fc2.weight", fc2)
    fc2_bias = materialise("talker.text_proj.fc2.bias")
    fc2_bias[:2] = [0, 1]
    put("talker.text_proj.fc2.bias", fc2_bias)
    names = ["talker.codec_embd.weight"] + ["code_pred.codec_embd.%d.weight" % j for j in range(GROUPS)]
    for name in names:
        table = materialise(name)
        table[:, :2] = 0
        put(name, table)
    for i in range(cfg["layers"]):
        for suffix in ["attn_output.weight", "ffn_down.weight"]:
            name = "talker.blk.%d.%s" % (i, suffix)
            if name in t:
                matrix = materialise(name)
                matrix[:2, :] = 0
                put(name, matrix)
    put("talker.output_norm.weight", np.ones(h, np.float32))
    head = materialise("talker.codec_head.weight")
    head[:, :2] = 0
    head[STOP_CODE, :] = 0
    head[STOP_CODE, 1] = -50
    if stop_after_text:
        head[STOP_CODE, 0] = 50
    head[BAND_FAVOURITE, :] = 0
    head[BAND_FAVOURITE, 1] = 50
    put("talker.codec_head.weight", head)


# ---- the codec file ----

def codec_metadata(cfg, rates, drop, rates_array=None):
    p = "qwen3-tts-tokenizer."
    entries = [
        ("general.architecture", STRING, "qwen3-tts-tokenizer"),
        ("general.name", STRING, "quarn test codec"),
        (p + "sample_rate", UINT32, 24000),
        (p + "frame_rate", FLOAT32, 12.5),
        (p + "num_codebooks", UINT32, 16),
        (p + "codebook_size", UINT32, cfg["codebook_size"]),
        (p + "decoder.codebook_dim", UINT32, cfg["codebook_dim"]),
        (p + "decoder.latent_dim", UINT32, cfg["latent"]),
        (p + "decoder.hidden_size", UINT32, cfg["hidden"]),
        (p + "decoder.num_layers", UINT32, cfg["layers"]),
        (p + "decoder.num_heads", UINT32, cfg["heads"]),
        (p + "upsample_rates", ARRAY, rates_array or (UINT32, rates)),
    ]
    return [e for e in entries if e[0] not in drop]


def snake(t, prefix, names, channels):
    for n in names:
        t[prefix + n + ".alpha"] = Tensor([channels], F32, normal(0.1))
        t[prefix + n + ".beta"] = Tensor([channels], F32, normal(0.1))


def codec_tensors(cfg, rates, kernel_factor):
    c, h, cd = cfg["latent"], cfg["hidden"], cfg["codebook_dim"]
    bias = lambda n: Tensor([n], F32, normal(0.02))
    t = {
        "tok_dec.vq_first.0.codebook": Tensor([cfg["codebook_size"], 256], F16, normal(1.0)),
    }
    for n in range(GROUPS):
        t["tok_dec.vq_rest.%d.codebook" % n] = Tensor([cfg["codebook_size"], 256], F16, normal(1.0))
    for group in ["vq_first", "vq_rest"]:
        t["tok_dec.%s.input_proj.weight" % group] = Tensor([256, cd], F16, normal(cd ** -0.5))
        t["tok_dec.%s.output_proj.weight" % group] = Tensor([cd, 256], F16, normal(256 ** -0.5))
    t["tok_dec.pre_conv.weight"] = Tensor([c, cd, 3], F16, normal((cd * 3) ** -0.5))
    t["tok_dec.pre_conv.bias"] = bias(c)
    t["tok_dec.pre_tfm.input_proj.weight"] = Tensor([h, c], Q8_0, normal(c ** -0.5))
    t["tok_dec.pre_tfm.input_proj.bias"] = bias(h)
    t["tok_dec.pre_tfm.output_proj.weight"] = Tensor([c, h], Q8_0, normal(h ** -0.5))
    t["tok_dec.pre_tfm.output_proj.bias"] = bias(c)
    t["tok_dec.pre_tfm.norm.weight"] = Tensor([h], F32, normal(0.1))
    for n in range(cfg["layers"]):
        p = "tok_dec.pre_tfm.blk.%d." % n
        t[p + "attn_norm.weight"] = Tensor([h], F32, normal(0.1))
        for name in ["attn_q", "attn_k", "attn_v"]:
            t[p + name + ".weight"] = Tensor([2 * h, h], Q8_0, normal(h ** -0.5))
        t[p + "attn_output.weight"] = Tensor([h, 2 * h], Q8_0, normal((2 * h) ** -0.5))
        t[p + "attn_scale"] = Tensor([h], F32, normal(0.1))
        t[p + "ffn_norm.weight"] = Tensor([h], F32, normal(0.1))
        t[p + "ffn_gate.weight"] = Tensor([2 * h, h], Q8_0, normal(h ** -0.5))
        t[p + "ffn_up.weight"] = Tensor([2 * h, h], Q8_0, normal(h ** -0.5))
        t[p + "ffn_down.weight"] = Tensor([h, 2 * h], Q8_0, normal((2 * h) ** -0.5))
        t[p + "ffn_scale"] = Tensor([h], F32, normal(0.1))
    for n in range(2):
        p = "tok_dec.upsample.%d." % n
        t[p + "conv.weight"] = Tensor([c, c, 2], F16, normal((2 * c) ** -0.5))
        t[p + "conv.bias"] = bias(c)
        t[p + "dwconv.weight"] = Tensor([c, 7], F16, normal(7 ** -0.5))
        t[p + "dwconv.bias"] = bias(c)
        t[p + "norm.weight"] = Tensor([c], F32, normal(0.1))
        t[p + "norm.bias"] = bias(c)
        t[p + "gamma"] = Tensor([c], F32, normal(0.1))
        t[p + "pwconv1.weight"] = Tensor([4 * c, c], F16, normal(c ** -0.5))
        t[p + "pwconv1.bias"] = bias(4 * c)
        t[p + "pwconv2.weight"] = Tensor([c, 4 * c], F16, normal((4 * c) ** -0.5))
        t[p + "pwconv2.bias"] = bias(c)
    t["tok_dec.dec.0.conv.weight"] = Tensor([CHANNELS[0], c, 7], F16, normal((7 * c) ** -0.5))
    t["tok_dec.dec.0.conv.bias"] = bias(CHANNELS[0])
    for n in range(1, 5):
        p = "tok_dec.dec.%d." % n
        cin, cout, stride = CHANNELS[n - 1], CHANNELS[n], rates[n - 1]
        snake(t, p, ["snake"], cin)
        t[p + "conv_t.weight"] = Tensor([cin, cout, kernel_factor * stride], F16, normal((cin * 2) ** -0.5))
        t[p + "conv_t.bias"] = bias(cout)
        for r in (2, 3, 4):
            q = p + "res.%d." % r
            snake(t, q, ["act1"], cout)
            t[q + "conv1.weight"] = Tensor([cout, cout, 7], F16, normal((7 * cout) ** -0.5))
            t[q + "conv1.bias"] = bias(cout)
            snake(t, q, ["act2"], cout)
            t[q + "conv2.weight"] = Tensor([cout, cout, 1], F16, normal(cout ** -0.5))
            t[q + "conv2.bias"] = bias(cout)
    snake(t, "tok_dec.dec.5.", ["snake"], CHANNELS[4])
    t["tok_dec.dec.6.conv.weight"] = Tensor([1, CHANNELS[4], 7], F16, normal((7 * CHANNELS[4]) ** -0.5))
    t["tok_dec.dec.6.conv.bias"] = bias(1)
    return t


# ---- damage, and the fuzzer's seeds ----

def rekey(metadata, args):
    """The metadata entries with the kinds and values the options ask for."""
    kinds = dict(spec.split("=", 1) for spec in args.key_kind)
    values = dict(spec.split("=", 1) for spec in args.set_key)
    out = []
    for key, kind, value in metadata:
        if key in values:
            value = float(values[key]) if kind in (FLOAT32, FLOAT64) else int(values[key])
        if key in kinds:
            kind = KIND_NAMES.index(kinds[key])
            if kind == STRING:
                value = str(value)
            elif kind in (FLOAT32, FLOAT64):
                value = float(value)
            else:
                value = int(value)
        out.append((key, kind, value))
    return out


def damage(tensors, args):
    for name in args.drop_tensor:
        tensors.pop(name, None)
    for spec in args.tensor_type:
        name, type_name = spec.split("=", 1)
        if name in tensors:
            tensors[name].type = TYPE_CODES[type_name]
    for spec in args.tensor_dims:
        name, dims = spec.split("=", 1)
        if name in tensors:
            shape = list(reversed([int(d) for d in dims.split(",")]))
            tensors[name] = Tensor(shape, tensors[name].type, tensors[name].make)


def write_seeds(out):
    every_kind = [
        ("u8", UINT8, 7), ("i8", INT8, -7), ("u16", UINT16, 700), ("i16", INT16, -700), ("u32", UINT32, 70000),
        ("i32", INT32, -1), ("f32", FLOAT32, 0.5), ("bool", BOOL, True), ("s", STRING, "héllo"),
        ("u64", UINT64, 1 << 40), ("i64", INT64, -(1 << 40)), ("f64", FLOAT64, 1e-6),
        ("tokens", ARRAY, (STRING, ["a", "b", "Ġc"])),
        ("nested", ARRAY, (ARRAY, [(UINT8, [1, 2]), (STRING, ["x"])])),
        ("general.alignment", UINT32, 64),
    ]
    tensors = {
        "f32": Tensor([3, 2], F32, normal(1.0)),
        "f16": Tensor([5], F16, normal(1.0)),
        "q8": Tensor([2, 32], Q8_0, normal(1.0)),
        "scalar": Tensor([], F32, constant(1.0)),
    }
    write_gguf(out / "every-kind.gguf", every_kind, tensors, 1)
    quants = {
        "q4_0": Tensor([3, 96], Q4_0, normal(0.1)),
        "q8_0": Tensor([3, 96], Q8_0, normal(0.1)),
        "q4_k": Tensor([3, 512], Q4_K, normal(0.1)),
        "q6_k": Tensor([3, 512], Q6_K, normal(0.1)),
    }
    write_gguf(out / "quants.gguf", [], quants, 1)
    write_gguf(out / "empty.gguf", [], {}, 1)
    small = TINY_TALKER | dict(text_vocab=4, vocab=4, pred_vocab=4, merges=15, layers=1, pred_layers=1)
    talker = {k: v for k, v in talker_tensors(small, False).items() if not k.startswith("code_pred.lm_head")}
    write_gguf(out / "talker-index.gguf", talker_metadata(small, set())[:12], talker, 1)


def rates_array(spec):
    """"KIND:V,..." as an array value of that element kind, or None."""
    if not spec:
        return None
    kind_name, values = spec.split(":", 1)
    kind = KIND_NAMES.index(kind_name)
    cast = float if kind in (FLOAT32, FLOAT64) else int
    return (kind, [cast(v) for v in values.split(",")])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", type=Path)
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--seed", type=int, default=60)
    parser.add_argument("--stripped", action="store_true")
    steering = parser.add_mutually_exclusive_group()
    steering.add_argument("--stop-after-text", action="store_true")
    steering.add_argument("--never-stop", action="store_true")
    parser.add_argument("--codec-kernels-equal-strides", action="store_true")
    parser.add_argument("--cheap-codec", action="store_true")
    parser.add_argument("--codebook-size", type=int, default=None)
    parser.add_argument("--rates-array", default=None)
    parser.add_argument("--drop-key", action="append", default=[])
    parser.add_argument("--key-kind", action="append", default=[])
    parser.add_argument("--set-key", action="append", default=[])
    parser.add_argument("--talker-only", action="store_true")
    parser.add_argument("--codec-only", action="store_true")
    parser.add_argument("--drop-tensor", action="append", default=[])
    parser.add_argument("--tensor-type", action="append", default=[])
    parser.add_argument("--tensor-dims", action="append", default=[])
    parser.add_argument("--predictor-type", choices=["Q8_0", "Q4_0", "Q4_K", "Q6_K"], default="Q8_0")
    parser.add_argument("--cut", type=int, default=0)
    parser.add_argument("--seeds", action="store_true")
    args = parser.parse_args()
    if args.full and (args.stop_after_text or args.never_stop):
        parser.error("the steered talkers are small ones")
    args.out_dir.mkdir(parents=True, exist_ok=True)
    if args.seeds:
        write_seeds(args.out_dir)
        return

    talker_cfg = FULL_TALKER if args.full else TINY_TALKER
    predictor_type = TYPE_CODES[args.predictor_type]
    if predictor_type in (Q4_K, Q6_K) and not args.full:
        talker_cfg = TINY_TALKER | dict(hidden=256, head_dim=64, ffn=512)
    codec_cfg = FULL_CODEC if args.full else TINY_CODEC
    if args.codebook_size:
        codec_cfg = codec_cfg | dict(codebook_size=args.codebook_size)
    rates = [1, 1, 1, 1] if args.cheap_codec else [8, 5, 4, 3]
    drop = set(args.drop_key)

    talker = talker_tensors(talker_cfg, args.stripped, predictor_type)
    if args.stop_after_text or args.never_stop:
        steer_stop(talker, talker_cfg, args.seed, args.stop_after_text)
    equal_kernels = args.codec_kernels_equal_strides or args.cheap_codec
    codec = codec_tensors(codec_cfg, rates, 1 if equal_kernels else 2)
    damage(talker, args)
    damage(codec, args)
    manifest = {}
    if not args.codec_only:
        manifest[TALKER_FILE] = write_gguf(args.out_dir / TALKER_FILE, rekey(talker_metadata(talker_cfg, drop), args),
                                           talker, args.seed, args.cut)
    if not args.talker_only:
        metadata = codec_metadata(codec_cfg, rates, drop, rates_array(args.rates_array))
        manifest[CODEC_FILE] = write_gguf(args.out_dir / CODEC_FILE, rekey(metadata, args),
                                          codec, args.seed, args.cut)
    (args.out_dir / "manifest.json").write_text(json.dumps(manifest, indent=1))


if __name__ == "__main__":
    main()
