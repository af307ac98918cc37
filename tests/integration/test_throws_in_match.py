"""A console's grenade in a match of the real server (tools/client/throws.py): A and B join map
182 through the join handshake; A throws (message 10 to the weapon fire) and B is told of the
launch with A's numbers, A is not; B cannot speak for A's grenade (a detonation, a redirect, a
launch under A's id are dropped); A's detonation (message 148, code 0) reaches B at A's place,
and A hears nothing of his own grenade. A second grenade launched and set off in one packet
gives B both, in order. One server for the module; what must not arrive is checked behind a
later reply to the same console (an administrator log-in's), which the message channel
delivers in order. SIGTERM: exit 0, nothing on stderr."""

import os
import signal
import sys

import pytest

from conftest import ROOT
from game_members import MEMBERS
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_online_server import check_logged_in_and_hosted, start_peer_host, start_with_standin
from test_shots_in_match import A_AT, B_AT
from test_spawns_in_match import behind_a_reply

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from client import throws as th  # noqa: E402
from client.bitstream import BitStream  # noqa: E402
from datagen import sample_data_set  # noqa: E402

[GRENADE] = sample_data_set.LEVEL_WEAPON_TYPES["2_182"]["thrown"]
GRENADE_TYPE = GRENADE["id"]
# Far from both players: the blasts hurt nobody.
THROW_AT = (60.0, 60.0, 1.0)
VELOCITY = (0.05, 0.1, 0.02)
STEPS = tuple((hi - lo) / ((1 << bits) - 1)
              for lo, hi, bits in zip(BOUNDS[0], BOUNDS[1], th.POSITION_BITS))


@pytest.fixture(scope="module")
def match(tmp_path_factory):
    """The server with A and B in the round through the join handshake, standing at the shots
    test's places."""
    tmp_path = tmp_path_factory.mktemp("throws")
    server, control = start_with_standin(tmp_path)
    players = None
    holder = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder, MEMBERS)
        consoles = {}
        scripted = {"a": sp.ScriptedPlayer(0, "Hauptmann", 3, THEATRE_ONE_UNIFORM, BOUNDS),
                    "b": sp.ScriptedPlayer(1, "Sergeant", 3, THEATRE_ONE_UNIFORM, BOUNDS)}
        for index, name in enumerate("ab"):
            consoles[name] = joined(players, name, server, index)
            players.join_round(name, scripted[name])
        for name, at in (("a", A_AT), ("b", B_AT)):
            consoles[name].send(avatar_id(scripted[name].index, av.AVATAR),
                                scripted[name].move(at, 0.0, 0.0))
            players.flush(name, players.send(name))
        yield server, players, consoles
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        if server.process.poll() is None:
            server.stop()
        control.close()


def decoded(message):
    """A launch message as a receiver reads it."""
    data, bits = message
    s = BitStream.from_bytes(data)
    s.data_end = bits
    out = th.read_launch(s, BOUNDS)
    assert not s.read_error and s.position == bits
    return out


def detonations(console, bullet):
    return [m for m in console.bullet_messages(bullet) if m["code"] == th.DETONATION]


def near(p, q):
    return all(abs(a - b) <= s for a, b, s in zip(p, q, STEPS))


def test_a_grenade_goes_to_the_others_and_only_its_thrower_sets_it_off(match):
    server, players, consoles = match
    a, b = consoles["a"], consoles["b"]
    shooter = avatar_id(0, av.AVATAR)
    first, second = th.bullet_id(0, 148), th.bullet_id(0, 149)

    # A throws: B learns the launch with A's numbers (the relay re-encodes what it decoded).
    launch = th.launch(first, GRENADE_TYPE, THROW_AT, VELOCITY, shooter, BOUNDS, tag=7)
    a.send(ac.WEAPON_FIRE_ID, launch)
    players.flush("a", players.send("a"))
    assert players.until("b", lambda c: c.launches()), b.messages
    [told] = b.launches()
    assert told == decoded(launch), (told, decoded(launch))
    assert told["projectile"] == first and told["shooter"] == shooter and told["tag"] == 7

    # B speaks for A's grenade: a detonation, a redirect, a launch under A's ids. Nothing of it
    # reaches A.
    b.send(first, th.detonation(B_AT, BOUNDS))
    b.send(first, th.redirect((1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0)
                              + B_AT + (1.0,), (0.0, -0.1, 0.0)))
    b.send(ac.WEAPON_FIRE_ID, th.launch(th.bullet_id(0, 150), GRENADE_TYPE, A_AT, VELOCITY,
                                        shooter, BOUNDS))
    players.flush("b", players.send("b"))
    behind_a_reply(players, "a")
    assert a.launches() == [] and a.bullet_messages(first) == []

    # A sets it off: B hears it once, where A said; A hears nothing of his own grenade.
    blast_at = (THROW_AT[0], THROW_AT[1], 0.0)
    a.send(first, th.detonation(blast_at, BOUNDS))
    players.flush("a", players.send("a"))
    assert players.until("b", lambda c: detonations(c, first)), b.messages
    [blast] = detonations(b, first)
    assert near(blast["position"], blast_at), blast

    # Launched and set off in one packet: B gets both, in order, at A's place.
    a.send(ac.WEAPON_FIRE_ID, th.launch(second, GRENADE_TYPE, THROW_AT, (0.0, 0.0, 0.0), shooter,
                                        BOUNDS))
    a.send(second, th.detonation(THROW_AT, BOUNDS))
    players.flush("a", players.send("a"))
    assert players.until("b", lambda c: detonations(c, second)), b.messages
    order = [(t, m.get("code")) for t, family, m in b.messages
             if family in (th.WEAPON_FIRE, th.THROWN_BULLET)]
    assert order == [(ac.WEAPON_FIRE_ID, None), (first, th.DETONATION),
                     (ac.WEAPON_FIRE_ID, None), (second, th.DETONATION)], order
    zero = b.launches()[1]
    # No velocity: speed 0 and the quantised zero angles, d close to (0, 1, 0).
    assert zero["speed"] == 0.0 and abs(zero["pitch"]) < 0.01 and abs(zero["yaw"]) < 0.01, zero
    assert near(detonations(b, second)[0]["position"], THROW_AT)
    # What B forged never went out: the launches are A's two only, and B's redirect was dropped.
    assert [m["projectile"] for m in b.launches()] == [first, second]

    behind_a_reply(players, "a")
    assert a.launches() == [] and a.bullet_messages(first) == [] \
        and a.bullet_messages(second) == []
    assert not a.unknown and not b.unknown

    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
