#!/usr/bin/env python3
"""Writes small tokenizer.json files that exercise the pipeline components the
Gemma file does not: regex splits of every behaviour, Unicode forms, lower
casing, prepending, an end-of-sequence template, unknown tokens and merges
written as "a b" texts. The merges come from a few rounds of pair counting
over a fixed text, so they are deterministic."""
import collections
import json
import sys
from pathlib import Path

TEXT = ("the quick brown fox jumps over the lazy dog then the other fox runs "
        "into the open field where three thin threads tie the thatched hut")


def train(words, rounds):
    seqs = [list(w) for w in words]
    merges = []
    for _ in range(rounds):
        pairs = collections.Counter()
        for s in seqs:
            for a, b in zip(s, s[1:]):
                pairs[(a, b)] += 1
        if not pairs:
            break
        (a, b), _ = max(pairs.items(), key=lambda kv: (kv[1], kv[0]))
        merges.append((a, b))
        for s in seqs:
            i = 0
            while i < len(s) - 1:
                if s[i] == a and s[i + 1] == b:
                    s[i:i + 2] = [a + b]
                i += 1
    return merges


def build_vocab(specials, alphabet, merges, byte_tokens):
    vocab = {}
    for tok in specials:
        vocab[tok] = len(vocab)
    if byte_tokens:
        for b in range(256):
            vocab["<0x%02X>" % b] = len(vocab)
    for ch in alphabet:
        vocab.setdefault(ch, len(vocab))
    for a, b in merges:
        vocab.setdefault(a + b, len(vocab))
    return vocab


def added(vocab, content, normalized=False, special=True):
    return {"id": vocab[content], "content": content, "single_word": False, "lstrip": False,
            "rstrip": False, "normalized": normalized, "special": special}


def words_tokenizer():
    # Metaspace-style words; unknown characters fuse into one <unk>.
    merges = train(["\u2581" + w for w in TEXT.split()], 60)
    alphabet = "\u2581abcdefghijklmnopqrstuvwxyz0123456789.,!?'-"
    vocab = build_vocab(["<pad>", "<eos>", "<bos>", "<unk>", "[mask]"], alphabet, merges, False)
    return {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [added(vocab, t) for t in ["<pad>", "<eos>", "<bos>", "<unk>"]]
        + [added(vocab, "[mask]", normalized=True, special=False)],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "NFKC"}, {"type": "Lowercase"}, {"type": "Prepend", "prepend": "\u2581"},
            {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"}]},
        "pre_tokenizer": {"type": "Split", "pattern": {"String": "\u2581"},
                          "behavior": "MergedWithNext", "invert": False},
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}},
                                      {"Sequence": {"id": "A", "type_id": 0}},
                                      {"SpecialToken": {"id": "<eos>", "type_id": 0}}],
                           "pair": [{"Sequence": {"id": "A", "type_id": 0}},
                                    {"Sequence": {"id": "B", "type_id": 1}}],
                           "special_tokens": {"<bos>": {"id": "<bos>", "ids": [2], "tokens": ["<bos>"]},
                                              "<eos>": {"id": "<eos>", "ids": [1], "tokens": ["<eos>"]}}},
        "decoder": None,
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": True, "byte_fallback": False,
                  "ignore_merges": False, "vocab": vocab, "merges": ["%s %s" % m for m in merges]},
    }


def regex_tokenizer():
    # Regex splits of several behaviours; characters outside the vocabulary
    # fall back to bytes.
    merges = train(TEXT.split(), 40)
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,!?'-:;()"
    vocab = build_vocab(["<pad>", "<eos>", "<bos>", "<unk>"], alphabet, merges, True)
    return {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [added(vocab, t) for t in ["<pad>", "<eos>", "<bos>", "<unk>"]],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "NFD"},
            {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "}]},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": " ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+"},
             "behavior": "Isolated", "invert": False},
            {"type": "Split", "pattern": {"Regex": "\\p{N}"}, "behavior": "Contiguous", "invert": False},
            {"type": "Split", "pattern": {"Regex": "[.,!?]"}, "behavior": "MergedWithPrevious", "invert": False},
            {"type": "Split", "pattern": {"String": "-"}, "behavior": "Removed", "invert": False},
            {"type": "Split", "pattern": {"Regex": "[aeiou]+"}, "behavior": "MergedWithNext", "invert": True}]},
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}},
                                      {"Sequence": {"id": "A", "type_id": 0}}],
                           "pair": [{"Sequence": {"id": "A", "type_id": 0}},
                                    {"Sequence": {"id": "B", "type_id": 1}}],
                           "special_tokens": {"<bos>": {"id": "<bos>", "ids": [2], "tokens": ["<bos>"]}}},
        "decoder": None,
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": True,
                  "ignore_merges": False, "vocab": vocab, "merges": [list(m) for m in merges]},
    }


def metaspace_tokenizer():
    # A Metaspace pre-tokeniser that opens only the first piece of the input;
    # the turn markers are added tokens, so text after one is not first.
    spec = words_tokenizer()
    vocab = spec["model"]["vocab"]
    for marker in ["<start_of_turn>", "<end_of_turn>"]:
        vocab[marker] = len(vocab)
    spec["added_tokens"] = [added(vocab, t) for t in ["<pad>", "<eos>", "<bos>", "<unk>", "<start_of_turn>",
                                                      "<end_of_turn>"]]
    spec["normalizer"] = None
    spec["pre_tokenizer"] = {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first", "split": True}
    spec["post_processor"]["single"] = spec["post_processor"]["single"][:2]
    return spec


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, spec in [("tiny_words.json", words_tokenizer()), ("tiny_regex.json", regex_tokenizer()),
                       ("tiny_metaspace.json", metaspace_tokenizer())]:
        (out / name).write_text(json.dumps(spec, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
