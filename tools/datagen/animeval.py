"""Evaluates animation data from its stored layouts, in NumPy float32, independently of the
server's code: where a time falls among the keys, quaternion interpolation, the sixteen channel
decoders and the global matrices of a posed skeleton. The oracle tests compare the server's
values with these.

A channel record is given as its bytes (the class's stored layout, the type word first); a
translation channel (F3Channel) as its three component records.
"""

import struct

import numpy as np

F32 = np.float32
SECONDS_PER_FRAME = F32(0.033333335)
Q16 = F32(1.0) / F32(32767.0)
R16 = F32(1.0) / F32(65535.0)
PREFIX = "Kesta::Character::"


def key_time(frame):
    return F32(frame) * SECONDS_PER_FRAME


def locate(frames, time):
    """(index0, index1, fraction) of a time among the key frames."""
    time = F32(time)
    n = len(frames)
    if n <= 1:
        return 0, 0, F32(0.0)
    if time == key_time(frames[-1]):
        return n - 2, n - 1, F32(1.0)
    i = 0
    for j in range(1, n - 1):
        if key_time(frames[j]) < time:
            i = j
        else:
            break
    t0, t1 = key_time(frames[i]), key_time(frames[i + 1])
    fraction = F32((time - t0) / (t1 - t0)) if t1 > t0 else F32(0.0)
    return i, i + 1, F32(min(max(fraction, F32(0.0)), F32(1.0)))


def quat_nlerp(q1, q0, fraction):
    """From q0 (fraction 0) towards q1 along the shorter arc, normalised; identity for 0."""
    q0 = np.asarray(q0, dtype=F32)
    q1 = np.asarray(q1, dtype=F32)
    f = F32(fraction)
    if F32(np.dot(q1, q0)) > 0:
        r = q0 + (q1 - q0) * f
    else:
        r = q0 - (q1 + q0) * f
    length2 = F32(np.dot(r, r))
    if not length2 > 0:
        return np.array([0, 0, 0, 1], dtype=F32)
    return (r * (F32(1.0) / np.sqrt(length2))).astype(F32)


def _root(rest):
    rest = F32(rest)
    return F32(np.sqrt(rest)) if rest > 0 else F32(0.0)


def _u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def _i16(data, at):
    return struct.unpack_from("<h", data, at)[0]


def _u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def _f32(data, at):
    return F32(struct.unpack_from("<f", data, at)[0])


def _lerp(v0, v1, f):
    return F32(v0 + (v1 - v0) * F32(f))


