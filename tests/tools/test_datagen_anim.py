"""The generator's animation images, read back with struct from the stored layouts and decoded
with the NumPy oracle (tools/datagen/animeval.py): every encoder keeps its values, and banks,
tables and skeletons hold what the layouts say."""

import math
import pathlib
import struct
import sys
import zlib

import numpy as np
import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import anim, animeval, reloc, sample_data_set  # noqa: E402

FRAMES = [0, 3, 6, 10, 15]
ANGLES = [0.0, 0.3, 0.7, 1.0, 1.2]
QUATS = [(math.sin(a / 2) * 0.6, 0.1 * math.sin(a), math.sin(a / 2) * 0.8, math.cos(a / 2)) for a in ANGLES]
VALUES = [0.0, 0.5, 0.25, -1.0, 2.0]


def record(write):
    w = anim.Writer()
    at = write(w)
    return bytes(w.data[at:]), w


CHANNEL_CLASSES = [
    "F1Channel", "F1Constant", "F1Linear", "F1Cubic", "F1Quant8", "F1Quant16", "F3Channel",
            "F3Constant", "F4Channel", "F4Constant", "F4SingleAxis", "F4Smallest3", "F4StoreXYZ",
    "F4StoreXYW", "F4StoreXZW", "F4StoreYZW"]


def class_of(data):
    word = struct.unpack_from("<I", data, 0)[0]
    for name in CHANNEL_CLASSES:
        if reloc.hash_string(anim.PREFIX + name) == word:
            return name
    raise AssertionError(f"unknown class word {word:#x}")


def unit(q):
    q = np.array(q, dtype=np.float64)
    return q / np.linalg.norm(q)


@pytest.mark.parametrize("name, encoder, quats, tolerance", [
    ("F4Channel", anim.f4_channel, QUATS, 1e-4),
    ("F4Smallest3", anim.f4_smallest3, QUATS, 2e-3),
    ("F4StoreXYZ", lambda q: anim.f4_store("XYZ", q), QUATS, 2e-3),
    ("F4StoreXYW", lambda q: anim.f4_store("XYW", q), [(0.1, 0.2, 0.9, 0.3), (0.0, 0.1, -0.95, 0.2)], 2e-3),
    ("F4StoreXZW", lambda q: anim.f4_store("XZW", q), [(0.1, 0.9, 0.2, -0.3)], 2e-3),
    ("F4StoreYZW", lambda q: anim.f4_store("YZW", q), [(-0.9, 0.1, 0.2, 0.3)], 2e-3),
])
def test_rotation_encoders_keep_their_keys(name, encoder, quats, tolerance):
    data, _ = record(encoder(quats))
    assert class_of(data) == name
    channel = animeval.Channel(name, data)
    for i, q in enumerate(quats):
        got = channel.evaluate(0, i, i, 0).astype(np.float64)
        expected = unit(q)
        if np.dot(got, expected) < 0:
            expected = -expected
        assert np.allclose(got, expected, atol=tolerance), (name, i, got, expected)


def test_single_axis_keeps_its_angles():
    data, _ = record(anim.f4_single_axis((0, 1, 0), ANGLES))
    channel = animeval.Channel("F4SingleAxis", data)
    for i, a in enumerate(ANGLES):
        got = channel.evaluate(0, i, i, 0)
        assert np.allclose(got, [0, math.sin(a / 2), 0, math.cos(a / 2)], atol=1e-4)


@pytest.mark.parametrize("name, write, expected", [
    ("F1Channel", anim.f1_channel(VALUES), VALUES),
    ("F1Quant8", anim.f1_quant(VALUES, 8), VALUES),
    ("F1Quant16", anim.f1_quant(VALUES, 16), VALUES),
    ("F1Constant", anim.f1_constant(1.5), [1.5] * 5),
])
def test_scalar_encoders_keep_their_values(name, write, expected):
    data, _ = record(write)
    assert class_of(data) == name
    channel = animeval.Channel(name, data)
    step = (max(VALUES) - min(VALUES)) / (255 if name == "F1Quant8" else 65535)
    for i, v in enumerate(expected):
        assert abs(channel.evaluate(0, i, i, 0)[0] - v) <= max(step / 2 * 1.001, 1e-6), (name, i)


