#!/usr/bin/python3
"""Reference numerics of the speech engine in numpy, written from the model
file format's description alone, for the engine's tests to hold its C++ to.

  quarn_reference.py f16 IN OUT
      IN holds little-endian binary16 values; OUT gets each as float32
  quarn_reference.py q8_0 COUNT IN OUT
      IN holds Q8_0 blocks (a binary16 scale, then 32 signed bytes); OUT gets
      the first COUNT values scale * byte as float32
  quarn_reference.py q4_0|q4_k|q6_k COUNT IN OUT
      the same for the other block types of the predictor's matrices
  quarn_reference.py talker FILE P IN OUT
      IN holds N >= P rows of the talker's width: the prompt's P embeddings,
      then one input embedding per single step after it. OUT gets the
      prompt's last hidden state, then per step its logits, its output-normed
      state and its final residual state, then per layer the N cached key
      rows and the N cached value rows
  quarn_reference.py predictor FILE IN OUT
      IN holds records of the talker's width of floats (a talker state), then
      code 0 and the engine's 15 codes as floats. OUT gets per record the
      15 codes the predictor's greedy choice gives, each position fed the
      engine's code before it, then how far each chosen logit leads the next
  quarn_reference.py generate FILE LANGUAGE_ID IN OUT
      IN holds, as floats, the count of text tokens, the tokens, then the
      engine's frames of 16 codes. OUT gets per frame the reference's 16
      codes and 16 margins (a sampled code 0 echoed with margin -1), then the
      talker's logits of every step after the first frame, each step fed the
      engine's newest frame and the text stream
  quarn_reference.py decode CODEC_FILE IN OUT
      IN holds frames of 16 little-endian uint32 codes; OUT gets the codec
      decoder's samples for them
  quarn_reference.py bpe TEXT
      prints the ids of TEXT under the generated talker's vocabulary and
      merges, template ids included, separated by spaces

OUT is little-endian float32."""
import sys
from pathlib import Path

import numpy as np

Q8_0_BLOCK = 32
Q8_0_BLOCK_BYTES = 2 + Q8_0_BLOCK


def f16_to_f32(raw):
    return np.frombuffer(raw, dtype="<f2").astype(np.float32)


def dequant_q8_0(raw, count):
    whole = len(raw) // Q8_0_BLOCK_BYTES * Q8_0_BLOCK_BYTES
    blocks = np.frombuffer(raw[:whole], dtype=np.uint8).reshape(-1, Q8_0_BLOCK_BYTES)
    scales = blocks[:, :2].copy().view("<f2").astype(np.float32)
    values = blocks[:, 2:].view(np.int8).astype(np.float32)
    with np.errstate(invalid="ignore"):
        return (scales * values).reshape(-1)[:count]


def blocks_of(raw, nbytes):
    whole = len(raw) // nbytes * nbytes
    return np.frombuffer(raw[:whole], dtype=np.uint8).reshape(-1, nbytes)


def halves_at(blocks, at):
    return blocks[:, at:at + 2].copy().view("<f2").astype(np.float32)


def dequant_q4_0(raw, count):
    """18 bytes: the binary16 scale d, then 16 bytes whose low nibbles are
    values 0-15 and high nibbles values 16-31, each (nibble - 8) * d."""
    blocks = blocks_of(raw, 18)
    d = halves_at(blocks, 0)
    qs = blocks[:, 2:]
    q = np.concatenate([qs & 0xF, qs >> 4], axis=1).astype(np.int32) - 8
    return (d * q.astype(np.float32)).reshape(-1)[:count]


def k4_scales(scales):
    """The eight six-bit scales and minimums packed in twelve bytes."""
    sc = np.empty((scales.shape[0], 8), dtype=np.uint8)
    mn = np.empty((scales.shape[0], 8), dtype=np.uint8)
    sc[:, :4] = scales[:, 0:4] & 63
    mn[:, :4] = scales[:, 4:8] & 63
    sc[:, 4:] = (scales[:, 8:12] & 0xF) | ((scales[:, 0:4] >> 6) << 4)
    mn[:, 4:] = (scales[:, 8:12] >> 4) | ((scales[:, 4:8] >> 6) << 4)
    return sc.astype(np.float32), mn.astype(np.float32)


