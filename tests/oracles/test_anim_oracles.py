"""Checks the animation channels (where a time falls among the keys, every decoder) and the
tools' fits against tools/datagen/animeval.py and numpy.polyfit, in float32."""

import pathlib
import sys

import numpy as np
import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import anim, animeval, reloc  # noqa: E402
import struct  # noqa: E402
import zlib  # noqa: E402

TOLERANCE = 0.001
ALL_CLASSES = {
    "F1Channel", "F1Constant", "F1Linear", "F1Cubic", "F1Quant8", "F1Quant16", "F3Channel",
    "F3Constant", "F4Channel", "F4Constant", "F4SingleAxis", "F4Smallest3", "F4StoreXYZ",
    "F4StoreXYW", "F4StoreXZW", "F4StoreYZW",
}


def frames_of(word):
    return [int(f) for f in word.split(",")]


def test_every_decoder_and_locate_match(anim_vectors):
    rows = anim_vectors("anim_channels.txt")
    seen = set()
    for row in rows:
        assert row[0] == "eval"
        type_name, record, frames = row[1], row[2], frames_of(row[3])
        time = np.float32(row[4])
        index0, index1, fraction = int(row[5]), int(row[6]), np.float32(row[7])
        ours = np.array([float(v) for v in row[8:12]], dtype=np.float32)
        expected_position = animeval.locate(frames, time)
        assert (index0, index1) == expected_position[:2], row[:8]
        assert abs(fraction - expected_position[2]) <= 1e-6, row[:8]
        channel = animeval.parse_channel(type_name, record)
        value = channel.evaluate(time, index0, index1, fraction)
        width = len(value)
        scale = max(1.0, float(np.max(np.abs(value))))
        assert np.allclose(ours[:width], value, rtol=0, atol=2e-6 * scale), (row[1], row[3:8], ours, value)
        seen.add(channel.kind)
    assert seen == ALL_CLASSES


# The smallest-three encoder is no fit: it truncates 10-bit codes without a tolerance test, so
# each stored component may be off by up to 2r/1023 (r <= 1/sqrt(2)) and the restored one by a
# little more.
SMALLEST3_TOLERANCE = 0.004


def _keys_agree(raw, fit, frames, tolerance=TOLERANCE):
    for i in range(len(frames)):
        a = raw.evaluate(animeval.key_time(frames[i]), i, i, np.float32(0.0))
        b = fit.evaluate(animeval.key_time(frames[i]), i, i, np.float32(0.0))
        if len(a) == 4 and raw.kind.startswith("F4"):
            a = a / np.linalg.norm(a)
            if np.dot(a, b) < 0:
                b = -b
        if not np.all(np.abs(a - b) <= tolerance * 1.0001):
            return False
    return True


def test_fits_stay_within_tolerance_of_the_raw_channel(anim_vectors):
    rows = [r for r in anim_vectors("anim_fits.txt") if r[0] == "fit"]
    kinds = set()
    for row in rows:
        fit_type, raw_word, fit_word, frames = row[1], row[2], row[3], frames_of(row[4])
        raw_type = "F4Channel" if fit_type.split("::")[-1].startswith("F4") else "F1Channel"
        raw = animeval.parse_channel(raw_type, raw_word)
        fit = animeval.parse_channel(fit_type, fit_word)
        tolerance = SMALLEST3_TOLERANCE if fit.kind == "F4Smallest3" else TOLERANCE
        assert _keys_agree(raw, fit, frames, tolerance), row[1]
        kinds.add(fit.kind)
    assert {"F4SingleAxis", "F4StoreXYZ", "F4Smallest3"} <= kinds, kinds
    assert len(kinds & {"F1Constant", "F1Linear", "F1Quant8", "F1Quant16"}) >= 2, kinds


