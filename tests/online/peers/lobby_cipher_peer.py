"""The stand-in's password cipher for the C++ tests, one request a line:
  dec KEYHEX ROUNDS TEXTHEX  ->  PLAINHEX
  enc KEYHEX ROUNDS TEXTHEX  ->  ENCIPHEREDHEX (30 characters)"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))

from standin import wire  # noqa: E402


def main():
    print("ready", flush=True)
    for line in sys.stdin:
        parts = line.split()
        if len(parts) < 3:
            continue
        verb, key, rounds = parts[0], bytes.fromhex(parts[1]), int(parts[2])
        text = bytes.fromhex(parts[3]) if len(parts) > 3 else b""
        if verb == "dec":
            out = wire.password_decode(text, key, rounds).encode("latin-1")
        else:
            out = wire.password_encode(text.decode("latin-1"), key, rounds).encode("latin-1")
        print(out.hex() or "-", flush=True)


if __name__ == "__main__":
    main()
