"""Checks the engine's hashes, checksums, text conversions and math against independent
implementations: zlib, binascii, crcmod, Python's codecs and NumPy."""

import binascii
import math
import zlib

import crcmod
import crcmod.predefined
import numpy as np
import pytest

crc16_arc = crcmod.predefined.mkCrcFun("crc-16")
# Right-shifting table of the unreflected 0x1021: a reflected CRC whose polynomial reads 0x8408
# in crcmod's notation.
crc16_right_1021 = crcmod.mkCrcFun(0x18408, initCrc=0, rev=True, xorOut=0)
crc16_ccitt = crcmod.mkCrcFun(0x11021, initCrc=0, rev=False, xorOut=0)


def data_of(field):
    return b"" if field == "-" else bytes.fromhex(field)


def upper(data):
    return data.upper()  # bytes.upper folds a-z only


def crc32_msb(data):
    """Polynomial remainder: the first 32 bits complemented, no zero bytes appended."""
    if len(data) < 4:
        return 0
    value = int.from_bytes(data, "big") ^ (0xFFFFFFFF << (8 * (len(data) - 4)))
    polynomial = 0x104C11DB7
    while value.bit_length() > 32:
        value ^= polynomial << (value.bit_length() - 33)
    return value ^ 0xFFFFFFFF


def hash_string(data):
    """The one-at-a-time style hash on signed characters with arithmetic shifts."""
    def signed(v):
        return v - (1 << 32) if v & 0x80000000 else v
    h = 0
    for b in data:
        h = ((h + (b - 256 if b >= 128 else b)) * 1025) & 0xFFFFFFFF
        h ^= (signed(h) >> 6) & 0xFFFFFFFF
    h = (h * 9) & 0xFFFFFFFF
    h ^= (signed(h) >> 11) & 0xFFFFFFFF
    return (h * 32769) & 0xFFFFFFFF


def test_check_values_of_the_oracles_themselves():
    assert crc16_arc(b"123456789") == 0xBB3D
    assert binascii.crc_hqx(b"123456789", 0xFFFF) == 0x29B1
    assert crc16_right_1021(b"abc") == 0x065F
    assert crc32_msb(b"123456789") == 0x74527081
    assert hash_string(b"abc") == 0xED131F5B


def test_buffer_checksums(engine_vectors):
    rows = [r for r in engine_vectors("checksums.txt") if r[0] == "buffer"]
    assert len(rows) > 300
    bzip2 = crcmod.predefined.mkCrcFun("crc-32-bzip2")
    arc_from_cache_start = crcmod.mkCrcFun(0x18005, initCrc=0xFBEA, rev=True, xorOut=0)
    zero_tails = 0
    for row in rows:
        data = data_of(row[1])
        crc, crc_split, adler, adler_split, arc, arc_cache, ccitt, right, msb = (int(v, 16) for v in row[2:])
        label = f"{len(data)} bytes"
        assert crc == zlib.crc32(data), label
        assert crc_split == zlib.crc32(data), label
        assert adler == zlib.adler32(data), label
        assert adler_split == zlib.adler32(data), label
        assert arc == crc16_arc(data), label
        assert arc_cache == arc_from_cache_start(data), label
        assert ccitt == binascii.crc_hqx(data, 0xFFFF) == crc16_ccitt(data, 0xFFFF), label
        assert right == crc16_right_1021(data), label
        assert msb == crc32_msb(data), label
        if len(data) >= 4 and data[-4:] == b"\0\0\0\0":
            assert msb == bzip2(data[:-4]), label
            zero_tails += 1
    assert zero_tails > 20


def test_text_hashes(engine_vectors):
    rows = [r for r in engine_vectors("checksums.txt") if r[0] == "text"]
    assert len(rows) > 300
    for row in rows:
        text = data_of(row[1])
        values = [int(v, 16) for v in row[2:]]
        crc, crc_upper, name_nocase, name_continued, arc, arc_upper, ccitt, ccitt_upper, \
            right, right_upper, adler, adler_upper, one_at_a_time = values
        label = repr(text)
        assert crc == zlib.crc32(text), label
        assert crc_upper == zlib.crc32(upper(text)), label
        assert name_nocase == zlib.crc32(bytes(b & 0xDF for b in text)), label
        assert name_continued == (zlib.crc32(text, 0x9E3779B9) if text else 0x9E3779B9), label
        assert arc == crc16_arc(text) and arc_upper == crc16_arc(upper(text)), label
        assert ccitt == binascii.crc_hqx(text, 0xFFFF), label
        assert ccitt_upper == binascii.crc_hqx(upper(text), 0xFFFF), label
        assert right == crc16_right_1021(text) and right_upper == crc16_right_1021(upper(text)), label
        assert adler == zlib.adler32(text) and adler_upper == zlib.adler32(upper(text)), label
        assert one_at_a_time == hash_string(text), label


