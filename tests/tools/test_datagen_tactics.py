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
                                          "pursuit_tactics"]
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
