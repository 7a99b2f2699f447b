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
    if len(argv) == 4 and argv[1] == "f16":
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