def test_utf_conversions(engine_vectors):
    rows = engine_vectors("utf.txt")
    assert len(rows) >= 300
    for _, units, utf8, back in rows:
        code_points = [] if units == "-" else [int(u) for u in units.rstrip(",").split(",")]
        text = "".join(map(chr, code_points))
        assert data_of(utf8) == text.encode("utf-8"), text
        assert ([] if back == "-" else [int(u) for u in back.rstrip(",").split(",")]) == code_points


# --- math -------------------------------------------------------------------------------------

def floats(fields):
    return np.array([float(v) for v in fields], dtype=np.float64)


def matrix(fields):
    return floats(fields).reshape(4, 4)


def math_rows(engine_vectors, kind):
    rows = [r[1:] for r in engine_vectors("math.txt") if r[0] == kind]
    assert len(rows) >= 300, kind
    return rows


def close(actual, expected, rtol=1e-4, atol=1e-4):
    return np.allclose(actual, expected, rtol=rtol, atol=atol)


def test_matrix_product_and_transforms(engine_vectors):
    for row in math_rows(engine_vectors, "product"):
        a, b, out = matrix(row[0:16]), matrix(row[16:32]), matrix(row[32:48])
        assert close(out, a @ b)
    for row in math_rows(engine_vectors, "transform"):
        m = matrix(row[0:16])
        p, point, point4 = floats(row[16:19]), floats(row[19:22]), floats(row[22:26])
        v, vector4 = floats(row[26:30]), floats(row[30:34])
        # Row vectors on the left: the fourth row carries the translation.
        assert close(point4, np.append(p, 1.0) @ m)
        assert close(point, (np.append(p, 1.0) @ m)[:3])
        assert close(vector4, v @ m)


def test_inverses(engine_vectors):
    checked = 0
    for row in math_rows(engine_vectors, "inverse"):
        m, inverted, out = matrix(row[0:16]), row[16] == "1", matrix(row[17:33])
        if np.linalg.cond(m[:3, :3]) > 1e3:
            continue  # float32 input too close to singular for a fair comparison
        assert inverted
        assert close(out, np.linalg.inv(m), rtol=1e-3, atol=1e-3)
        checked += 1
    assert checked > 200
    for row in math_rows(engine_vectors, "rigid"):
        m, out = matrix(row[0:16]), matrix(row[16:32])
        assert close(out, np.linalg.inv(m), atol=1e-3)
        assert close(out @ m, np.eye(4), atol=1e-4)


def rotation_from_axis_angle(q):
    """Rodrigues' formula for the rotation of a unit quaternion (column-vector convention)."""
    x, y, z, w = q
    angle = 2.0 * math.atan2(math.sqrt(x * x + y * y + z * z), w)
    s = math.sin(angle / 2.0)
    if abs(s) < 1e-12:
        return np.eye(3)
    k = np.array([x, y, z]) / s
    cross = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) * math.cos(angle) + math.sin(angle) * cross + (1 - math.cos(angle)) * np.outer(k, k)


def test_quaternion_matrix_round_trip(engine_vectors):
    for row in math_rows(engine_vectors, "quat"):
        q, m, back = floats(row[0:4]), matrix(row[4:20]), floats(row[20:24])
        assert close(m[:3, :3], rotation_from_axis_angle(q), atol=1e-5)
        assert close(m[3], [0, 0, 0, 1]) and close(m[:3, 3], [0, 0, 0])
        assert close(back, q, atol=1e-5) or close(back, -q, atol=1e-5)


def quaternion_product(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw * bx + ax * bw + ay * bz - az * by,
                     aw * by - ax * bz + ay * bw + az * bx,
                     aw * bz + ax * by - ay * bx + az * bw,
                     aw * bw - ax * bx - ay * by - az * bz])


def quaternion_power(q, t):
    x, y, z, w = q
    half = math.atan2(math.sqrt(x * x + y * y + z * z), w)
    s = math.sin(half)
    if abs(s) < 1e-12:
        return np.array([0.0, 0.0, 0.0, 1.0])
    axis = np.array([x, y, z]) / s
    return np.append(axis * math.sin(t * half), math.cos(t * half))


def test_slerp_follows_the_shorter_arc(engine_vectors):
    for row in math_rows(engine_vectors, "slerp"):
        q1, q2, t, out = floats(row[0:4]), floats(row[4:8]), float(row[8]), floats(row[9:13])
        if np.dot(q1, q2) < 0:
            q1 = -q1
        if 1.0 - np.dot(q1, q2) <= 0.0005:
            continue  # the linear blend of nearly equal inputs
        conjugate = np.array([-q2[0], -q2[1], -q2[2], q2[3]])
        expected = quaternion_product(q2, quaternion_power(quaternion_product(conjugate, q1), t))
        assert close(out, expected, atol=2e-4), (q1, q2, t)