def test_cubic_fit_matches_polyfit(anim_vectors):
    rows = [r for r in anim_vectors("anim_fits.txt") if r[0] == "cubic"]
    fitted = 0
    for row in rows:
        raw = animeval.parse_channel("F1Channel", row[1])
        frames = frames_of(row[2])
        times = np.array([animeval.key_time(f) for f in frames], dtype=np.float64)
        values = np.array([raw.evaluate(0, i, i, 0)[0] for i in range(len(frames))], dtype=np.float64)
        if len(frames) < 4:
            assert row[3] == "none", row
            continue
        expected = np.polyfit(times, values, 3)
        within = np.all(np.abs(np.polyval(expected, times) - values) <= TOLERANCE)
        if row[3] == "none":
            # Refused: the least-squares cubic misses a key by more than the tolerance.
            assert not within or np.max(np.abs(np.polyval(expected, times) - values)) > TOLERANCE * 0.9, row
            continue
        ours = np.array([float(v) for v in row[3:7]])
        fitted += 1
        # Coefficients agree where the fit is well conditioned; the values always agree.
        assert np.allclose(np.polyval(ours, times), np.polyval(expected, times), atol=2e-4), (ours, expected)
    assert fitted >= 10


@pytest.mark.parametrize("frames,time,expected", [
    ([7], 3.0, (0, 0, 0.0)),
    ([0, 10, 20], 20 * 0.033333335, (1, 2, 1.0)),
    ([0, 10, 20], -1.0, (0, 1, 0.0)),
    ([0, 10, 20], 9.0, (1, 2, 1.0)),
])
def test_oracle_locate_edges(frames, time, expected):
    i0, i1, f = animeval.locate(frames, time)
    assert (i0, i1) == expected[:2]
    assert abs(f - expected[2]) < 1e-6


def test_global_matrices_of_posed_skeletons(anim_vectors):
    rows = [r for r in anim_vectors("anim_skeletons.txt") if r[0] == "skeleton"]
    assert len(rows) >= 20
    for row in rows:
        n, root_scale = int(row[1]), float(row[2])
        at = 3
        parents, poses = [], []
        for _ in range(n):
            parents.append(int(row[at]))
            values = [np.float32(v) for v in row[at + 1:at + 11]]
            poses.append((values[0:3], values[3:7], values[7:10]))
            at += 11
        ours = np.array([float(v) for v in row[at:at + 16 * n]]).reshape(n, 4, 4)
        expected = animeval.global_matrices(parents, poses, (root_scale,) * 3)
        for j in range(n):
            assert np.allclose(ours[j], expected[j], atol=5e-4 * max(1.0, np.abs(expected[j]).max())), (j, parents)


CLASS_OF_HASH = {reloc.hash_string(animeval.PREFIX + name): name for name in ALL_CLASSES}
SIZES = {"F1Channel": lambda d: 8 + 4 * struct.unpack_from("<H", d, 4)[0], "F1Constant": lambda d: 8,
         "F1Linear": lambda d: 12, "F1Cubic": lambda d: 20,
         "F1Quant8": lambda d: 15 + struct.unpack_from("<H", d, 12)[0],
         "F1Quant16": lambda d: 14 + 2 * struct.unpack_from("<H", d, 12)[0]}


def _channel_at(data, offset):
    """The channel record at an offset of a table image, walked from the stored layout."""
    if offset == 0:
        return None
    kind = CLASS_OF_HASH[struct.unpack_from("<I", data, offset)[0]]
    if kind == "F3Channel":
        components = [_channel_at(data, struct.unpack_from("<I", data, offset + 4 + 4 * i)[0]) for i in range(3)]
        return animeval.Channel(kind, None, components)
    return animeval.Channel(kind, data[offset:])


