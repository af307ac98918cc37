"""tools/client/join.py against the server's join, byte for byte, both ways.

The C++ test programs write the rounds of their snapshot table (each round's sources as JSON,
floats as their bits) with the snapshot the server wrote for it, and the player names and level
codes of their tables; join.py, written from the wire format alone, encodes each again to the
same bytes and decodes what the server wrote. The other way, join.py's messages are read by
the server's reader, which must take each whole and decode it as join.py does. The handshake's
own messages are checked field by field."""

import copy
import json
import math
import os
import pathlib
import struct
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import join  # noqa: E402
from client.bitstream import BitStream, bits_float, f32, float_bits  # noqa: E402

NET_BINARY = os.environ.get("AGFX_NET_TESTS", str(ROOT / "build" / "test" / "tests" / "test_net"))
SERVER_BINARY = os.environ.get("AGFX_SERVER_TESTS",
                               str(ROOT / "build" / "test" / "tests" / "test_server"))


def run_binary(binary, test_filter, **env):
    if not os.path.exists(binary):
        pytest.fail(f"{binary} not found; build it or set AGFX_NET_TESTS / AGFX_SERVER_TESTS")
    run = subprocess.run([binary, "--gtest_filter=" + test_filter], env=dict(os.environ, **env),
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "SKIPPED" not in run.stdout, run.stdout
    return run


def vector(bits):
    return tuple(bits_float(b) for b in bits)


def state_of(case):
    """A case of the C++ table as join.write_snapshot's state."""
    state = copy.deepcopy(case)
    state["ticks_left"] = bits_float(case["ticks"])
    state["bounds"] = None if case["bounds"] is None else tuple(vector(v) for v in case["bounds"])
    for e in state["spawns"]:
        e["position"] = vector(e["position"])
    if case["flags"] is not None:
        state["flags"] = {int(team): dict(flag, dropped_at=vector(flag["dropped_at"]))
                          for team, flag in case["flags"].items()}
    if case["bomb"] is not None:
        state["bomb"] = {"targets": [dict(t, fuse=bits_float(t["fuse"]))
                                     for t in case["bomb"]["targets"]],
                         "laid": case["bomb"]["laid"], "laid_at": vector(case["bomb"]["laid_at"])}
    if case["objective"] is not None:
        o = case["objective"]
        mode = case["mode"]
        tally = [bits_float(t) for t in o["timer"]] if mode == 13 else o["counts"]
        state["objective"] = {"tally": tally,
                              "points": [(bits_float(v), owner) for v, owner in o["points"]]}
    return state


@pytest.fixture(scope="module")
def snapshot_cases(tmp_path_factory):
    out = tmp_path_factory.mktemp("join") / "snapshots.txt"
    run_binary(NET_BINARY, "JoinSnapshotOracle.WritesTheTableForPython",
               AGFX_JOIN_SNAPSHOT_FILE=str(out))
    cases = []
    lines = out.read_text().splitlines()
    for case_line, message_line in zip(lines[0::2], lines[1::2]):
        kind, text = case_line.split(" ", 1)
        assert kind == "case"
        word, hex_bytes, bits = message_line.split()
        assert word == "message"
        cases.append((json.loads(text), bytes.fromhex(hex_bytes), int(bits)))
    assert len(cases) > 30
    return cases


def by_name(cases, name):
    return next((case, data, bits) for case, data, bits in cases if case["name"] == name)


def test_every_snapshot_of_the_servers_table_is_joins_byte_for_byte(snapshot_cases):
    for case, data, bits in snapshot_cases:
        state = state_of(case)
        assert join.snapshot(state, case["receiver"], state["bounds"]) == (data, bits), case["name"]
        decoded = join.read_game_event(BitStream.from_bytes(data), state["bounds"])
        assert decoded is not None, case["name"]
        assert decoded["code"] == join.SNAPSHOT and decoded["level"] == case["level"]


def decode(cases, name):
    case, data, _bits = by_name(cases, name)
    bounds = state_of(case)["bounds"]
    return join.read_game_event(BitStream.from_bytes(data), bounds)


def test_the_snapshots_fields_read_as_decided(snapshot_cases):
    free = decode(snapshot_cases, "free_for_all")
    assert free["score"] is None and free["section"] is None and free["timers"]
    team = decode(snapshot_cases, "team_level")
    assert team["score"] == {"idle": True, "teams": (3, 70000 & 0xFFFF)}
    assert team["section"] == "timer" and team["mode"] == {"tally": [0, 0, 0], "points": []}
    assert decode(snapshot_cases, "seconds_125")["seconds_left"] == 125
    assert decode(snapshot_cases, "seconds_negative")["seconds_left"] == -3
    assert decode(snapshot_cases, "seconds_nan")["seconds_left"] == 0
    saturated = decode(snapshot_cases, "saturated")
    assert saturated["players"][0]["kills"] == 255 and saturated["time_limit"] == 255
    assert decode(snapshot_cases, "players_32")["players"][17]["owner"] == 18
    assert len(decode(snapshot_cases, "players_32")["players"]) == 31
    for code in range(8):
        assert decode(snapshot_cases, f"bomb_{code}")["mode"]["state"] == code
    assert decode(snapshot_cases, "bomb_3")["mode"]["net_id"] == (4 << 24) | 19
    assert decode(snapshot_cases, "bomb_neutral")["mode"] == {"state": 3, "serials": (0, 0),
                                                              "net_id": 0}
    assert decode(snapshot_cases, "flags_neutral")["mode"] == [
        {"placed": True, "record": 0, "at_home": True}] * 2
    assert decode(snapshot_cases, "flags_dropped")["mode"][1] == {"placed": False, "carrier": 255}
    assert decode(snapshot_cases, "timer_5")["mode"]["points"] == [(0, 1), (127, 0), (255, 2),
                                                                   (127, 3), (191, 1)]
    clamped = decode(snapshot_cases, "spawns_clamped")["spawns"][1]["position"]
    assert clamped == (f32(-100.0), f32(150.0), f32(40.0))
    unit = decode(snapshot_cases, "spawns_without_bounds")["spawns"][0]["position"]
    assert unit == (1.0, 1.0, f32(128 / 255))


def test_capture_values_and_clock_saturate_as_the_fields_hold_them():
    assert [join.capture_byte(v) for v in (-1.0, 0.0, 1.0, math.nan, 5.0, -5.0)] == \
        [0, 127, 255, 127, 255, 0]
    assert join.seconds_left(f32(125.9 * 59.94)) == 125
    assert join.seconds_left(f32(-3.7 * 59.94)) == -3
    assert join.seconds_left(math.inf) == 32767 and join.seconds_left(-math.inf) == -32768


@pytest.fixture(scope="module")
def name_cases(tmp_path_factory):
    out = tmp_path_factory.mktemp("join") / "names.txt"
    run_binary(SERVER_BINARY, "PlayerListObjectOracle.WritesNamesForPython",
               AGFX_JOIN_NAMES_FILE=str(out))
    cases = []
    for line in out.read_text().splitlines():
        words = line.split()
        if words[0] == "names":
            table = [] if words[2] == "-" else [
                (int(entry.split(":")[0]), entry.split(":")[1]) for entry in words[2].split(",")]
            cases.append(("names", int(words[1]), table, []))
        elif words[0] == "level":
            cases.append(("level", int(words[1]), None, []))
        else:
            cases[-1][3].append(bytes.fromhex(words[1]))
    return cases


def test_names_and_level_codes_are_the_servers_byte_for_byte(name_cases):
    seen = set()
    for kind, value, table, messages in name_cases:
        if kind == "level":
            assert [join.level_code(value)[0]] == messages, value
            continue
        written = [data for data, _bits in join.player_names(table, value)]
        assert written == messages, (value, table)
        counts = [join.read_game_event(BitStream.from_bytes(m))["names"] for m in messages]
        seen.add((len(table), value, tuple(len(c) for c in counts)))
    # Twenty as 8, 8 and 4 with the receiver left out of its message (peer 16 in the second,
    # peer 31 in the first); no message for an empty scene.
    assert (20, 16, (8, 7, 4)) in seen and (20, 31, (7, 8, 4)) in seen
    assert (0, 16, ()) in seen


def normalised(message, bounds):
    """join.py's decoding in the C++ oracle's JSON form: floats as bits, every field present."""
    out = {"code": message["code"]}
    if message["code"] == join.NAMES:
        out["names"] = [[owner, name] for owner, name in message["names"]]
        return out
    if message["code"] == join.LEVEL_CODE:
        out["level"] = message["level"]
        return out

    def bits_of(v):
        return [float_bits(c) for c in v]
    out.update({k: message[k] for k in ("level", "time_limit", "frag_limit", "mode_limit",
                                        "seconds_left", "timers")})
    out["score"] = None if message["score"] is None else {
        "idle": message["score"]["idle"], "teams": list(message["score"]["teams"])}
    section, mode = message["section"], message["mode"]
    if section == "bomb":
        out["mode"] = {"state": mode["state"], "serials": list(mode["serials"]),
                       "net_id": mode.get("net_id", 0),
                       "laid_at": bits_of(mode.get("laid_at", (0.0, 0.0, 0.0))),
                       "fuse": float_bits(mode.get("fuse", 0.0))}
    elif section == "flags":
        out["mode"] = [{"placed": f["placed"], "carrier": f.get("carrier", 0),
                        "record": f.get("record", 0), "at_home": f.get("at_home", False),
                        "dropped_at": bits_of(f.get("dropped_at", (0.0, 0.0, 0.0))),
                        "away": f.get("away", False)} for f in mode]
    elif section is None:
        out["mode"] = None
    else:
        tally = ([0] + mode["tally"]) if section == "held" else mode["tally"]
        out["mode"] = {"tally": tally, "points": [list(p) for p in mode["points"]]}
    out["players"] = message["players"]
    out["spawns"] = [{"linked": e["linked"], "position": bits_of(e["position"]),
                      "record": e["record"]} for e in message["spawns"]]
    return out


def test_the_server_reads_joins_messages_whole_as_join_reads_them(snapshot_cases, tmp_path):
    messages = []
    for case, _data, _bits in snapshot_cases:
        state = state_of(case)
        # Code 3 reads like code 0; every receiver of the round.
        for receiver in (case["receiver"], 0):
            data, bits = join.snapshot(state, receiver, state["bounds"])
            messages.append((data, bits, state["bounds"]))
        again = bytearray(join.snapshot(state, 0, state["bounds"])[0])
        again[0] |= join.SNAPSHOT_AGAIN
        messages.append((bytes(again), join.snapshot(state, 0, state["bounds"])[1],
                         state["bounds"]))
    table = [((i << 24) | 19, f"name{i}") for i in range(20)] + [((3 << 24) | 19, "x" * 20)]
    for receiver in (3, 40):
        messages.extend((data, bits, None) for data, bits in join.player_names(table, receiver))
    messages.extend((*join.level_code(code), None) for code in (182, 245, 1023))
    bounds_of_table = state_of(snapshot_cases[0][0])["bounds"]
    peer = tmp_path / "peer.txt"
    peer.write_text("".join(
        f"message {data.hex() or '00'} {bits} {0 if bounds is None else 1}\n"
        for data, bits, bounds in messages))
    assert all(b is None or b == bounds_of_table for _d, _b, b in messages)
    out = tmp_path / "read.txt"
    run_binary(NET_BINARY, "JoinSnapshotOracle.ReadsPythonsMessages",
               AGFX_JOIN_PEER_FILE=str(peer), AGFX_JOIN_PEER_OUT=str(out))
    lines = out.read_text().splitlines()
    assert len(lines) == len(messages)
    for (data, bits, bounds), line in zip(messages, lines):
        word, whole, taken, text = line.split(" ", 3)
        assert word == "read" and whole == "1" and int(taken) == bits, (line, data.hex())
        ours = join.read_game_event(BitStream.from_bytes(data), bounds)
        assert ours is not None
        assert json.loads(text) == normalised(ours, bounds), data.hex()


def test_stage_messages_and_the_round_settings():
    for number in range(13):
        data, bits = join.stage(number)
        assert bits == 5 and int.from_bytes(data, "little") == number << 1
        assert join.read_handshake(BitStream.from_bytes(data)) == {"kind": "stage",
                                                                   "stage": number}
    for number in (13, 14, 15):
        s = BitStream()
        s.write_bits(0, 1)
        s.write_bits(number, 4)
        assert join.read_handshake(BitStream.from_bytes(s.to_bytes())) is None
    data, bits = join.round_settings(4, 0xAB, 7)
    assert bits == 21
    assert join.read_handshake(BitStream.from_bytes(data)) == {
        "kind": "settings", "consoles": 4, "settings": 0xAB, "mode_kind": 7}
    assert [join.ACKS.get(s) for s in join.CONSOLE_STAGES] == [5, None, 7, 8, 10, 12]
    assert join.JOIN_HANDSHAKE_ID == 0xFF00000B and join.GAME_EVENTS_ID == 0xFF00000E


def test_a_cut_message_reads_as_none():
    data, _bits = join.level_code(182)
    assert join.read_game_event(BitStream.from_bytes(data[:1])) is None
    state = {"level": 132, "teams": (0, 0), "time_limit": 1, "frag_limit": 2, "mode_limit": 3,
             "ticks_left": 10.0, "mode": 4, "players": [], "spawns": [],
             "bomb": {"targets": [{"armed": True, "fuse": 2.5}], "laid": False,
                      "laid_at": (0, 0, 0)}}
    data, bits = join.snapshot(state, 0)
    whole = join.read_game_event(BitStream.from_bytes(data))
    assert whole["mode"] == {"state": 1, "serials": (0, 0), "fuse": 2.5}
    assert struct.pack("<f", whole["mode"]["fuse"]) == struct.pack("<f", 2.5)
    assert join.read_game_event(BitStream.from_bytes(data[:-2])) is None


def test_the_fuzz_seeds_are_what_the_seed_script_writes():
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
    import join_messages_seeds  # noqa: E402

    written = dict(join_messages_seeds.seeds())
    assert sorted(p.name for p in join_messages_seeds.OUT.iterdir()) == sorted(written)
    for name, data in written.items():
        assert (join_messages_seeds.OUT / name).read_bytes() == data, name
