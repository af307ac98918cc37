"""A dropped weapon in a match of the real server: A kills B as in test_shots_in_match.py and
B's rifle falls where he died; every console (A, B and C, who has no avatar) is told of the
spawn with its record's id. The dead B, C without avatar and A from afar ask for it and hear
nothing; A at the drop is granted it alone and the others are told it went; A's repeat brings
nothing. One server for the module; what must not arrive is checked behind a later reply to
the same console (an administrator log-in's), which the message channel delivers in order."""

import math
import os
import signal
import sys

import pytest

from conftest import ROOT
from game_members import MEMBERS
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_online_server import (ADMIN_PASSWORD, check_logged_in_and_hosted, start_peer_host,
                                start_with_standin)
from test_shots_in_match import (A_AT, B_AT, MUZZLE, PLAN, RIFLE_ID, RIFLE_INDEX,
                                 damage_counters, deaths)

sys.path.insert(0, str(ROOT / "tools"))

from client import admin_messages as am  # noqa: E402
from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from client import spawn_messages as sm  # noqa: E402
from datagen import sample_data_set  # noqa: E402

# C at an address of its own beside A and B.
PLAYERS = dict(a=MEMBERS["a"], b=MEMBERS["b"], c=("third", "10.0.0.9", 17))
RIFLE = next(w for w in sample_data_set.LEVEL_PLAYER_WEAPON_TYPES["2_182"]["weapons"]
             if w["id"] == RIFLE_ID)
# A full rifle: its clip and the reserve behind it.
RIFLE_ROUNDS = RIFLE["clip_size"] + (RIFLE["max_rounds"] - RIFLE["clip_size"])
DROP_LIFT = 0.3  # above the ground (2_182's floor at z = 0)
# One quantisation step of each axis in 2_182's bounds.
STEPS = tuple((hi - lo) / ((1 << bits) - 1)
              for lo, hi, bits in zip(BOUNDS[0], BOUNDS[1], sm.POSITION_BITS))
FAR = (10.0, 5.0, 0.0)   # 17 m from the drop
NEAR = (10.0, 21.8, 0.0)  # within reach of it


@pytest.fixture(scope="module")
def match(tmp_path_factory):
    """The server with A, B and C joined and A and B in the match with rifles, facing each
    other at the shots test's places; stopped at the end unless the test did."""
    tmp_path = tmp_path_factory.mktemp("spawns")
    server, control = start_with_standin(tmp_path)
    players = None
    holder = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8", "10.0.0.9")
        players = Players(control, holder, PLAYERS)
        consoles = {name: joined(players, name, server, index)
                    for index, name in enumerate("abc")}
        scripted = {"a": sp.ScriptedPlayer(0, "Hauptmann", 3, THEATRE_ONE_UNIFORM, BOUNDS),
                    "b": sp.ScriptedPlayer(1, "Sergeant", 3, THEATRE_ONE_UNIFORM, BOUNDS)}
        for name in "ab":
            consoles[name].send(ac.AVATAR_MANAGER_ID, scripted[name].announcement())
            players.flush(name, players.send(name))
        for name, index, at, yaw in (("a", 0, A_AT, 0.0), ("b", 1, B_AT, math.pi)):
            consoles[name].send(avatar_id(index, av.AVATAR), av.weapon_change(RIFLE_INDEX))
            players.flush(name, players.send(name))
            server.wait_for_output(f"ServerAvatar - player {index} holds weapon type {RIFLE_ID}\n")
            consoles[name].send(avatar_id(index, av.AVATAR), scripted[name].move(at, yaw, 0.0))
            players.flush(name, players.send(name))
        assert players.until("c", seen_at(0, A_AT)) and players.until("c", seen_at(1, B_AT))
        yield server, players, consoles, scripted
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        if server.process.poll() is None:
            server.stop()
        control.close()


def seen_at(index, at):
    """Whether a console has seen the avatar of that player index at the point."""
    def done(console):
        seen = sp.OtherAvatar()
        for kind, fields in console.states_of(avatar_id(index, av.AVATAR)):
            if kind == av.UPDATE:
                seen.take(fields)
        return seen.position is not None and all(
            abs(p - q) <= 2 * step for p, q, step in zip(seen.position, at, STEPS))
    return done


