#!/usr/bin/python3
"""Writes an embedding-model folder in the publisher's layout (config.json,
model.safetensors, modules.json, 1_Pooling, 2_Dense, 3_Dense, 4_Normalize,
tokenizer.json) with random weights, and, for the small test model, the
vectors a straightforward numpy forward pass gives for fixed inputs.

  make_embedding_model.py tiny <out-dir> <tokenizer.json> [--bf16]
      a small model; writes reference.json beside the weights
  make_embedding_model.py full <out-dir> <tokenizer.json> [--vocab N]
      the real dimensions (about 300M parameters with the full vocabulary)

The numpy pass runs over the whole padded input with an attention mask,
independently of the engine's pass over the real tokens alone."""
import argparse
import json
import shutil
import struct
from pathlib import Path

import numpy as np

TINY = dict(hidden_size=32, intermediate_size=48, num_hidden_layers=3, num_attention_heads=4,
            num_key_value_heads=2, head_dim=8, sliding_window=8,
            layer_types=["sliding_attention", "sliding_attention", "full_attention"], dense=64)
FULL = dict(hidden_size=768, intermediate_size=1152, num_hidden_layers=24, num_attention_heads=3,
            num_key_value_heads=1, head_dim=256, sliding_window=512,
            layer_types=[("full_attention" if (i + 1) % 6 == 0 else "sliding_attention") for i in range(24)],
            dense=3072)
SEQ = 512
OUT = 768


