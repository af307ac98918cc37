"""A placed smart object in a match of the real server: 2_182's barrel spawns from its spawner
when the level arms it; two consoles join (as in test_shots_in_match.py), A shoots the barrel,
each state change is one "general" line with the state records' ids, the breaking
transition's text explodes the barrel and B, 2 m away, takes damage as A sees it; further
shots change nothing; a signal ends the server cleanly with nothing on its error output."""

import math
import os
import signal
import sys

from conftest import ROOT
from game_members import MEMBERS
from test_avatars_in_match import (BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined,
                                   names_from)
from test_level_nodes_in_match import FREE, moved, pump_until
from test_online_server import check_logged_in_and_hosted, start_peer_host, start_with_standin
from test_shots_in_match import RIFLE_ID, RIFLE_INDEX, damage_counters, deaths, settle
from test_spawns_in_match import seen_at

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from datagen import crc, sample_data_set  # noqa: E402

NAME = sample_data_set.SMART_OBJECT_SPAWN["name"]
BARREL = sample_data_set.SMART_OBJECT_SPAWN["at"]
A_AT = (BARREL[0], BARREL[1] - 4.0, 0.0)
B_AT = (BARREL[0] + 2.0, BARREL[1], 0.0)
MUZZLE = (A_AT[0], A_AT[1], 1.6)
AIM = (BARREL[0], BARREL[1], 0.6)
MAX_SHOTS = 40


def change(old, new):
    return f"CSmartObject - '{NAME}': state 0x{crc.key(old):08x} -> 0x{crc.key(new):08x}\n"


DENTS = change("barrel_whole", "barrel_dented")
BREAKS = change("barrel_dented", "barrel_wreck")


def test_consoles_shots_break_the_placed_barrel_and_its_explosion_hurts_the_other(tmp_path):
    server, control = start_with_standin(tmp_path)
    players = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8", "10.0.0.9")
        players = Players(control, holder, MEMBERS)
        a = joined(players, "a", server, 0)
        b = joined(players, "b", server, 1)
        shooter = sp.ScriptedPlayer(0, "Hauptmann", FREE, THEATRE_ONE_UNIFORM, BOUNDS)
        target = sp.ScriptedPlayer(1, "Sergeant", FREE, THEATRE_ONE_UNIFORM, BOUNDS)
        # Each joins the running round, which puts his avatar into the scene.
        players.join_round("a", shooter)
        players.join_round("b", target)
        assert players.until("a", lambda c: "Sergeant" in names_from(c, 1)), a.messages
        assert players.until("b", lambda c: "Hauptmann" in names_from(c, 0)), b.messages
        a.send(avatar_id(0, av.AVATAR), av.weapon_change(RIFLE_INDEX))
        players.flush("a", players.send("a"))
        server.wait_for_output(f"ServerAvatar - player 0 holds weapon type {RIFLE_ID}\n")
        moved(players, "b", target, B_AT, math.pi)
        moved(players, "a", shooter, A_AT)
        assert players.until("a", seen_at(1, B_AT)), a.states[-4:]
        assert players.until("b", seen_at(0, A_AT)), b.states[-4:]
        assert DENTS not in server.stdout()

        b_damage = avatar_id(1, av.DAMAGE_STATE)
        shots = 0
        while BREAKS not in server.stdout() and shots < MAX_SHOTS:
            a.send(avatar_id(0, av.AVATAR), shooter.shoot(MUZZLE, AIM))
            shots += 1
            settle(players, "a")
        server.wait_for_output(BREAKS)
        # The explosion hurts B (at 2 m it may kill him), and A sees that.
        assert pump_until(players, "a", lambda c: damage_counters(c, b_damage) or deaths(c, 1)), \
            a.states[-4:]

        # The wreck has no transitions: more shots change nothing.
        for _ in range(3):
            a.send(avatar_id(0, av.AVATAR), shooter.shoot(MUZZLE, AIM))
            settle(players, "a")
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    out = result.stdout
    assert out.count(DENTS) == 1 and out.count(BREAKS) == 1, out
    assert out.index(DENTS) < out.index(BREAKS)
    assert out.count(f"CSmartObject - '{NAME}': state") == 2, out
    assert result.stderr == "", result