def test_heading_is_atan2_of_minus_a_and_b(engine_vectors):
    for a, b, h in (map(float, row) for row in math_rows(engine_vectors, "heading")):
        if a == 0.0 and b == 0.0:
            assert h == pytest.approx(math.pi / 2)
        else:
            assert h == pytest.approx(float(np.arctan2(-a, b)), abs=2e-6)


def test_wrapping_keeps_the_angle_and_lands_in_range(engine_vectors):
    for a, wrapped, wrapped_2pi in (map(float, row) for row in math_rows(engine_vectors, "wrap")):
        pi = float(np.float32(math.pi))
        assert -pi <= wrapped <= pi
        assert 0.0 <= wrapped_2pi < 2 * pi
        # The same direction as the input, within the float rounding of a's size. The 2-pi form
        # steps a turn at a time and gathers one rounding per step, so it is held to this only
        # where few steps are taken.
        assert abs(math.remainder(wrapped - a, 2 * math.pi)) <= 1e-5 + abs(a) * 1e-7, (a, wrapped)
        if abs(a) <= 100:
            assert abs(math.remainder(wrapped_2pi - a, 2 * math.pi)) <= 5e-5, (a, wrapped_2pi)


def closest_distance_sq(o1, d1, o2, d2, t1, t2):
    return float(np.sum((o1 + t1 * d1 - (o2 + t2 * d2)) ** 2))


def test_line_line_closest_points(engine_vectors):
    for row in math_rows(engine_vectors, "lineline"):
        o1, d1, o2, d2 = (floats(row[i:i + 3]) for i in (0, 3, 6, 9))
        parallel, t1, t2, dist = row[12] == "1", float(row[13]), float(row[14]), float(row[15])
        a_matrix = np.column_stack([d1, -d2])
        if parallel:
            assert abs(np.linalg.det(a_matrix.T @ a_matrix)) < 1e-3
            # Every point of the second line is as close: the distance at (t1, 0).
            assert dist == pytest.approx(closest_distance_sq(o1, d1, o2, d2, t1, 0.0), rel=1e-3, abs=1e-3)
            continue
        (e1, e2), *_ = np.linalg.lstsq(a_matrix, o2 - o1, rcond=None)
        assert t1 == pytest.approx(e1, rel=1e-3, abs=1e-3)
        assert t2 == pytest.approx(e2, rel=1e-3, abs=1e-3)
        assert dist == pytest.approx(closest_distance_sq(o1, d1, o2, d2, e1, e2), rel=1e-3, abs=1e-3)


def test_segment_segment_closest_points(engine_vectors):
    grid = np.linspace(0.0, 1.0, 101)
    g1, g2 = np.meshgrid(grid, grid, indexing="ij")
    for row in math_rows(engine_vectors, "segseg"):
        o1, d1, o2, d2 = (floats(row[i:i + 3]) for i in (0, 3, 6, 9))
        t1, t2, dist = float(row[13]), float(row[14]), float(row[15])
        assert 0.0 <= t1 <= 1.0 and 0.0 <= t2 <= 1.0
        assert dist == pytest.approx(closest_distance_sq(o1, d1, o2, d2, t1, t2), rel=1e-3, abs=1e-3)
        points = (o1[None, None, :] + g1[..., None] * d1) - (o2[None, None, :] + g2[..., None] * d2)
        brute = float(np.min(np.sum(points ** 2, axis=-1)))
        assert dist <= brute * (1 + 1e-4) + 1e-4, (dist, brute)


def test_reorthogonalize_is_gram_schmidt_of_the_rows(engine_vectors):
    for row in math_rows(engine_vectors, "reortho"):
        original, out = matrix(row[0:16]), matrix(row[16:32])
        q, r = np.linalg.qr(original[:3, :3].T)
        expected = (q * np.sign(np.diag(r))).T  # rows, signs as Gram-Schmidt gives them
        assert close(out[:3, :3], expected, atol=1e-4)
        assert close(out[3], original[3], rtol=0, atol=0) and close(out[:3, 3], original[:3, 3], rtol=0, atol=0)


def test_plane_transform_moves_its_points(engine_vectors):
    for row in math_rows(engine_vectors, "plane"):
        n, d, m = floats(row[0:3]), float(row[3]), matrix(row[4:20])
        n2, d2 = floats(row[20:23]), float(row[23])
        # Three points of the plane, moved as row vectors, lie on the moved plane.
        helper = np.array([1.0, 0.0, 0.0]) if abs(n[0]) < 0.9 else np.array([0.0, 1.0, 0.0])
        u = np.cross(n, helper)
        v = np.cross(n, u)
        for point in (n * d, n * d + 3 * u, n * d - 2 * v):
            moved = (np.append(point, 1.0) @ m)[:3]
            assert float(np.dot(n2, moved)) == pytest.approx(d2, abs=1e-3)