class Channel:
    """A decoded channel: evaluate(time, index0, index1, fraction) -> float32 array."""

    def __init__(self, type_name, data, components=None):
        self.kind = type_name[len(PREFIX):] if type_name.startswith(PREFIX) else type_name
        self.data = bytes(data) if data is not None else b""
        self.components = components

    def _clamp(self, i, n):
        return i if i < n else max(n - 1, 0)

    def evaluate(self, time, i0, i1, f):
        d = self.data
        k = self.kind
        t = F32(time)
        if k == "F1Channel":
            n = _u16(d, 4)
            return np.array([_lerp(_f32(d, 8 + 4 * self._clamp(i0, n)), _f32(d, 8 + 4 * self._clamp(i1, n)), f)],
                            dtype=F32)
        if k == "F1Constant":
            return np.array([_f32(d, 4)], dtype=F32)
        if k == "F1Linear":
            return np.array([_f32(d, 8) * t + _f32(d, 4)], dtype=F32)
        if k == "F1Cubic":
            a, b, c, e = (_f32(d, 4 + 4 * i) for i in range(4))
            return np.array([((a * t + b) * t + c) * t + e], dtype=F32)
        if k in ("F1Quant8", "F1Quant16"):
            offset, scale, n = _f32(d, 4), _f32(d, 8), _u16(d, 12)
            if k == "F1Quant8":
                code = lambda i: d[14 + i]
            else:
                code = lambda i: _u16(d, 14 + 2 * i)
            v0 = F32(code(self._clamp(i0, n))) * scale + offset
            v1 = F32(code(self._clamp(i1, n))) * scale + offset
            return np.array([_lerp(v0, v1, f)], dtype=F32)
        if k == "F3Channel":
            values = [c.evaluate(time, i0, i1, f)[0] for c in self.components]
            return np.array(values + [1.0], dtype=F32)
        if k == "F3Constant":
            return np.array([_f32(d, 4), _f32(d, 8), _f32(d, 12), 1.0], dtype=F32)
        if k == "F4Constant":
            return np.array([F32(_i16(d, 4 + 2 * c)) * Q16 for c in range(4)], dtype=F32)
        key, n = self._key_reader()
        return quat_nlerp(key(self._clamp(i1, n)), key(self._clamp(i0, n)), f)

    def _key_reader(self):
        d = self.data
        k = self.kind
        if k == "F4Channel":
            n = _u16(d, 4)
            return (lambda i: np.array([F32(_i16(d, 6 + 8 * i + 2 * c)) * Q16 for c in range(4)], dtype=F32)), n
        if k == "F4SingleAxis":
            axis = [F32(_i16(d, 4 + 2 * c)) * Q16 for c in range(3)]
            n = _u16(d, 10)

            def single(i):
                s = F32(_i16(d, 12 + 2 * i)) * Q16
                return np.array([s * axis[0], s * axis[1], s * axis[2], _root(F32(1.0) - s * s)], dtype=F32)

            return single, n
        if k == "F4Smallest3":
            ranges = [F32(_u16(d, 4 + 2 * c)) * R16 for c in range(4)]
            n = _u16(d, 12)

            def smallest(i):
                packed = _u32(d, 16 + 4 * i)
                dropped = packed >> 30
                q = np.zeros(4, dtype=F32)
                shifts = iter((20, 10, 0))
                total = F32(0.0)
                for c in range(4):
                    if c == dropped:
                        continue
                    code = F32((packed >> next(shifts)) & 0x3FF)
                    q[c] = code * (F32(2.0) / F32(1023.0)) * ranges[c] - ranges[c]
                    total = F32(total + q[c] * q[c])
                q[dropped] = _root(F32(1.0) - total)
                return -q if q[3] < 0 else q

            return smallest, n
        if k.startswith("F4Store"):
            kept = [("XYZW".index(ch)) for ch in k[len("F4Store"):]]
            dropped = ({0, 1, 2, 3} - set(kept)).pop()
            ranges = [F32(_u16(d, 4 + 2 * c)) * R16 for c in range(3)]
            n = _u16(d, 10)

            def store(i):
                packed = _u32(d, 12 + 4 * i)
                codes = (packed >> 22, (packed >> 11) & 0x7FF, packed & 0x7FF)
                steps = (F32(2.0) / F32(1023.0), F32(2.0) / F32(2047.0), F32(2.0) / F32(2047.0))
                q = np.zeros(4, dtype=F32)
                total = F32(0.0)
                for field, c in enumerate(kept):
                    q[c] = F32(codes[field]) * steps[field] * ranges[field] - ranges[field]
                    total = F32(total + q[c] * q[c])
                q[dropped] = _root(F32(1.0) - total)
                return -q if q[3] < 0 else q

            return store, n
        raise ValueError(f"not a channel class: {self.kind}")


def parse_channel(type_name, word):
    """A channel from an oracle row: hex bytes, or name=hex/name=hex/name=hex for F3Channel."""
    if "=" in word:
        components = []
        for part in word.split("/"):
            name, hexbytes = part.split("=")
            components.append(Channel(name, bytes.fromhex(hexbytes)))
        return Channel(type_name, None, components)
    return Channel(type_name, bytes.fromhex(word))


def quat_matrix(q, scale=(1.0, 1.0, 1.0)):
    """Row-major rotation of row vectors from a quaternion (x, y, z, w), row r scaled by scale r."""
    x, y, z, w = (F32(c) for c in q)
    m = np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)],
        [2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)],
        [2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)],
    ], dtype=np.float64)
    return m * np.asarray(scale, dtype=np.float64)[:, None]


def global_matrices(parents, poses, root_scale=(1.0, 1.0, 1.0)):
    """Global 4x4 matrices (row vectors) of the joints from (scale, rotation, translation)
    records: joint 0 a pure scale at the origin, every other joint local x parent's global."""
    out = []
    for j, (scale, rotation, translation) in enumerate(poses):
        m = np.eye(4)
        if j == 0:
            m[0, 0], m[1, 1], m[2, 2] = (float(s) * float(r) for s, r in zip(scale[:3], root_scale))
        else:
            m[:3, :3] = quat_matrix(rotation, scale[:3])
            m[3, :3] = translation[:3]
            if parents[j] >= 0:
                m = m @ out[parents[j]]
        out.append(m)
    return out
