"""Melee strikes between two players of a match of the real server: two consoles (as in
test_shots_in_match.py) join map 182 and take rifles. A strikes with B two metres ahead (out
of reach): nothing. B steps within reach: each strike lowers B's health by the rifle's melee
amount (B's damage state as A's console sees it) until B dies; "stats.xml", written at a third
console's leave, counts A's kill and B's death. The server then stops on SIGTERM with exit 0
and nothing on stderr."""

import math
import os
import signal
import sys

from conftest import ROOT
from test_avatars_in_match import BOUNDS, Players, avatar_id, joined
from test_online_server import check_logged_in_and_hosted, start_peer_host, start_with_standin
from test_shots_in_match import (HEALTH, PLAYERS, RIFLE_ID, damage_counters, deaths, settle,
                                 stats_players, two_riflemen, wait_until)

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_messages as av  # noqa: E402
from client.bitstream import f32  # noqa: E402
from datagen import sample_data_set  # noqa: E402

RIFLE = next(w for w in sample_data_set.LEVEL_PLAYER_WEAPON_TYPES["2_182"]["weapons"]
             if w["id"] == RIFLE_ID)
MELEE = RIFLE["melee_damage"]
A_AT = (10.0, 20.0, 0.0)
FAR = (10.0, 22.0, 0.0)   # 2 m ahead: beyond the strike's 1.2 m
NEAR = (10.0, 21.0, 0.0)  # 1 m ahead, straight in front


def strikes_to_kill():
    health, n = f32(HEALTH), 0
    while health > 0.0:
        health = f32(health - f32(MELEE))
        n += 1
    return n


def test_strikes_within_reach_hurt_and_kill(tmp_path):
    assert MELEE > 0.0 and strikes_to_kill() > 1
    server, control = start_with_standin(tmp_path)
    players = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8", "10.0.0.9")
        players = Players(control, holder, PLAYERS)
        a, b, striker, target = two_riflemen(players, server)
        a.send(avatar_id(0, av.AVATAR), striker.move(A_AT, 0.0, 0.0))
        players.flush("a", players.send("a"))
        b.send(avatar_id(1, av.AVATAR), target.move(FAR, math.pi, 0.0))
        settle(players, "b")
        settle(players, "a")

        b_damage = avatar_id(1, av.DAMAGE_STATE)

        def strike():
            a.send(avatar_id(0, av.AVATAR), av.update(BOUNDS, strike=True))
            settle(players, "a")

        # Out of reach: a strike hurts nobody.
        strike()
        settle(players, "a")
        assert damage_counters(a, b_damage) == [], a.states[-4:]

        b.send(avatar_id(1, av.AVATAR), target.move(NEAR, math.pi, 0.0))
        settle(players, "b")
        settle(players, "a")
        expected = strikes_to_kill()
        done = 0
        for n in range(1, expected + 1):
            before = len(damage_counters(a, b_damage))
            strike()
            done = n
            assert players.until("a", lambda c: len(damage_counters(c, b_damage)) > before
                                 or deaths(c, 1)), (n, a.states[-4:])
            if deaths(a, 1):
                break
            # The damage state counts whole points of the damage taken so far.
            assert damage_counters(a, b_damage)[-1] == int(f32(MELEE) * n) % 2048, \
                damage_counters(a, b_damage)
        assert done == expected
        assert players.until("b", lambda c: deaths(c, 1)), b.messages
        record = deaths(a, 1)
        assert len(record) == 1 and record[0]["killer"] == avatar_id(0, av.AVATAR), record

        joined(players, "d", server, 2)
        players.leave("d", server, 21)
        stats = tmp_path / "stats.xml"
        assert wait_until(stats.exists), "no stats.xml"
        assert stats_players(stats) == {"first": (1, 0, 1), "second": (0, 1, -1)}, \
            stats.read_text()
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result
