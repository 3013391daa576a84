#!/usr/bin/env python3
"""Writes a tiny llama-architecture GGUF model with random weights (needs python3-gguf).

   tiny_gguf.py OUT.gguf [--seed N] [--words-from TEXT_FILE...]

Vocabulary: the 256 byte tokens, so any text can be read, plus single characters (ASCII,
Cyrillic, the SentencePiece space) and the words of the given files with all their prefixes,
so a long prompt made of those words is a few thousand tokens, not tens of thousands (prompt
time grows with the square of its length). The output layer
is tilted so that only lower-case ASCII letters can be sampled: the text is nonsense, but it is
always valid UTF-8, never empty and never looks like a shell command."""
import argparse
import re

import numpy as np
import gguf

N_EMBD = 32
N_HEAD = 2
N_FF = 64
N_LAYER = 1
N_CTX = 32768


def vocabulary(texts):
    tokens = ["<unk>", "<s>", "</s>"]
    types = [gguf.TokenType.UNKNOWN, gguf.TokenType.CONTROL, gguf.TokenType.CONTROL]
    tokens += ["<0x%02X>" % b for b in range(256)]
    types += [gguf.TokenType.BYTE] * 256
    chars = ["\u2581"] + [chr(c) for c in range(0x21, 0x7F)] + [chr(c) for c in range(0x410, 0x450)] + ["Ё", "ё"]
    seen = set(tokens + chars)
    for text in texts:
        # SentencePiece merges pairs it knows, so a word is reached only through its prefixes.
        for word in re.findall(r"\w+", text):
            piece = "\u2581" + word
            for end in range(2, len(piece) + 1):
                if piece[:end] not in seen:
                    seen.add(piece[:end])
                    chars.append(piece[:end])
    tokens += chars
    types += [gguf.TokenType.NORMAL] * len(chars)
    return tokens, types


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--words-from", nargs="*", default=[])
    args = ap.parse_args()
    texts = []
    for path in args.words_from:
        with open(path, encoding="utf-8") as f:
            texts.append(f.read())
    rng = np.random.default_rng(args.seed)
    tokens, types = vocabulary(texts)
    n_vocab = len(tokens)

    def rand(*shape, scale=0.5):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    w = gguf.GGUFWriter(args.out, "llama")
    w.add_name("veltrik-test-tiny")
    w.add_context_length(N_CTX)
    w.add_embedding_length(N_EMBD)
    w.add_block_count(N_LAYER)
    w.add_feed_forward_length(N_FF)
    w.add_head_count(N_HEAD)
    w.add_head_count_kv(N_HEAD)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_rope_dimension_count(N_EMBD // N_HEAD)
    w.add_vocab_size(n_vocab)
    w.add_file_type(gguf.LlamaFileType.ALL_F32)
    w.add_tokenizer_model("llama")
    w.add_token_list(tokens)
    # Longer pieces merge first.
    w.add_token_scores([float(len(t)) if ty == gguf.TokenType.NORMAL else 0.0 for t, ty in zip(tokens, types)])
    w.add_token_types(types)
    w.add_bos_token_id(1)
    w.add_eos_token_id(2)
    w.add_unk_token_id(0)
    w.add_add_bos_token(True)

    # Dimension 0 of the residual stream is 1 for every token and no layer writes to it, so the
    # output layer's column 0 decides which tokens can win.
    embd = rand(n_vocab, N_EMBD)
    embd[:, 0] = 1.0
    w.add_tensor("token_embd.weight", embd)
    for i in range(N_LAYER):
        p = "blk.%d." % i
        attn_out = rand(N_EMBD, N_EMBD)
        attn_out[0, :] = 0.0
        ffn_down = rand(N_EMBD, N_FF)
        ffn_down[0, :] = 0.0
        w.add_tensor(p + "attn_norm.weight", np.ones(N_EMBD, np.float32))
        w.add_tensor(p + "attn_q.weight", rand(N_EMBD, N_EMBD))
        w.add_tensor(p + "attn_k.weight", rand(N_EMBD, N_EMBD))
        w.add_tensor(p + "attn_v.weight", rand(N_EMBD, N_EMBD))
        w.add_tensor(p + "attn_output.weight", attn_out)
        w.add_tensor(p + "ffn_norm.weight", np.ones(N_EMBD, np.float32))
        w.add_tensor(p + "ffn_gate.weight", rand(N_FF, N_EMBD))
        w.add_tensor(p + "ffn_up.weight", rand(N_FF, N_EMBD))
        w.add_tensor(p + "ffn_down.weight", ffn_down)
    w.add_tensor("output_norm.weight", np.ones(N_EMBD, np.float32))
    out = rand(n_vocab, N_EMBD)
    letters = [i for i, t in enumerate(tokens) if len(t) == 1 and "a" <= t <= "z"]
    out[:, 0] = -40.0
    out[letters, 0] = 10.0
    w.add_tensor("output.weight", out)

    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


if __name__ == "__main__":
    main()
