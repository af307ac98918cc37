"""Writes the seeds of the anim_track fuzz target (tests/fuzz/seeds/anim_track/) from the
generator's track blocks: python3 tests/tools/anim_track_seeds.py.

A seed is byte 0 = the number of probes (modulo 16), then that many probes of a little-endian
f32 time and i32 key index, then the track block."""

import math
import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import tracks  # noqa: E402

OUT = ROOT / "tests" / "fuzz" / "seeds" / "anim_track"

PROBES = [(-1.0, -3), (0.0, -2), (0.5, 0), (1.75, 1), (2.0, 2), (3.999, 5), (1e30, 2 ** 31 - 1),
          (math.nan, -(2 ** 31)), (math.inf, 4), (-math.inf, 6)]


def keys(count):
    return [{"position": [i * 1.5 - 3.0, 2.0 * i + 0.25, -i - 0.5],
             "rotation": [math.cos(0.2 * i), math.sin(0.2 * i), 0.0, 0.0]} for i in range(count)]


SEEDS = {
    "packed.trk": {"keys": keys(8), "exponent_base": 124, "flags": 3, "in_use": 2},
    "float.trk": {"format": "float", "keys": keys(7)},
    "four_keys.trk": {"format": "float", "keys": keys(4)},
    "base_239.trk": {"words": [[0x7FFF, 0xFFFF, 0, 0x7FFF, 0, 0, 0]] * 5, "exponent_base": 239},
    "base_240.trk": {"words": [[0] * 7] * 5, "exponent_base": 240},
    "format_1.trk": {"keys": keys(5), "format_code": 1},
    "three_keys.trk": {"keys": keys(3)},
    "count_wraps.trk": {"keys": keys(4), "key_count": 0xFFFFFFFF},
    "cut.trk": {"format": "float", "keys": keys(6), "truncate": 16 + 6 * 32 - 1},
}


def seed(block, probes=PROBES):
    head = bytes([len(probes)])
    for time, index in probes:
        head += struct.pack("<fi", time, index)
    return head + block


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, description in SEEDS.items():
        (OUT / name).write_bytes(seed(tracks.render(description)))
    (OUT / "no_probes.trk").write_bytes(seed(tracks.render(SEEDS["packed.trk"]), []))
    (OUT / "empty.trk").write_bytes(b"")
    return 0


if __name__ == "__main__":
    sys.exit(main())