def dequant_q4_k(raw, count):
    """144 bytes: binary16 d and dmin, twelve bytes of scales and minimums,
    128 bytes of nibbles. Values 64j ... 64j+31 are the low nibbles of bytes
    32j ... 32j+31 with sub-block 2j's scale and minimum, the next 32 their
    high nibbles with sub-block 2j+1's: d * scale * q - dmin * min."""
    blocks = blocks_of(raw, 144)
    d, dmin = halves_at(blocks, 0), halves_at(blocks, 2)
    sc, mn = k4_scales(blocks[:, 4:16])
    qs = blocks[:, 16:].reshape(-1, 4, 32)
    q = np.stack([qs & 0xF, qs >> 4], axis=2).reshape(-1, 8, 32).astype(np.float32)
    scale = (d * sc)[:, :, None]
    minimum = (dmin * mn)[:, :, None]
    return (scale * q - minimum).reshape(-1)[:count]


def dequant_q6_k(raw, count):
    """210 bytes: 128 of low nibbles, 64 of high bit pairs, sixteen signed
    scales, binary16 d. In each half of 128 values, value l + 32g takes the
    low (g = 0, 1) or high (g = 2, 3) nibble of low byte l + 32(g mod 2) and
    bits 2g, 2g+1 of high byte l, minus 32; each sixteen values share one
    scale."""
    blocks = blocks_of(raw, 210)
    d = halves_at(blocks, 208)
    scales = blocks[:, 192:208].view(np.int8).astype(np.float32)
    out = np.empty((blocks.shape[0], 256), dtype=np.float32)
    for half in range(2):
        ql = blocks[:, 64 * half:64 * half + 64].astype(np.int32)
        qh = blocks[:, 128 + 32 * half:128 + 32 * half + 32].astype(np.int32)
        for g in range(4):
            low = ql[:, 32 * (g % 2):32 * (g % 2) + 32]
            low = low & 0xF if g < 2 else low >> 4
            q = (low | (((qh >> (2 * g)) & 3) << 4)) - 32
            for s in range(2):
                sc = scales[:, 8 * half + 2 * g + s][:, None]
                out[:, 128 * half + 32 * g + 16 * s:128 * half + 32 * g + 16 * s + 16] = \
                    (d * sc) * q[:, 16 * s:16 * s + 16].astype(np.float32)
    return out.reshape(-1)[:count]


# ---- the talker, from the model file ----

GGUF_SCALARS = {0: "<B", 1: "<b", 2: "<H", 3: "<h", 4: "<I", 5: "<i", 6: "<f", 7: "<?", 10: "<Q", 11: "<q",
                12: "<d"}
TYPE_SIZES = {0: (1, 4), 1: (1, 2), 2: (32, 18), 8: (32, 34), 12: (256, 144), 14: (256, 210)}


