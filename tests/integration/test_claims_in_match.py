"""Claims a console makes of its own player, which the real server checks against what it
computes itself: two consoles (tools/client over the scripted members' game links) join map
182, A shoots at B, and each also sends what a hostile console would.

- A's rifle (a shot a second) reports eight shots at once: two fire, within the refire leeway.
- A stands 40 m away facing elsewhere and reports a shot from in front of B's head: void.
- A drops the rifle and reports shots from it: none fires (its rounds went with the drop), nor
  after a weapon change back to it; the SMG's shot hits.
- B claims a healing jump and damage from A at a point: B's health stays what the server made
  it, and A's next shot kills B by a bullet.
- Dead, B claims a new life at once: refused; its registration brings it back after the game
  manager's respawn wait, at a start point of the server's choosing.
- B claims a death by A: the death stands, the killer is neither passed on nor booked.

B's damage counter as A's console sees it is the server's own count, so every shot that must
not fire would show in it (or kill B early). Each kind of refused claim logs one line, however
many came; "stats.xml" holds A's one kill and B's one death."""

import math
import os
import re
import signal
import struct
import sys

from conftest import ROOT
from test_avatars_in_match import (BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined,
                                   names_from)
from test_online_server import (check_logged_in_and_hosted, check_stats_schema,
                                start_peer_host, start_with_standin)
from test_shots_in_match import (BULLET_DAMAGE, HEALTH, PLAYERS, damage_counters, deaths,
                                 stats_players, wait_until)

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402

RIFLE, SMG = 0, 1  # 2_182's player weapons by network index: ids 10 and 20
RIFLE_ID, SMG_ID = 10, 20
# A stands at (10, 20) facing +y, B two metres ahead facing A (the shots test's places).
A_AT, B_AT = (10.0, 20.0, 0.0), (10.0, 22.0, 0.0)
MUZZLE = (10.0, 20.0, 1.6)
HEAD = (10.0, 22.0, 1.7)
CHEST = (10.0, 22.0, 1.45)
FAR_AWAY = (10.0, -20.0, 0.0)
CLAIMED_LIFE = (90.0, 90.0, 0.0)


def claim_line(name, what):
    return f"WARNING: player '{name}' claimed {what}; refused"


def counter(console, net_id):
    """The last damage counter of the state the console saw, or 0 before any."""
    seen = damage_counters(console, net_id)
    return seen[-1] if seen else 0


def matrix_words(at):
    values = (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at[0], at[1], at[2], 1)
    return [struct.unpack("<I", struct.pack("<f", v))[0] for v in values]


def translation(words):
    return tuple(struct.unpack("<f", struct.pack("<I", w))[0] for w in words[12:15])


def lives(console, index):
    return [m for m in console.messages_to(avatar_id(index, av.LIFE_STATE))
            if m["kind"] == "alive"]