def logins(console):
    return [m for m in console.messages_to(ac.SERVER_COMMANDS_ID)
            if m["sub"] == am.LOGIN_ACCEPTED]


def behind_a_reply(players, console_name):
    """Until the console has a further administrator log-in reply: whatever the server queued
    for it before has arrived."""
    console = players.consoles[console_name]
    before = len(logins(console))
    console.send(ac.SERVER_COMMANDS_ID, (am.login(ADMIN_PASSWORD), 16 + 8 * len(ADMIN_PASSWORD)))
    players.flush(console_name, players.send(console_name))
    assert players.until(console_name, lambda c: len(logins(c)) > before), console.messages


def test_a_dropped_weapon_goes_to_the_living_player_at_hand_alone(match):
    server, players, consoles, scripted = match
    a, b, c = consoles["a"], consoles["b"], consoles["c"]

    # A shoots B dead, one shot a packet.
    b_damage = avatar_id(1, av.DAMAGE_STATE)
    for aim in PLAN:
        before = len(damage_counters(a, b_damage))
        a.send(avatar_id(0, av.AVATAR), scripted["a"].shoot(MUZZLE, aim))
        players.flush("a", players.send("a"))
        assert players.until("a", lambda x: len(damage_counters(x, b_damage)) > before
                             or deaths(x, 1)), a.states[-4:]
        if deaths(a, 1):
            break
    assert deaths(a, 1), a.messages

    # Every console learns of B's rifle where he fell: kind 4, its rounds, upright and
    # unrotated, 0.3 above the ground.
    for name in "abc":
        assert players.until(name, lambda x: x.spawns()), consoles[name].messages
    records = set()
    for console in (a, b, c):
        [spawn] = console.spawns()
        assert (spawn["type"], spawn["kind"], spawn["amount"]) == (RIFLE_ID, sm.KIND_WEAPON,
                                                                   RIFLE_ROUNDS), spawn
        assert not spawn["stays"] and not spawn["thrown"] and spawn["velocity"] is None
        placement = spawn["placement"]
        assert placement[:12] == sm.IDENTITY[:12], placement
        want = (B_AT[0], B_AT[1], DROP_LIFT)
        assert all(abs(p - q) <= s for p, q, s in zip(placement[12:15], want, STEPS)), placement
        records.add(spawn["record"])
    [record] = records
    assert ac.family_of(record) == sm.SPAWN_RECORD and ac.owner_of(record) == 0, hex(record)

    # The dead B and C without avatar ask: nothing. A steps away and asks: nothing either.
    for name in "bc":
        consoles[name].send(record, sm.pickup_request())
        players.flush(name, players.send(name))
    a.send(avatar_id(0, av.AVATAR), scripted["a"].move(FAR, 0.0, 0.0))
    players.flush("a", players.send("a"))
    assert players.until("c", seen_at(0, FAR)), c.states[-4:]
    a.send(record, sm.pickup_request())
    players.flush("a", players.send("a"))
    behind_a_reply(players, "a")
    assert a.record_codes(record) == []

    # A at the drop: granted to A alone, the others told it went.
    a.send(avatar_id(0, av.AVATAR), scripted["a"].move(NEAR, 0.0, 0.0))
    players.flush("a", players.send("a"))
    assert players.until("c", seen_at(0, NEAR)), c.states[-4:]
    a.send(record, sm.pickup_request())
    players.flush("a", players.send("a"))
    assert players.until("a", lambda x: x.record_codes(record)), a.messages
    for name in "bc":
        assert players.until(name, lambda x: x.record_codes(record)), consoles[name].messages
    # What B and C asked before brought them nothing but this removal.
    assert a.record_codes(record) == [sm.GRANTED]
    assert b.record_codes(record) == [sm.REMOVED] and c.record_codes(record) == [sm.REMOVED]

    # A repeat brings nothing: the record went with the pick-up.
    a.send(record, sm.pickup_request())
    players.flush("a", players.send("a"))
    behind_a_reply(players, "a")
    assert a.record_codes(record) == [sm.GRANTED]
    assert not any(x.unknown for x in (a, b, c))

    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