def test_the_generated_clips_decode_alike_and_follow_their_root_paths(anim_vectors):
    image = (pathlib.Path(__file__).resolve().parents[1] / "fuzz/seeds/anim_bank/locomotion.bnk").read_bytes()
    table_offset, table_size = struct.unpack_from("<II", image, 24)
    table = image[table_offset:table_offset + table_size]
    clips = {}
    for i in range(struct.unpack_from("<H", table, 8)[0]):
        h, at = struct.unpack_from("<II", table, 12 + 8 * i)
        keys, joints, n = struct.unpack_from("<III", table, at + 12)
        frames = list(struct.unpack_from(f"<{struct.unpack_from('<H', table, keys + 4)[0]}H", table, keys + 6))
        hashes = struct.unpack_from(f"<{n}I", table, joints + 8)
        channels = {hashes[j]: (_channel_at(table, struct.unpack_from("<I", table, at + 24 + 8 * j)[0]),
                                _channel_at(table, struct.unpack_from("<I", table, at + 28 + 8 * j)[0]))
                    for j in range(n)}
        clips[h] = (frames, channels)
    by_hash = {zlib.crc32(c[0].encode()): c for c in anim.LOCOMOTION_CLIPS}
    root = zlib.crc32(b"character_root")
    rows = [r for r in anim_vectors("anim_locomotion.txt") if r[0] == "clip"]
    assert {int(r[1], 16) for r in rows} == set(by_hash)
    for row in rows:
        clip, joint, time = int(row[1], 16), int(row[2], 16), np.float32(row[3])
        ours_r = np.array([float(v) for v in row[4:8]], dtype=np.float32)
        ours_t = np.array([float(v) for v in row[8:12]], dtype=np.float32)
        frames, channels = clips[clip]
        i0, i1, f = animeval.locate(frames, time)
        rotation, translation = channels[joint]
        assert np.allclose(ours_r, rotation.evaluate(time, i0, i1, f), atol=2e-6), row
        assert np.allclose(ours_t, translation.evaluate(time, i0, i1, f), atol=2e-6), row
        if joint == root:
            _, kind, duration, length, turn = by_hash[clip]
            at = min(max(float(time), 0.0), duration)
            x, y, heading = anim.clip_root_path(kind, duration, length, turn, at)
            # Between keys the stored path is a chord of the formula's: within a few hundredths.
            assert abs(ours_t[0] - x) < 0.05 and abs(ours_t[1] - y) < 0.05, (row[:4], x, y)
            assert abs(2 * np.arctan2(ours_r[2], ours_r[3]) - heading) < 0.05, row[:4]


# How far a decoded rotation may lie from the quaternion its encoder was given: q16 codes,
# 10- and 11-bit store codes, the smallest-three's truncated 10-bit codes.
SHOWCASE_TOLERANCE = {"F4Channel": 2e-4, "F4Constant": 2e-4, "F4SingleAxis": 2e-4,
                      "F4Smallest3": SMALLEST3_TOLERANCE, "F4StoreXYZ": 3e-3, "F4StoreXYW": 3e-3,
                      "F4StoreXZW": 3e-3, "F4StoreYZW": 3e-3}


def _nlerp_shorter(a, b, f):
    if np.dot(a, b) < 0:
        b = -b
    q = a + (b - a) * f
    return q / np.linalg.norm(q)


def test_showcase_rotations_meet_their_encoders_inputs(anim_vectors):
    """The server's decoding of the generated showcase, at the keys and between them, against
    the quaternions the generator gave each encoder (not against a second decoder): at a key the
    key, between keys their normalised blend along the shorter arc, either sign."""
    inputs = {zlib.crc32(f"joint{i}".encode()): (kind, [np.array(q) / np.linalg.norm(q) for q in quats])
              for i, (kind, quats) in enumerate(anim.SHOWCASE_ROTATIONS)}
    rows = [r for r in anim_vectors("anim_showcase.txt") if r[0] == "showcase"]
    between = set()
    for row in rows:
        kind, quats = inputs[int(row[1], 16)]
        assert row[2] == animeval.PREFIX + kind, row[:3]
        index0, index1, fraction = int(row[3]), int(row[4]), float(row[5])
        ours = np.array([float(v) for v in row[6:10]])
        expected = _nlerp_shorter(quats[index0], quats[index1], fraction)
        if np.dot(ours, expected) < 0:
            expected = -expected
        assert np.allclose(ours, expected, atol=SHOWCASE_TOLERANCE[kind]), (kind, index0, index1, fraction, ours)
        if 0 < fraction < 1 and not np.allclose(quats[index0], quats[index1]):
            between.add(kind)
    # Every keyed class was seen between two different keys.
    assert between == set(SHOWCASE_TOLERANCE) - {"F4Constant"}