class Gguf:
    """The metadata and tensors of a model file: values by key, and each
    tensor's type, extents (innermost first) and absolute data offset."""

    def __init__(self, path):
        import struct
        self.raw = open(path, "rb").read()
        self.at = 0
        magic, version, tensors, entries = struct.unpack_from("<IIQQ", self.raw, 0)
        self.at = 24
        self.meta = {}
        for _ in range(entries):
            key = self.string()
            self.meta[key] = self.value(self.u32())
        self.tensors = {}
        for _ in range(tensors):
            name = self.string()
            dims = [self.u64() for _ in range(self.u32())]
            type_ = self.u32()
            self.tensors[name] = (type_, dims, self.u64())
        alignment = self.meta.get("general.alignment", 32)
        data = self.at + (-self.at % alignment)
        self.tensors = {n: (t, d, data + o) for n, (t, d, o) in self.tensors.items()}

    def unpack(self, fmt):
        import struct
        value = struct.unpack_from(fmt, self.raw, self.at)[0]
        self.at += struct.calcsize(fmt)
        return value

    def u32(self):
        return self.unpack("<I")

    def u64(self):
        return self.unpack("<Q")

    def string(self):
        n = self.u64()
        text = self.raw[self.at:self.at + n].decode("utf-8", "replace")
        self.at += n
        return text

    def value(self, kind):
        if kind == 8:
            return self.string()
        if kind == 9:
            element, n = self.u32(), self.u64()
            return [self.value(element) for _ in range(n)]
        return self.unpack(GGUF_SCALARS[kind])

    def number(self, key):
        return self.meta["qwen3-tts." + key]

    def tensor(self, name):
        """As float64, outermost extent first."""
        type_, dims, offset = self.tensors[name]
        count = int(np.prod(dims))
        per_block, nbytes = TYPE_SIZES[type_]
        raw = self.raw[offset:offset + (count + per_block - 1) // per_block * nbytes]
        read = {0: lambda r, n: np.frombuffer(r, dtype="<f4")[:n], 1: lambda r, n: f16_to_f32(r)[:n],
                2: dequant_q4_0, 8: dequant_q8_0, 12: dequant_q4_k, 14: dequant_q6_k}[type_]
        return read(raw, count).astype(np.float64).reshape(list(reversed(dims)))


def rms_norm(x, weight, eps):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * weight


def rotate(x, positions, base):
    """x: (positions, heads, head_dim); element i turns with i + head_dim/2
    by position * base^(-2i/head_dim)."""
    half = x.shape[-1] // 2
    freq = base ** (-2.0 * np.arange(half) / x.shape[-1])
    angle = np.asarray(positions, dtype=np.float64)[:, None, None] * freq[None, None, :]
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * np.cos(angle) - b * np.sin(angle), a * np.sin(angle) + b * np.cos(angle)], axis=-1)