def test_a_bank_holds_its_header_entries_table_and_transitions():
    data = anim.locomotion_bank()
    assert data[8:12] == b"ASOb"
    table_offset, table_size, transitions, _, entries = struct.unpack_from("<IIIII", data, 24)
    assert entries == len(anim.LOCOMOTION_CLIPS) == 28
    # Everything the header points to lies after the header and its entry pointers.
    header_end = 48 + 4 * entries
    assert table_offset >= header_end and table_offset % 16 == 0
    table = data[table_offset:table_offset + table_size]
    count = struct.unpack_from("<H", table, 8)[0]
    hashes = [struct.unpack_from("<I", table, 12 + 8 * i)[0] for i in range(count)]
    assert hashes == sorted(hashes)
    assert set(hashes) == {zlib.crc32(clip[0].encode()) for clip in anim.LOCOMOTION_CLIPS}
    m = struct.unpack_from("<I", data, transitions)[0]
    records = [struct.unpack_from("<III", data, struct.unpack_from("<I", data, transitions + 4 + 4 * i)[0])
               for i in range(m)]
    assert (zlib.crc32(b"WALK"), zlib.crc32(b"RUN"), zlib.crc32(b"WALK_TRANS_TO_RUN")) in records
    assert (zlib.crc32(b"RUN"), zlib.crc32(b"WALK"), zlib.crc32(b"WALK_TRANS_FROM_RUN")) in records
    names = []
    for i in range(entries):
        entry = struct.unpack_from("<I", data, 48 + 4 * i)[0]
        assert entry > transitions
        offset, length = struct.unpack_from("<II", data, entry + 8)
        names.append(data[offset:offset + length].decode())
        assert data[offset + length] == 0
    assert names[:4] == ["RUN", "RUN_VAR1", "RUN_VAR2", "RUN_PHASE_ADJUST"]
    # The locomotion table's rows known only by their hashes have names with those hashes.
    hashes = {zlib.crc32(name.encode()) for name in names}
    assert {0x1335B519, 0xA79AAEBC, 0xB892272A, 0x1E9ADF56, 0x46C8A281, 0xBD19268F, 0x8D5C7815,
            0x6A1F8496, 0x0D05EEC5, 0x28E10018, 0x37E9898E, 0xCFAEC309} <= hashes


def test_the_run_clip_covers_four_units_in_its_time():
    data = anim.locomotion_table()
    count = struct.unpack_from("<H", data, 8)[0]
    offsets = {struct.unpack_from("<I", data, 12 + 8 * i)[0]: struct.unpack_from("<I", data, 16 + 8 * i)[0]
               for i in range(count)}
    at = offsets[zlib.crc32(b"RUN")]
    duration = struct.unpack_from("<f", data, at + 8)[0]
    assert abs(duration - 0.8) < 1e-6
    keys = struct.unpack_from("<I", data, at + 12)[0]
    frames = list(struct.unpack_from(f"<{struct.unpack_from('<H', data, keys + 4)[0]}H", data, keys + 6))
    joints_at = struct.unpack_from("<I", data, at + 16)[0]
    n = struct.unpack_from("<H", data, joints_at + 4)[0]
    hashes = list(struct.unpack_from(f"<{n}I", data, joints_at + 8))
    root = hashes.index(zlib.crc32(b"character_root"))
    f3 = struct.unpack_from("<I", data, at + 28 + 8 * root)[0]
    y_at = struct.unpack_from("<I", data, f3 + 8)[0]
    y = animeval.Channel("F1Channel", data[y_at:])
    i0, i1, f = animeval.locate(frames, np.float32(0.8))
    assert abs(y.evaluate(0.8, i0, i1, f)[0] - 4.0) < 2e-3


def test_a_skeleton_writes_its_records_after_the_header_part():
    data = anim.soldier_skeleton()
    n = struct.unpack_from("<H", data, 8)[0]
    start = 16 + 96 * (n - 1)
    records = [struct.unpack_from("<I", data, 12 + 4 * j)[0] for j in range(n)]
    assert all(r >= start for r in records) and records == sorted(records)
    names = {}
    for j, r in enumerate(records):
        offset, length, h, parent = struct.unpack_from("<IIIi", data, r + 64)
        name = data[offset:offset + length].decode()
        assert h == zlib.crc32(name.encode())
        assert -1 <= parent < j
        names[name] = j
    for joint in ("JO_aim", "JO_neck", "JO_head", "JO_mag", "JO_jaw", "JO_gun", "JO_object_L", "JO_object_R"):
        assert joint in names


