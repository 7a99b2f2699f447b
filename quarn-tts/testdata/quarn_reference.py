#!/usr/bin/python3
"""Reference numerics of the speech engine in numpy, written from the model
file format's description alone, for the engine's tests to hold its C++ to.

  quarn_reference.py f16 IN OUT
      IN holds little-endian binary16 values; OUT gets each as float32
  quarn_reference.py q8_0 COUNT IN OUT
      IN holds Q8_0 blocks (a binary16 scale, then 32 signed bytes); OUT gets
      the first COUNT values scale * byte as float32

OUT is little-endian float32."""
import sys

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


def main(argv):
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
