"""The voice codecs: 'dvi ', a 3-bit adaptive differential code, and 'lpcm', big-endian signed
16-bit samples.

A 'dvi ' frame: the predictor before the frame (signed 16-bit little-endian), the step index
before the frame (16-bit little-endian), then one 3-bit code per sample in a bit stream read
least significant bit first, whole groups of 8 codes (3 bytes) only. A code's bit 2 is the
sign, bit 1 one step, bit 0 half a step; a quarter step is always added.
"""

import struct

FRAME_SAMPLES = 1120
HEADER = 4
LIMIT = 8191
INDEX_CHANGE = (-2, -1, 2, 5)


def step_table():
    """Every new hundredth of a value that starts at 300 and grows by a fifth (integer)."""
    steps, x = [], 300
    while x < 819100:
        if not steps or steps[-1] != x // 100:
            steps.append(x // 100)
        x = x * 120 // 100
    return steps


STEPS = step_table()


def _trunc_div(a, b):
    """C's integer division, which rounds toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def _clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def _apply(code, predictor, index):
    step = STEPS[index]
    diff = step // 4 + (step if code & 2 else 0) + (step // 2 if code & 1 else 0)
    if code & 4:
        diff = -diff
    predictor = _clamp(predictor + diff, -LIMIT, LIMIT)
    index = _clamp(index + INDEX_CHANGE[code & 3], 0, len(STEPS) - 1)
    return predictor, index


class DviEncoder:
    def __init__(self):
        self.predictor = 0
        self.index = 0

    def reset(self):
        self.predictor = self.index = 0

    def encode(self, samples):
        """One frame of samples (ints) to bytes; a tail short of 8 samples is left out."""
        out = bytearray(struct.pack("<hH", self.predictor, self.index))
        whole = len(samples) // 8 * 8
        for g in range(0, whole, 8):
            bits = 0
            for k in range(8):
                d = _clamp(_trunc_div(samples[g + k], 4) - self.predictor, -LIMIT, LIMIT)
                step = STEPS[self.index]
                code = 0
                if d < 0:
                    code, d = 4, -d
                if d >= step:
                    code |= 2
                    d -= step
                if d >= step // 2:
                    code |= 1
                self.predictor, self.index = _apply(code, self.predictor, self.index)
                bits |= code << (3 * k)
            out += bytes((bits & 0xFF, (bits >> 8) & 0xFF, bits >> 16))
        return bytes(out)


def dvi_samples(length):
    """Samples a frame of `length` bytes carries, at most one frame; 0 under 4 bytes."""
    if length < HEADER:
        return 0
    return min((length * 8 - 32) // 3, FRAME_SAMPLES)


def dvi_decode(frame):
    """The decoded samples (predictor x 4 each) of a frame, or None when it is dropped (under 4
    bytes, or a stored step index past the table)."""
    if len(frame) < HEADER:
        return None
    predictor, index = struct.unpack("<hH", frame[:4])
    if index >= len(STEPS):
        return None
    stream = int.from_bytes(frame[4:], "little")
    out = []
    for i in range(dvi_samples(len(frame))):
        code = (stream >> (3 * i)) & 7
        predictor, index = _apply(code, predictor, index)
        out.append(predictor * 4)
    return out


def lpcm_encode(samples):
    return struct.pack(">%dh" % len(samples), *samples)


def lpcm_decode(frame):
    n = min(len(frame) // 2, FRAME_SAMPLES)
    return list(struct.unpack(">%dh" % n, frame[:2 * n]))


def _main(argv):
    """python3 -m client.dvi encode|decode IN OUT: raw s16le samples in 1120-sample frames to
    concatenated 424-byte frames, or back (each frame's decoded samples as s16le)."""
    if len(argv) != 3 or argv[0] not in ("encode", "decode"):
        raise SystemExit("usage: python3 -m client.dvi encode|decode IN OUT")
    with open(argv[1], "rb") as f:
        data = f.read()
    out = bytearray()
    if argv[0] == "encode":
        samples = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
        encoder = DviEncoder()
        for i in range(0, len(samples) // FRAME_SAMPLES * FRAME_SAMPLES, FRAME_SAMPLES):
            out += encoder.encode(samples[i:i + FRAME_SAMPLES])
    else:
        size = HEADER + FRAME_SAMPLES // 8 * 3
        for i in range(0, len(data) // size * size, size):
            decoded = dvi_decode(data[i:i + size])
            out += struct.pack("<%dh" % len(decoded), *decoded)
    with open(argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    import sys
    _main(sys.argv[1:])