@pytest.mark.parametrize("kind, turn", [("move", 0.0), ("turn", math.pi / 2), ("turn", -math.pi / 2),
                                        ("start", math.pi), ("end", 0.0)])
def test_root_paths_cover_their_length_and_turn(kind, turn):
    duration, length = 0.8, 4.0
    steps = 400
    points = [anim.clip_root_path(kind, duration, length, turn, duration * i / steps) for i in range(steps + 1)]
    covered = sum(math.dist(a[:2], b[:2]) for a, b in zip(points, points[1:]))
    assert abs(covered - length) < 1e-3
    assert abs(points[-1][2] - turn) < 1e-9
    if turn:
        # The path leaves along +y and ends along its heading (-sin h, cos h).
        (x0, y0, _), (x1, y1, _) = points[-2], points[-1]
        direction = np.array([x1 - x0, y1 - y0]) / math.dist((x0, y0), (x1, y1))
        assert np.allclose(direction, [-math.sin(turn), math.cos(turn)], atol=1e-2)


def test_the_soldier_skeleton_holds_its_masks_joints():
    names = [name for name, _, _ in anim.SOLDIER_JOINTS]
    mask_a = [names[j] for j in anim.SOLDIER_MASK_A]
    assert len(mask_a) == 28 and mask_a[:6] == ["character_root", "JO_pelvis", "JO_lumbar1", "JO_thoracic",
                                                  "JO_neck", "JO_head"]
    assert [zlib.crc32(mask_a[i].encode()) for i in (6, 11, 24)] == [0x95E6A2A3, 0x6FE99FC0, 0x5E0664F6]
    assert mask_a[-3:] == ["JO_csw", "JO_helmet", "JO_aim"]
    assert len(anim.SOLDIER_MASK_B) == 26
    assert {names[j] for j in anim.SOLDIER_MASK_A} - {names[j] for j in anim.SOLDIER_MASK_B} == {"JO_ball_L", "JO_ball_R"}
    assert [zlib.crc32(names[j].encode()) for j in anim.SOLDIER_MASK_C] == [zlib.crc32(b"character_root"), 0x5E0664F6]


def test_the_showcase_stores_interpolate_and_negate():
    """The three stores that keep w get keys that differ and, once their dropped component is
    made positive, some with w < 0, so that decoding interpolates and negates."""
    for kind, quats in anim.SHOWCASE_ROTATIONS:
        if kind not in ("F4StoreXYW", "F4StoreXZW", "F4StoreYZW"):
            continue
        dropped = "XYZW".index(({"X", "Y", "Z", "W"} - set(kind[len("F4Store"):])).pop())
        keys = [unit(q) for q in quats]
        assert all(np.argmax(np.abs(q)) == dropped for q in keys), kind
        assert len({tuple(np.round(q, 6)) for q in keys}) == len(keys), kind
        stored = [q if q[dropped] >= 0 else -q for q in keys]
        assert any(q[3] < 0 for q in stored) and any(q[3] > 0 for q in stored), kind


def test_the_committed_animation_seeds_are_the_generators(tmp_path):
    anim.write_seeds(tmp_path)
    seeds = pathlib.Path(__file__).resolve().parents[1] / "fuzz" / "seeds"
    for folder in tmp_path.iterdir():
        for generated in folder.iterdir():
            committed = seeds / folder.name / generated.name
            assert committed.read_bytes() == generated.read_bytes(), committed


# The animation set of a body by the class of the weapon its player holds (0: none), as the
# body chooses it; any other class has no set.
BODY_SET_BY_WEAPON_CLASS = {0: 0xB580790C, 0x8F243751: 0xB580790C, 0x51CE3554: 0xB580790C,
                            0x03EAA50A: 0x5DD01248, 0x902BB5DE: 0x49B68C51,
                            0x985ED31C: 0x6AEC1DBC, 0xED497BEA: 0x4EAB4129}


def bank_entry_names(data):
    """The names of a bank's entries, read back through its entry pointers."""
    count = struct.unpack_from("<I", data, 40)[0]
    names = []
    for i in range(count):
        entry = struct.unpack_from("<I", data, 48 + 4 * i)[0]
        offset, length = struct.unpack_from("<II", data, entry + 8)
        names.append(data[offset:offset + length].decode())
    return names