class Transformer:
    """The layers under `prefix` ("talker.blk." or "code_pred.blk.") with a
    key/value cache of their own; the head count from the query matrix."""

    def __init__(self, f, prefix, layers):
        self.hidden = f.number("embedding_length")
        self.head_dim = f.number("attention.key_length")
        self.eps = float(np.float32(f.number("attention.layer_norm_rms_epsilon")))
        self.base = float(np.float32(f.number("rope.freq_base")))
        names = ["attn_norm", "attn_q", "attn_q_norm", "attn_k", "attn_k_norm", "attn_v", "attn_output",
                 "ffn_norm", "ffn_gate", "ffn_up", "ffn_down"]
        self.weights = [{n: f.tensor("%s%d.%s.weight" % (prefix, i, n)) for n in names} for i in range(layers)]
        self.heads = self.weights[0]["attn_q"].shape[0] // self.head_dim
        self.kv_heads = self.weights[0]["attn_k"].shape[0] // self.head_dim
        self.reset()

    def reset(self):
        self.keys = [np.zeros((0, self.kv_heads, self.head_dim)) for _ in self.weights]
        self.values = [np.zeros((0, self.kv_heads, self.head_dim)) for _ in self.weights]

    def forward(self, x):
        """Rows of x at the next positions, each attending to the cache and
        to itself and the rows before it; returns the final residual rows."""
        n, hd = x.shape[0], self.head_dim
        start = self.keys[0].shape[0]
        positions = np.arange(start, start + n)
        group = self.heads // self.kv_heads
        for i, w in enumerate(self.weights):
            h = rms_norm(x, w["attn_norm"], self.eps)
            q = (h @ w["attn_q"].T).reshape(n, self.heads, hd)
            k = (h @ w["attn_k"].T).reshape(n, self.kv_heads, hd)
            v = (h @ w["attn_v"].T).reshape(n, self.kv_heads, hd)
            q = rotate(rms_norm(q, w["attn_q_norm"], self.eps), positions, self.base)
            k = rotate(rms_norm(k, w["attn_k_norm"], self.eps), positions, self.base)
            self.keys[i] = np.concatenate([self.keys[i], k])
            self.values[i] = np.concatenate([self.values[i], v])
            out = np.zeros((n, self.heads, hd))
            for r in range(n):
                seen = start + r + 1
                for head in range(self.heads):
                    keys = self.keys[i][:seen, head // group]
                    scores = keys @ q[r, head] / np.sqrt(hd)
                    weights = np.exp(scores - scores.max())
                    out[r, head] = (weights / weights.sum()) @ self.values[i][:seen, head // group]
            x = x + out.reshape(n, -1) @ w["attn_output"].T
            h = rms_norm(x, w["ffn_norm"], self.eps)
            gate, up = h @ w["ffn_gate"].T, h @ w["ffn_up"].T
            x = x + (gate / (1 + np.exp(-gate)) * up) @ w["ffn_down"].T
        return x


class Talker(Transformer):
    def __init__(self, path):
        f = Gguf(path)
        super().__init__(f, "talker.blk.", f.number("block_count"))
        self.file = f
        self.output_norm = f.tensor("talker.output_norm.weight")
        self.head = f.tensor("talker.codec_head.weight")
        self.vocab = self.head.shape[0]


def talker_run(path, prompt, rows):
    t = Talker(path)
    out = [t.forward(rows[:prompt])[-1]]
    for row in rows[prompt:]:
        x = t.forward(row[None, :])[0]
        normed = rms_norm(x, t.output_norm, t.eps)
        out += [normed @ t.head.T, normed, x]
    for i in range(len(t.weights)):
        out += [t.keys[i].reshape(-1), t.values[i].reshape(-1)]
    return np.concatenate([np.ravel(o) for o in out])


STOP_CODE = 2150
BAND = 1024
TEXT_PAD = 151671
STREAM_END = 151673
GROUPS = 15


def best_and_margin(logits, allowed=None):
    """The first largest logit's index among `allowed` (all by default) and
    how far it leads the next largest."""
    order = np.arange(len(logits)) if allowed is None else np.asarray(allowed)
    values = logits[order]
    best = int(order[np.argmax(values)])
    rest = np.delete(values, np.argmax(values))
    return best, float(logits[best] - rest.max()) if rest.size else np.inf


class Predictor(Transformer):
    def __init__(self, f, talker_codec):
        super().__init__(f, "code_pred.blk.", f.number("code_predictor.layer_count"))
        self.output_norm = f.tensor("code_pred.output_norm.weight")
        self.tables = [f.tensor("code_pred.codec_embd.%d.weight" % j) for j in range(GROUPS)]
        self.heads_out = [f.tensor("code_pred.lm_head.%d.weight" % j) for j in range(GROUPS)]
        self.talker_codec = talker_codec

    def run(self, state, code0, given):
        """Codes 1 to 15 with their margins; position p >= 2 reads the
        engine's code p - 1 (`given`), so one near tie does not set the
        rest apart."""
        self.reset()
        x = self.forward(np.stack([state, self.talker_codec[code0]]))[-1]
        codes, margins = [], []
        for j in range(1, GROUPS + 1):
            if j >= 2:
                x = self.forward(self.tables[j - 2][given[j - 2]][None, :])[0]
            logits = rms_norm(x, self.output_norm, self.eps) @ self.heads_out[j - 1].T
            code, margin = best_and_margin(logits)
            codes.append(code)
            margins.append(margin)
        return codes, margins


def predictor_run(path, records):
    """records: rows of the talker state, code 0 and the engine's 15 codes.
    Per record the reference's 15 codes, then their 15 margins."""
    f = Gguf(path)
    hidden = f.number("embedding_length")
    predictor = Predictor(f, f.tensor("talker.codec_embd.weight"))
    out = []
    for record in records.reshape(-1, hidden + 16):
        codes, margins = predictor.run(record[:hidden], int(record[hidden]), [int(c) for c in record[hidden + 1:]])
        out += [codes, margins]
    return np.concatenate([np.asarray(o, dtype=np.float64) for o in out])


def prompt_items(tokens, language):
    """(text token or None, codec token or None) per prompt item."""
    return [(151644, None), (77091, None), (198, None), (TEXT_PAD, 2154), (TEXT_PAD, 2156), (TEXT_PAD, language),
            (TEXT_PAD, 2157), (TEXT_PAD, None), (151672, 2148), (tokens[0], 2149)]


def generate_run(path, language, given):
    """given: the count of text tokens, the tokens, then the engine's frames
    of 16 codes. Per frame its 16 reference codes and 16 margins (code 0 of
    a sampled frame is the engine's, margin -1); then per step the talker's
    logits, each step reading the engine's newest frame."""
    n = int(given[0])
    tokens = [int(t) for t in given[1:1 + n]]
    frames = given[1 + n:].astype(np.int64).reshape(-1, 16)
    talker = Talker(path)
    f = talker.file
    text_table = f.tensor("talker.text_embd.weight")
    fc1, fc1_bias = f.tensor("talker.text_proj.fc1.weight"), f.tensor("talker.text_proj.fc1.bias")
    fc2, fc2_bias = f.tensor("talker.text_proj.fc2.weight"), f.tensor("talker.text_proj.fc2.bias")
    codec = f.tensor("talker.codec_embd.weight")
    predictor = Predictor(f, codec)

    def text_part(token):
        b = fc1 @ text_table[token] + fc1_bias
        return fc2 @ (b / (1 + np.exp(-b))) + fc2_bias

    def embed(text, code):
        row = np.zeros(talker.hidden)
        if text is not None:
            row += text_part(text)
        if code is not None:
            row += codec[code]
        return row

    def head(x):
        normed = rms_norm(x, talker.output_norm, talker.eps)
        return normed, normed @ talker.head.T

    prompt = np.stack([embed(t, c) for t, c in prompt_items(tokens, language)])
    normed, logits = head(talker.forward(prompt)[-1])
    end = talker.vocab - BAND if talker.vocab >= BAND else talker.vocab
    first, first_margin = best_and_margin(logits, [i for i in range(end) if i != STOP_CODE])
    stream = tokens[1:] + [STREAM_END]
    out, steps = [], []
    for s, frame in enumerate(frames):
        codes, margins = predictor.run(normed, int(frame[0]), [int(c) for c in frame[1:]])
        out += [[first if s == 0 else frame[0]] + codes, [first_margin if s == 0 else -1] + margins]
        x = codec[frame[0]] + sum(predictor.tables[j - 1][frame[j]] for j in range(1, 16))
        x = x + text_part(stream[s] if s < len(stream) else TEXT_PAD)
        normed, logits = head(talker.forward(x[None, :])[0])
        steps.append(logits)
    return np.concatenate([np.asarray(o, dtype=np.float64).ravel() for o in out + steps])


# ---- the codec decoder, from the codec file ----

CHANNELS = [1536, 768, 384, 192, 96]


def causal_conv(x, w, bias, dilation=1):
    """x: (rows, in); w: (out, in, k). Output row t reads input rows
    t - (k - 1 - j) * dilation, zeros before the first."""
    rows, k = x.shape[0], w.shape[2]
    out = np.tile(bias, (rows, 1)).astype(np.float64)
    taps = np.ascontiguousarray(w.transpose(2, 1, 0))
    for j in range(k):
        shift = (k - 1 - j) * dilation
        if shift < rows:
            out[shift:] += x[:rows - shift] @ taps[j]
    return out


def transposed_conv(x, w, bias, stride):
    """x: (rows, in); w: (in, out, k). The full output without its first
    and last k - stride rows: stride * (rows + 1) - k rows."""
    rows, k = x.shape[0], w.shape[2]
    full = np.zeros(((rows - 1) * stride + k, w.shape[1]))
    taps = np.ascontiguousarray(w.transpose(2, 0, 1))
    for j in range(k):
        full[j:j + (rows - 1) * stride + 1:stride] += x @ taps[j]
    crop = k - stride
    return full[crop:crop + stride * (rows + 1) - k] + bias


def snake(x, alpha, beta):
    return x + np.sin(np.exp(alpha) * x) ** 2 / (np.exp(beta) + 1e-9)


def gelu(x):
    u = np.clip(np.sqrt(2 / np.pi) * (x + 0.044715 * x ** 3), -10, 10)
    return 0.5 * x * (1 + np.tanh(u))


def layer_norm(x, weight, bias, eps=1e-6):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * weight + bias


def decode_run(path, frames):
    """frames: (F, 16) codes. The samples the decoder gives for them."""
    f = Gguf(path)
    meta = lambda key: f.meta["qwen3-tts-tokenizer." + key]
    t = f.tensor
    first, rest = t("tok_dec.vq_first.0.codebook"), [t("tok_dec.vq_rest.%d.codebook" % n) for n in range(15)]
    first_proj, rest_proj = t("tok_dec.vq_first.output_proj.weight"), t("tok_dec.vq_rest.output_proj.weight")
    x = np.stack([first_proj @ first[fr[0]] + rest_proj @ sum(rest[k - 1][fr[k]] for k in range(1, 16))
                  for fr in frames])
    x = causal_conv(x, t("tok_dec.pre_conv.weight"), t("tok_dec.pre_conv.bias"))
    x = x @ t("tok_dec.pre_tfm.input_proj.weight").T + t("tok_dec.pre_tfm.input_proj.bias")
    hidden, heads = meta("decoder.hidden_size"), meta("decoder.num_heads")
    head_dim = 2 * hidden // heads
    rows = x.shape[0]
    positions = np.arange(rows)
    for n in range(meta("decoder.num_layers")):
        w = lambda name: t("tok_dec.pre_tfm.blk.%d.%s" % (n, name))
        h = rms_norm(x, w("attn_norm.weight"), 1e-6)
        q = rotate((h @ w("attn_q.weight").T).reshape(rows, heads, head_dim), positions, 1e6)
        k = rotate((h @ w("attn_k.weight").T).reshape(rows, heads, head_dim), positions, 1e6)
        v = (h @ w("attn_v.weight").T).reshape(rows, heads, head_dim)
        a = np.zeros((rows, heads, head_dim))
        for r in range(rows):
            for head in range(heads):
                scores = k[:r + 1, head] @ q[r, head] / np.sqrt(head_dim)
                p = np.exp(scores - scores.max())
                a[r, head] = (p / p.sum()) @ v[:r + 1, head]
        x = x + (a.reshape(rows, -1) @ w("attn_output.weight").T) * w("attn_scale")
        h = rms_norm(x, w("ffn_norm.weight"), 1e-6)
        gate, up = h @ w("ffn_gate.weight").T, h @ w("ffn_up.weight").T
        x = x + ((gate / (1 + np.exp(-gate)) * up) @ w("ffn_down.weight").T) * w("ffn_scale")
    x = rms_norm(x, t("tok_dec.pre_tfm.norm.weight"), 1e-6)
    x = x @ t("tok_dec.pre_tfm.output_proj.weight").T + t("tok_dec.pre_tfm.output_proj.bias")
    for n in range(2):
        w = lambda name: t("tok_dec.upsample.%d.%s" % (n, name))
        up = transposed_conv(x, w("conv.weight"), w("conv.bias"), 2)
        dw_weight, dw = w("dwconv.weight"), np.tile(w("dwconv.bias"), (up.shape[0], 1))
        for j in range(7):
            shift = 6 - j
            if shift < up.shape[0]:
                dw[shift:] += up[:up.shape[0] - shift] * dw_weight[:, j]
        y = layer_norm(dw, w("norm.weight"), w("norm.bias"))
        y = gelu(y @ w("pwconv1.weight").T + w("pwconv1.bias")) @ w("pwconv2.weight").T + w("pwconv2.bias")
        x = y * w("gamma") + up
    x = causal_conv(x, t("tok_dec.dec.0.conv.weight"), t("tok_dec.dec.0.conv.bias"))
    rates = meta("upsample_rates") if len(meta("upsample_rates")) == 4 else [8, 5, 4, 3]
    for n in range(1, 5):
        w = lambda name: t("tok_dec.dec.%d.%s" % (n, name))
        x = snake(x, w("snake.alpha"), w("snake.beta"))
        x = transposed_conv(x, w("conv_t.weight"), w("conv_t.bias"), rates[n - 1])
        for r, dilation in zip((2, 3, 4), (1, 3, 9)):
            u = lambda name: w("res.%d.%s" % (r, name))
            h = causal_conv(snake(x, u("act1.alpha"), u("act1.beta")), u("conv1.weight"), u("conv1.bias"), dilation)
            x = x + causal_conv(snake(h, u("act2.alpha"), u("act2.beta")), u("conv2.weight"), u("conv2.bias"))
    x = snake(x, t("tok_dec.dec.5.snake.alpha"), t("tok_dec.dec.5.snake.beta"))
    return np.tanh(causal_conv(x, t("tok_dec.dec.6.conv.weight"), t("tok_dec.dec.6.conv.bias"))[:, 0])


def byte_to_char():
    table, extra = {}, 0x100
    for b in range(256):
        if 33 <= b <= 126 or 161 <= b <= 172 or 174 <= b <= 255:
            table[b] = chr(b)
        else:
            table[b], extra = chr(extra), extra + 1
    return table


def bpe_ids(text):
    sys.path.insert(0, str(Path(__file__).parent))
    import make_quarn_model

    tokens, merges = make_quarn_model.vocabulary(make_quarn_model.TINY_TALKER)
    ids = {token: i for i, token in enumerate(tokens)}
    rank = {}
    for i, merge in enumerate(merges):
        left, space, right = merge.partition(" ")
        if space:
            rank[(left, right)] = i
    bos, eos = 151644, 151645
    assistant = ids.get("assistant", ids.get("\u0120assistant", 77091))
    newline = ids.get("\u010a", ids.get("\n", 198))

    mapped = "".join(byte_to_char()[b] for b in text.encode("utf-8"))
    words = []
    for ch in mapped:
        if ch == "\u0120" and words and words[-1]:
            words.append("")
        if not words:
            words.append("")
        words[-1] += ch
    out = [bos, assistant, newline]
    for word in words:
        symbols = list(word)
        while len(symbols) > 1:
            ranked = [(rank[p], p) for p in zip(symbols, symbols[1:]) if p in rank]
            if not ranked:
                break
            _, best = min(ranked)
            merged, k = [], 0
            while k < len(symbols):
                if k + 1 < len(symbols) and (symbols[k], symbols[k + 1]) == best:
                    merged.append(symbols[k] + symbols[k + 1])
                    k += 2
                else:
                    merged.append(symbols[k])
                    k += 1
            symbols = merged
        for symbol in symbols:
            if symbol in ids:
                out.append(ids[symbol])
            else:
                out.extend(ids[ch] for ch in symbol if ch in ids)
    return out + [eos, newline, bos, assistant, newline]


def main(argv):
    if len(argv) == 3 and argv[1] == "bpe":
        print(" ".join(str(i) for i in bpe_ids(argv[2])))
        return
    if len(argv) == 5 and argv[1] == "predictor":
        out = predictor_run(argv[2], np.frombuffer(open(argv[3], "rb").read(), dtype="<f4").astype(np.float64))
        path = argv[4]
    elif len(argv) == 6 and argv[1] == "generate":
        out = generate_run(argv[2], int(argv[3]), np.frombuffer(open(argv[4], "rb").read(), dtype="<f4"))
        path = argv[5]
    elif len(argv) == 5 and argv[1] == "decode":
        frames = np.frombuffer(open(argv[3], "rb").read(), dtype="<u4").reshape(-1, 16)
        out = decode_run(argv[2], frames)
        path = argv[4]
    elif len(argv) == 6 and argv[1] == "talker":
        hidden = Gguf(argv[2]).number("embedding_length")
        rows = np.frombuffer(open(argv[4], "rb").read(), dtype="<f4").astype(np.float64).reshape(-1, hidden)
        out = talker_run(argv[2], int(argv[3]), rows)
        path = argv[5]
    elif len(argv) == 4 and argv[1] == "f16":
        out = f16_to_f32(open(argv[2], "rb").read())
        path = argv[3]
    elif len(argv) == 5 and argv[1] in ("q8_0", "q4_0", "q4_k", "q6_k"):
        dequant = {"q8_0": dequant_q8_0, "q4_0": dequant_q4_0, "q4_k": dequant_q4_k, "q6_k": dequant_q6_k}[argv[1]]
        out = dequant(open(argv[3], "rb").read(), int(argv[2]))
        path = argv[4]
    else:
        sys.exit(__doc__)
    open(path, "wb").write(out.astype("<f4").tobytes())


if __name__ == "__main__":
    main(sys.argv)