def to_bf16(a):
    """Rounds float32 values to the nearest bfloat16 (ties to even); returns
    the rounded float32 values and their 16-bit patterns."""
    bits = np.ascontiguousarray(a, dtype=np.float32).view(np.uint32).astype(np.uint64)
    rounded = ((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16).astype(np.uint16)
    return (rounded.astype(np.uint32) << 16).view(np.float32), rounded


def write_safetensors(path, tensors, bf16, metadata=None):
    header, offset = ({"__metadata__": metadata} if metadata else {}), 0
    width = 2 if bf16 else 4
    for name, array in tensors.items():
        size = array.size * width
        header[name] = {"dtype": "BF16" if bf16 else "F32", "shape": list(array.shape),
                        "data_offsets": [offset, offset + size]}
        offset += size
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for array in tensors.values():
            flat = np.ascontiguousarray(array, dtype=np.float32).reshape(-1)
            # In slices, so the full-size model needs little memory beyond its weights.
            for start in range(0, flat.size, 1 << 22):
                piece = flat[start:start + (1 << 22)]
                f.write(to_bf16(piece)[1].tobytes() if bf16 else piece.astype("<f4").tobytes())


def make_weights(cfg, vocab, rng, bf16):
    h, inter, hd = cfg["hidden_size"], cfg["intermediate_size"], cfg["head_dim"]
    nq, nkv = cfg["num_attention_heads"], cfg["num_key_value_heads"]
    f32 = lambda *shape, scale: (rng.standard_normal(shape, dtype=np.float32) * scale).astype(np.float32)
    t = {"embed_tokens.weight": f32(vocab, h, scale=0.05)}
    for i in range(cfg["num_hidden_layers"]):
        p = "layers.%d." % i
        t[p + "self_attn.q_proj.weight"] = f32(nq * hd, h, scale=h ** -0.5)
        t[p + "self_attn.k_proj.weight"] = f32(nkv * hd, h, scale=h ** -0.5)
        t[p + "self_attn.v_proj.weight"] = f32(nkv * hd, h, scale=h ** -0.5)
        t[p + "self_attn.o_proj.weight"] = f32(h, nq * hd, scale=(nq * hd) ** -0.5)
        t[p + "self_attn.q_norm.weight"] = f32(hd, scale=0.1)
        t[p + "self_attn.k_norm.weight"] = f32(hd, scale=0.1)
        t[p + "mlp.gate_proj.weight"] = f32(inter, h, scale=h ** -0.5)
        t[p + "mlp.up_proj.weight"] = f32(inter, h, scale=h ** -0.5)
        t[p + "mlp.down_proj.weight"] = f32(h, inter, scale=inter ** -0.5)
        for norm in ["input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                     "post_feedforward_layernorm"]:
            t[p + norm + ".weight"] = f32(h, scale=0.1)
    t["norm.weight"] = f32(h, scale=0.1)
    dense1 = f32(cfg["dense"], h, scale=h ** -0.5)
    dense2 = f32(OUT, cfg["dense"], scale=cfg["dense"] ** -0.5)
    if bf16 and cfg is TINY:
        # The reference pass uses the values the file holds.
        t = {k: to_bf16(v)[0].reshape(v.shape) for k, v in t.items()}
        dense1, dense2 = to_bf16(dense1)[0].reshape(dense1.shape), to_bf16(dense2)[0].reshape(dense2.shape)
    return t, dense1, dense2


def write_folder(out, cfg, vocab, tokenizer, tensors, dense1, dense2, bf16):
    out.mkdir(parents=True, exist_ok=True)
    config = {k: v for k, v in cfg.items() if k != "dense"}
    config.update(model_type="gemma3_text", architectures=["Gemma3TextModel"], vocab_size=vocab,
                  rms_norm_eps=1e-6, query_pre_attn_scalar=cfg["head_dim"], hidden_activation="gelu_pytorch_tanh",
                  rope_theta=1000000.0, rope_local_base_freq=10000.0, rope_scaling=None,
                  use_bidirectional_attention=True, attn_logit_softcapping=None, final_logit_softcapping=None,
                  max_position_embeddings=2048, torch_dtype="bfloat16" if bf16 else "float32")
    (out / "config.json").write_text(json.dumps(config, indent=2) + "\n")
    write_safetensors(out / "model.safetensors", tensors, bf16)
    modules = [
        {"idx": 0, "name": "0", "path": "", "type": "sentence_transformers.models.Transformer"},
        {"idx": 1, "name": "1", "path": "1_Pooling", "type": "sentence_transformers.models.Pooling"},
        {"idx": 2, "name": "2", "path": "2_Dense", "type": "sentence_transformers.models.Dense"},
        {"idx": 3, "name": "3", "path": "3_Dense", "type": "sentence_transformers.models.Dense"},
        {"idx": 4, "name": "4", "path": "4_Normalize", "type": "sentence_transformers.models.Normalize"},
    ]
    (out / "modules.json").write_text(json.dumps(modules, indent=2) + "\n")
    (out / "1_Pooling").mkdir(exist_ok=True)
    (out / "1_Pooling" / "config.json").write_text(json.dumps(
        {"word_embedding_dimension": cfg["hidden_size"], "pooling_mode_mean_tokens": True}) + "\n")
    (out / "4_Normalize").mkdir(exist_ok=True)
    for folder, weight in [("2_Dense", dense1), ("3_Dense", dense2)]:
        (out / folder).mkdir(exist_ok=True)
        (out / folder / "config.json").write_text(json.dumps(
            {"in_features": weight.shape[1], "out_features": weight.shape[0], "bias": False,
             "activation_function": "torch.nn.modules.linear.Identity"}) + "\n")
        write_safetensors(out / folder / "model.safetensors", {"linear.weight": weight}, bf16)
    shutil.copyfile(tokenizer, out / "tokenizer.json")


def rms_norm(x, w, eps=1e-6):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * (1.0 + w)


def rope(x, positions, base):
    d = x.shape[-1]
    inv = 1.0 / base ** (np.arange(0, d, 2, dtype=np.float64) / d)
    ang = positions[:, None] * inv[None, :]
    cos, sin = np.cos(np.concatenate([ang, ang], -1)), np.sin(np.concatenate([ang, ang], -1))
    rot = np.concatenate([-x[..., d // 2:], x[..., :d // 2]], -1)
    return x * cos[:, None, :] + rot * sin[:, None, :]


def reference_forward(cfg, t, dense1, dense2, ids, mask):
    """The padded pass: every position computed, padding masked out of the keys."""
    t = {k: v.astype(np.float64) for k, v in t.items()}
    h, hd = cfg["hidden_size"], cfg["head_dim"]
    nq, nkv = cfg["num_attention_heads"], cfg["num_key_value_heads"]
    radius = cfg["sliding_window"] // 2 + 1
    n = len(ids)
    pos = np.arange(n, dtype=np.float64)
    x = t["embed_tokens.weight"][ids] * np.float64(np.float32(np.sqrt(np.float32(h))))
    keys_ok = np.array(mask, dtype=bool)
    dist = np.abs(np.arange(n)[:, None] - np.arange(n)[None, :])
    for i, kind in enumerate(cfg["layer_types"]):
        p = "layers.%d." % i
        sliding = kind == "sliding_attention"
        a = rms_norm(x, t[p + "input_layernorm.weight"])
        q = (a @ t[p + "self_attn.q_proj.weight"].T).reshape(n, nq, hd)
        k = (a @ t[p + "self_attn.k_proj.weight"].T).reshape(n, nkv, hd)
        v = (a @ t[p + "self_attn.v_proj.weight"].T).reshape(n, nkv, hd)
        q = rms_norm(q, t[p + "self_attn.q_norm.weight"])
        k = rms_norm(k, t[p + "self_attn.k_norm.weight"])
        base = 10000.0 if sliding else 1000000.0
        q, k = rope(q, pos, base), rope(k, pos, base)
        allowed = keys_ok[None, :] & ((dist < radius) if sliding else True)
        out = np.zeros((n, nq, hd))
        for head in range(nq):
            kv = head // (nq // nkv)
            s = (q[:, head, :] @ k[:, kv, :].T) * cfg["head_dim"] ** -0.5
            s = np.where(allowed, s, -np.inf)
            # A padded query far from every real token sees no key at all.
            top = s.max(-1, keepdims=True)
            s = np.exp(s - np.where(np.isfinite(top), top, 0.0))
            s /= np.maximum(s.sum(-1, keepdims=True), 1e-300)
            out[:, head, :] = s @ v[:, kv, :]
        o = out.reshape(n, nq * hd) @ t[p + "self_attn.o_proj.weight"].T
        x = x + rms_norm(o, t[p + "post_attention_layernorm.weight"])
        a = rms_norm(x, t[p + "pre_feedforward_layernorm.weight"])
        g = a @ t[p + "mlp.gate_proj.weight"].T
        g = 0.5 * g * (1 + np.tanh(np.sqrt(2 / np.pi) * (g + 0.044715 * g ** 3)))
        f = (g * (a @ t[p + "mlp.up_proj.weight"].T)) @ t[p + "mlp.down_proj.weight"].T
        x = x + rms_norm(f, t[p + "post_feedforward_layernorm.weight"])
    x = rms_norm(x, t["norm.weight"])
    pooled = x[keys_ok].mean(0)
    y = dense2.astype(np.float64) @ (dense1.astype(np.float64) @ pooled)
    return y / max(np.linalg.norm(y), 1e-12)


def padded(ids):
    return ids + [0] * (SEQ - len(ids)), [1] * len(ids) + [0] * (SEQ - len(ids))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("size", choices=["tiny", "full"])
    ap.add_argument("out", type=Path)
    ap.add_argument("tokenizer", type=Path)
    ap.add_argument("--bf16", action="store_true")
    ap.add_argument("--vocab", type=int, default=262144)
    args = ap.parse_args()

    tok_vocab = len(json.loads(args.tokenizer.read_text())["model"]["vocab"])
    cfg = TINY if args.size == "tiny" else FULL
    vocab = tok_vocab if args.size == "tiny" else max(args.vocab, tok_vocab)
    rng = np.random.default_rng(20261213)
    tensors, dense1, dense2 = make_weights(cfg, vocab, rng, args.bf16)
    write_folder(args.out, cfg, vocab, args.tokenizer, tensors, dense1, dense2, args.bf16)
    if args.size != "tiny":
        return

    cases = []
    lengths = [1, 5, 23, 64]
    for n in lengths:
        ids = [2] + [int(v) for v in rng.integers(4, vocab, n - 1)]
        pid, pmask = padded(ids)
        cases.append({"ids": pid, "mask": pmask})
    # Padding whose ids are not zero still counts for nothing.
    noisy = dict(cases[2])
    noisy["ids"] = cases[2]["ids"][:23] + [int(v) for v in rng.integers(4, vocab, SEQ - 23)]
    cases.append(noisy)
    for case in cases:
        case["embedding"] = [float(v) for v in reference_forward(cfg, tensors, dense1, dense2, case["ids"], case["mask"])]
        real = sum(case["mask"])
        case["ids"], case["mask"] = case["ids"][:real] if case is not noisy else case["ids"], real
    (args.out / "reference.json").write_text(json.dumps({"cases": cases}) + "\n")


if __name__ == "__main__":
    main()