def test_the_server_refuses_what_a_console_claims_beyond_what_it_computes(tmp_path):
    chest = int(BULLET_DAMAGE)
    assert 3 * chest < HEALTH < 4 * chest, "the counts below assume a kill in four chest shots"
    server, control = start_with_standin(tmp_path)
    players = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8", "10.0.0.9")
        players = Players(control, holder, PLAYERS)
        a = joined(players, "a", server, 0)
        b = joined(players, "b", server, 1)
        shooter = sp.ScriptedPlayer(0, "Hauptmann", 3, THEATRE_ONE_UNIFORM, BOUNDS)
        target = sp.ScriptedPlayer(1, "Sergeant", 3, THEATRE_ONE_UNIFORM, BOUNDS)
        a.send(ac.AVATAR_MANAGER_ID, shooter.announcement())
        players.flush("a", players.send("a"))
        b.send(ac.AVATAR_MANAGER_ID, target.announcement())
        players.flush("b", players.send("b"))
        assert players.until("a", lambda c: "Sergeant" in names_from(c, 1)), a.messages
        a_avatar, b_damage = avatar_id(0, av.AVATAR), avatar_id(1, av.DAMAGE_STATE)

        a.send(a_avatar, av.weapon_change(RIFLE))
        players.flush("a", players.send("a"))
        server.wait_for_output(f"ServerAvatar - player 0 holds weapon type {RIFLE_ID}\n")
        b.send(avatar_id(1, av.AVATAR), target.move(B_AT, math.pi, 0.0))
        players.flush("b", players.send("b"))
        a.send(a_avatar, shooter.move(A_AT, 0.0, 0.0))
        players.flush("a", players.send("a"))

        def placed(c):
            seen = sp.OtherAvatar()
            for kind, fields in c.states_of(a_avatar):
                if kind == av.UPDATE:
                    seen.take(fields)
            return seen.position is not None
        assert players.until("b", placed), b.states

        # Eight shots at once from a fresh rifle that fires once a second: the first, and one
        # more within the refire leeway; the other six are refused.
        for _ in range(8):
            a.send(a_avatar, shooter.shoot(MUZZLE, CHEST))
        players.flush("a", players.send("a"))
        assert players.until("a", lambda c: counter(c, b_damage) >= 2 * chest), a.states[-4:]
        assert counter(a, b_damage) == 2 * chest
        server.wait_for_output(claim_line("Hauptmann", "a shot its weapon could not fire"))

        # 40 m away, facing elsewhere, a shot from in front of B's head: void. (A head hit
        # would kill B, who has 50 left.)
        a.send(a_avatar, shooter.move(FAR_AWAY, math.pi, 0.0))
        a.send(a_avatar, shooter.shoot((10.0, 21.0, 1.7), HEAD))
        players.flush("a", players.send("a"))
        server.wait_for_output(claim_line("Hauptmann", "a shot from out of its reach"))

        # Back at its place, A drops the rifle and reports three shots from it, changes to the
        # SMG and back (the rifle stays empty for the rest of the life) and shoots once more;
        # only the SMG's shot, in the same packet, fires.
        a.send(a_avatar, shooter.move(A_AT, 0.0, 0.0))
        a.send(a_avatar, av.weapon_drop(BOUNDS, 60, A_AT))
        for _ in range(3):
            a.send(a_avatar, shooter.shoot(MUZZLE, CHEST))
        a.send(a_avatar, av.weapon_change(SMG))
        a.send(a_avatar, av.weapon_change(RIFLE))
        a.send(a_avatar, shooter.shoot(MUZZLE, CHEST))
        a.send(a_avatar, av.weapon_change(SMG))
        a.send(a_avatar, shooter.shoot(MUZZLE, CHEST))
        players.flush("a", players.send("a"))
        assert players.until("a", lambda c: counter(c, b_damage) >= 3 * chest), a.states[-4:]
        assert counter(a, b_damage) == 3 * chest, "one shot of nine fired"
        assert deaths(a, 1) == []

        # B claims a healing jump and damage by A at a point; neither changes its health (15
        # left), so that A's next shot kills it, by a bullet.
        b.send(b_damage, av.damage_state(healing=1000))
        b.send(b_damage, av.damage_state(damage=500, point=(a_avatar, 0)))
        players.flush("b", players.send("b"))
        server.wait_for_output(claim_line("Sergeant", "a change of its health"))
        assert deaths(a, 1) == []
        a.send(a_avatar, shooter.shoot(MUZZLE, CHEST))
        players.flush("a", players.send("a"))
        assert players.until("a", lambda c: deaths(c, 1)), a.messages[-4:]
        [death] = deaths(a, 1)
        assert death["killer"] == a_avatar and death["bullet"] and death["at_point"] is None

        # Dead, B claims a new life at once, elsewhere: refused. Its registration has the game
        # manager bring it back when the respawn wait has run out, where the server chooses.
        b.send(avatar_id(1, av.LIFE_STATE), av.life_alive(matrix_words(CLAIMED_LIFE)))
        b.send(avatar_id(1, av.LIFE_STATE), av.life_registration())
        players.flush("b", players.send("b"))
        server.wait_for_output(
            claim_line("Sergeant", "a new life before its respawn wait ran out"))
        assert players.until("a", lambda c: lives(c, 1)), a.messages[-4:]
        assert len(lives(a, 1)) == 1
        spawned = translation(lives(a, 1)[0]["matrix"])
        assert math.dist(spawned, CLAIMED_LIFE) > 10.0, spawned

        # B claims a death by A: it dies, and the record goes on without the killer.
        b.send(avatar_id(1, av.LIFE_STATE), av.life_death(killer=a_avatar, bullet=True))
        players.flush("b", players.send("b"))
        assert players.until("a", lambda c: len(deaths(c, 1)) == 2), a.messages[-4:]
        assert deaths(a, 1)[1]["killer"] is None and deaths(a, 1)[1]["bullet"]
        server.wait_for_output(claim_line("Sergeant", "a killer in its own death record"))

        # A third console comes and goes: "stats.xml" then holds A's kill and B's one death.
        joined(players, "d", server, 2)
        players.leave("d", server, 21)
        stats = tmp_path / "stats.xml"
        assert wait_until(stats.exists), "no stats.xml"
        assert stats_players(stats) == {"first": (1, 0, 1), "second": (0, 1, -1)}, \
            stats.read_text()
        check_stats_schema(stats)
        for console in (a, b):
            assert console.unknown == [], console.unknown
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result
    # One line for each kind of claim and player, however many claims came.
    for name, what in (("Hauptmann", "a shot its weapon could not fire"),
                       ("Hauptmann", "a shot from out of its reach"),
                       ("Sergeant", "a change of its health"),
                       ("Sergeant", "a new life before its respawn wait ran out"),
                       ("Sergeant", "a killer in its own death record")):
        assert result.stdout.count(claim_line(name, what)) == 1, (name, what, result.stdout)
    assert len(re.findall(r"WARNING: player '[^']*' claimed ", result.stdout)) == 5, \
        result.stdout