def test_every_weapon_of_2_182_gives_its_holders_body_a_set_with_the_body_clips():
    """Whatever a player of 2_182 holds (or with nothing in hand), the set his body plays from
    is streamed with every body clip: a body whose set has none stays in its bind pose, its hit
    zones standing whatever its stance."""
    level = sample_data_set.level_stream("2_182")
    banks = {zlib.crc32(entry["name"].encode()): entry for entry in level["entries"]
             if entry["type"] == "FileTypeAnimationGraph"}
    clips = {clip[0] for clip in anim.AVATAR_BODY_CLIPS}
    classes = {0} | {weapon.get("weapon_class", 0)
                     for weapon in level["player_weapon_types"]["weapons"]}
    assert 0x03EAA50A in classes  # the rifle, a gun script's weapon
    for weapon_class in sorted(classes):
        body_set = BODY_SET_BY_WEAPON_CLASS[weapon_class]
        assert body_set in banks, f"class {weapon_class:#x}: no bank of set {body_set:#x}"
        data = next(bytes.fromhex(field["hex"]) for field in banks[body_set]["fields"]
                    if field["key"] == "Data")
        assert clips <= set(bank_entry_names(data)), f"class {weapon_class:#x}"


def _walk_operation(data, at):
    """The leaves of an operation of a generated bank, read back from its bytes:
    ([(clip hash, [events])], [parameter texts of its operators, outermost first])."""
    kind = struct.unpack_from("<I", data, at)[0]
    if kind == reloc.hash_string(anim.PREFIX + "AnimationOperation"):
        clip, count = struct.unpack_from("<IH", data, at + 16)
        events = [data[at + 22 + 12 * i:at + 34 + 12 * i] for i in range(count)]
        return [(clip, events)], []
    assert kind == reloc.hash_string(anim.PREFIX + "CompoundOperation"), hex(kind)
    count, op = struct.unpack_from("<II", data, at + 4)
    assert struct.unpack_from("<I", data, op)[0] == reloc.hash_string(
        anim.PREFIX + "PhaseMatchedLinearBlendOperator")
    offset, length = struct.unpack_from("<II", data, op + 4)
    texts = [bytes(data[offset:offset + length])]
    leaves = []
    for i in range(count):
        operand = struct.unpack_from("<I", data, at + 12 + 4 * i)[0]
        child = struct.unpack_from("<I", data, operand + 4)[0]
        below, inner = _walk_operation(data, child)
        leaves += below
        if i == 0:
            texts += inner
    return leaves, texts


def _body_bank(variant=None):
    level = sample_data_set.level_stream("2_182", variant)
    entry = next(e for e in level["entries"] if e["name"] == anim.AVATAR_BODY_BANK)
    return next(bytes.fromhex(f["hex"]) for f in entry["fields"] if f["key"] == "Data")


@pytest.mark.parametrize("variant", [None, "lua_182"])
def test_the_body_banks_blend_on_lua_texts_and_keep_each_clip_and_event_once(variant):
    """2_182's body entries: the idle, moving and crouched moving ones blend their clip with
    itself on their expression (the lua_182 variant nesting its faults in the idle blend's
    first operand); every leaf plays the entry's own clip, and its events come once."""
    data = _body_bank(variant)
    faults = [anim.LUA_EXPRESSIONS[name] for name in anim.AVATAR_BODY_FAULTS]
    names = bank_entry_names(data)
    assert names == [clip[0] for clip in anim.AVATAR_BODY_CLIPS]
    for i, (name, _d, _s, _e, _t, events) in enumerate(anim.AVATAR_BODY_CLIPS):
        entry = struct.unpack_from("<I", data, 48 + 4 * i)[0]
        leaves, texts = _walk_operation(data, struct.unpack_from("<I", data, entry + 4)[0])
        assert {clip for clip, _ in leaves} == {zlib.crc32(name.encode())}, name
        played = [e for _, listed in leaves for e in listed]
        assert sorted(played) == sorted(anim.event(f, k, v) for f, k, v in events), name
        expected = []
        if name in anim.AVATAR_BODY_BLENDS:
            expected = [anim.AVATAR_BODY_BLENDS[name][0].encode()]
            if variant == "lua_182" and name == "stand_idle":
                expected += [t if isinstance(t, bytes) else t.encode() for t in faults]
        assert texts == expected, name
