#!/usr/bin/env python3
"""Answers each line "MODULUS EXPONENT BASE" (hexadecimal, big-endian) with
pow(BASE, EXPONENT, MODULUS) in hexadecimal, as many bytes as the modulus was given in."""

import sys

for line in sys.stdin:
    words = line.split()
    if len(words) != 3:
        print("error", flush=True)
        continue
    modulus, exponent, base = (int(w, 16) for w in words)
    print(pow(base, exponent, modulus).to_bytes(len(words[0]) // 2, "big").hex(), flush=True)
