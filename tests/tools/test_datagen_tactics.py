"""The tactics lists of tools/datagen: every lookup name's hash is Python's zlib.crc32 of it (an
implementation independent of the server's and of the generator's own crc module), the server's
constants and full names agree with it, 2_182 carries its two lists, and the checked-in seeds of
the resource_stream fuzz target are what the generator makes."""

import pathlib
import re
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import sample_data_set, tactics  # noqa: E402

SERVER_HASHES = re.compile(r"constexpr uint32_t k\w+ = (0x[0-9A-Fa-f]+)u;\s+// (\S+)")


def test_every_lookup_name_and_the_server_constants_match_zlib():
    for name in tactics.LOOKUP_NAMES:
        assert tactics.lookup_hash(name) == zlib.crc32(name.encode()), name
    header = (ROOT / "src" / "ai" / "tactics.h").read_text()
    constants = {text.strip('"'): int(value, 16) for value, text in SERVER_HASHES.findall(header)}
    named = {k: v for k, v in constants.items() if k != "no"}
    assert set(tactics.LOOKUP_NAMES) <= set(named), named
    for name in tactics.LOOKUP_NAMES:
        assert named[name] == zlib.crc32(name.encode()), name
    assert tactics.CLOSE_COMBAT_HASH != zlib.crc32(b"CloseCombat")
    assert zlib.crc32(b"Tactic") == 0x9860CDD2
    source = (ROOT / "src" / "ai" / "tactics.cpp").read_text()
    for full in re.findall(r'"(Tactic:\w+)"', source):
        short = full.split(":", 1)[1]
        if short in tactics.LOOKUP_NAMES:
            assert named[short] == zlib.crc32(short.encode()), full


def test_the_second_sets_names_match_zlib_and_the_server_constants():
    header = (ROOT / "src" / "ai" / "tactic_set.h").read_text()
    constants = {text.strip('"'): int(value, 16) for value, text in SERVER_HASHES.findall(header)}
    assert set(tactics.SECOND_SET_NAMES) == set(constants), constants
    for name in tactics.SECOND_SET_NAMES:
        assert constants[name] == zlib.crc32(name.encode()), name
    assert tactics.PURSUE_PLAYER_HASH != zlib.crc32(b"PursuePlayerTactic")
    assert f"0x{tactics.PURSUE_PLAYER_HASH:08X}u" in header


def test_2_182_carries_its_lists_of_known_hashes():
    stream = sample_data_set.level_stream("2_182")
    lists = [e for e in stream["entries"] if e.get("type") == tactics.TYPE_NAME]
    assert [e["name"] for e in lists] == ["rifleman_tactics", "guard_tactics", "second_set_tactics",
                                          "pursuit_tactics", "spot_tactics"]
    second = lists[2]["fields"][0]["u32"]
    assert second[1:] == [zlib.crc32(n.encode()) for n in tactics.SECOND_SET_NAMES] + [0x88478DE2]
    assert lists[3]["fields"][0]["u32"] == [zlib.crc32(b"TacticHitReaction"), 0x88478DE2]
    known = {zlib.crc32(n.encode()) for n in tactics.LOOKUP_NAMES} | {tactics.CLOSE_COMBAT_HASH}
    assert all(h in known for h in lists[0]["fields"][0]["u32"])
    assert lists[1]["fields"][0]["u32"][-1] not in known


def test_fuzz_seeds_match_the_generator():
    seeds = ROOT / "tests" / "fuzz" / "seeds" / "resource_stream"
    for name, image in tactics.fuzz_seeds().items():
        assert (seeds / name).read_bytes() == image, name


def _server_constant(header, name):
    text = (ROOT / "src" / "ai" / header).read_text()
    return int(re.search(rf"\b{name} = (0x[0-9A-Fa-f]+)u;", text).group(1), 16)


def _base_name_hash(path):
    return zlib.crc32(path.replace("\\", "/").rsplit("/", 1)[-1].rsplit(".", 1)[0].encode())


def test_tactic_spots_put_the_second_sets_rigs_on_their_triggers():
    variant = sample_data_set.LEVEL_VARIANTS["tactic_spots_182"]["2_182"]
    stream = sample_data_set.level_stream("2_182", "tactic_spots_182")
    # A definition by its name's hash: its kind (the type the tactics search for) and kind bits.
    kinds = {}
    for e in stream["entries"]:
        if e.get("type") == "RuntimeRigDefinitionType":
            fields = {f["key"]: f.get("i32", f.get("u32")) for f in e["fields"]}
            kinds[e["name"]] = (fields[0x2CECF817][0] & 0xFFFFFFFF, fields.get(0x5C5A5DF4, [0])[0])
    ics = 0xA93C73D5  # the kind whose bit the level's preparation makes the spot flag 0x2000000
    jump = _server_constant("death_from_above_tactic.h", "kRigKind")
    walk = _server_constant("interaction_spot_tactics.h", "kLocomotionKind")
    fire = _server_constant("interaction_spot_tactics.h", "kStandAndFireKind")
    by_kind = {kind: name for name, (kind, _) in kinds.items()}
    assert {jump, walk, fire} <= set(by_kind), kinds
    assert all(kinds[by_kind[k]][1] == ics for k in (jump, walk, fire)), kinds

    objects = variant["objects"]
    classes = {c["name"]: zlib.crc32(c["name"].encode()) for c in objects["classes"]}
    instances = {i["name"]: i for i in objects["instances"]}
    jump_trigger = instances["jump_trigger"]
    assert classes[jump_trigger["class"]] == 0xD3204AAF  # the tactic rig trigger
    assert _base_name_hash(jump_trigger["values"]["#7369cabc"]) == by_kind[jump]
    # Raised, facing back along -x.
    assert jump_trigger["transform"][11] > 2.0 and jump_trigger["transform"][0] == -1
    spots = [instances[f"spot_trigger_{i}"] for i in range(2)]
    counter = instances["spot_counter"]
    end = instances["escort_end_level"]
    for spot in spots:
        assert classes[spot["class"]] == 0x1C4F382F  # the rig trigger
        assert _base_name_hash(spot["values"]["#7369cabc"]) == by_kind[walk]
        # The taken relay increments the counter.
        assert spot["values"]["#f2be3c91"] == [0xA9D0350F]
        assert spot["values"]["#219931c1"] == counter["values"]["Group"]
    # The third take sends EndLevel to the level end.
    assert counter["values"]["#52b9821b"] == 3
    assert counter["values"]["#8c0360fb"] == [zlib.crc32(b"EndLevel")]
    assert counter["values"]["#e3eb9ccd"] == end["values"]["Group"]
    tactics_field = 0
    lists = {e["name"]: e for e in stream["entries"] if e.get("type") == tactics.TYPE_NAME}
    assert lists["spot_tactics"]["fields"][tactics_field]["u32"] == [
        zlib.crc32(b"TacticHitReaction"), zlib.crc32(b"LocomotionICSTactic")]
