#!/usr/bin/python3
"""Reference numerics of the speech engine in numpy, written from the model
file format's description alone, for the engine's tests to hold its C++ to.

  quarn_reference.py f16 IN OUT
      IN holds little-endian binary16 values; OUT gets each as float32
  quarn_reference.py q8_0 COUNT IN OUT
      IN holds Q8_0 blocks (a binary16 scale, then 32 signed bytes); OUT gets
      the first COUNT values scale * byte as float32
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
    elif len(argv) == 5 and argv[1] == "q8_0":
        out = dequant_q8_0(open(argv[3], "rb").read(), int(argv[2]))
        path = argv[4]
    else:
        sys.exit(__doc__)
    open(path, "wb").write(out.astype("<f4").tobytes())


if __name__ == "__main__":
    main(sys.argv)
