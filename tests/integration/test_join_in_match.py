"""Consoles join a running round of the real server through the join handshake (message 11;
tools/client/join.py, as the consoles of test_avatars_in_match.py over the scripted members'
game links): A joins map 182 (free for all, theatre 1), takes the rifle and moves; B joins
later and learns A's avatar (stage 2), the join snapshot with A's weapon index and the round's
seconds left (4), A's name (6) and the level code (9), and once B's stage 11 is answered A
learns B's avatar; both move and A shoots B dead; C joins and its snapshot holds A's kill and
B's death. A stage 3 before the console's announcement brings the refusal (game event 14 with
the map). The server stops in order on SIGTERM."""

import math
import os
import signal
import sys

from conftest import ROOT
from game_members import MEMBERS
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_avatars_in_match import game_events as refusals
from test_online_server import check_logged_in_and_hosted, start_peer_host, start_with_standin
from test_shots_in_match import (A_AT, B_AT, CHEST, HEAD, MUZZLE, RIFLE_INDEX, damage_counters,
                                 deaths)

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import join  # noqa: E402
from client import scripted_player as sp  # noqa: E402

MAP = 182
# Where A stands before B joins: far from where it shoots from.
A_FIRST = (30.0, 40.0, 0.0)
# C at an address of its own: A and B stay while it joins.
PLAYERS = dict(MEMBERS, c=("third", "10.0.0.9", 15))


def creates_of(console, index):
    return [m for m in console.messages_to(ac.AVATAR_MANAGER_ID)
            if m["create"] and m["avatar"] == avatar_id(index, av.AVATAR)]


def snapshot_of(console):
    snapshots = console.game_events(join.SNAPSHOT)
    assert len(snapshots) == 1, snapshots
    return snapshots[0]


def placed(index):
    def done(c):
        seen = sp.OtherAvatar()
        for kind, fields in c.states_of(avatar_id(index, av.AVATAR)):
            if kind == av.UPDATE:
                seen.take(fields)
        return seen.position is not None
    return done


def test_consoles_joining_a_running_round_learn_it_are_announced_and_play(tmp_path):
    server, control = start_with_standin(tmp_path)
    players = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8", "10.0.0.9")
        players = Players(control, holder, PLAYERS)

        # A, alone, before its announcement: stage 3 is refused with the map; then its join.
        a = joined(players, "a", server, 0)
        a.send(ac.JOIN_HANDSHAKE_ID, join.stage(3))
        players.flush("a", players.send("a"))
        assert players.until("a", lambda c: refusals(c) == [MAP]), a.messages
        shooter = sp.ScriptedPlayer(0, "Hauptmann", 3, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("a", shooter)
        assert a.acknowledged() == [5, 7, 8, 10, 12]
        alone = snapshot_of(a)
        assert alone["level"] == MAP and alone["score"] is None and alone["players"] == []
        assert refusals(a) == [MAP], "the join itself was not refused"
        a.send(avatar_id(0, av.AVATAR), av.weapon_change(RIFLE_INDEX))
        a.send(avatar_id(0, av.AVATAR), shooter.move(A_FIRST, 0.0, 0.0))
        players.flush("a", players.send("a"))
        server.wait_for_output("ServerAvatar - player 0 holds weapon type 10\n")

        # B joins later: every stage's answer comes before its acknowledgement.
        b = joined(players, "b", server, 1)
        target = sp.ScriptedPlayer(1, "Sergeant", 3, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("b", target)
        assert b.acknowledged() == [5, 7, 8, 10, 12]
        order = [(m["stage"] if family == 11 else ("create" if family == 8 else m["code"]))
                 for _t, family, m in b.messages if family in (8, 11, 14)]
        assert order == ["create", 5, join.SNAPSHOT, 7, join.NAMES, 8, join.LEVEL_CODE, 10, 12], \
            order
        assert creates_of(b, 0)[0]["name"] == "Hauptmann"
        snapshot = snapshot_of(b)
        assert snapshot["level"] == MAP and snapshot["section"] is None
        assert snapshot["players"] == [{"owner": 0, "weapon": RIFLE_INDEX, "kills": 0,
                                        "deaths": 0}], snapshot
        time_limit = snapshot["time_limit"]
        assert time_limit > 0 and 0 < snapshot["seconds_left"] <= time_limit * 60, snapshot
        assert snapshot["spawns"] == []
        assert [m["names"] for m in b.game_events(join.NAMES)] == [[(0, "Hauptmann")]]
        assert [m["level"] for m in b.game_events(join.LEVEL_CODE)] == [MAP]
        assert refusals(b) == []
        # A learns B's avatar once B's stage 11 is answered, and only then.
        assert players.until("a", lambda c: creates_of(c, 1)), a.messages[-4:]
        assert len(creates_of(a, 1)) == 1 and creates_of(a, 1)[0]["name"] == "Sergeant"

        # Both move (A far enough for the server's smoothing to put it there at once); A shoots
        # B dead.
        a.send(avatar_id(0, av.AVATAR), shooter.move(A_AT, 0.0, 0.0))
        players.flush("a", players.send("a"))
        b.send(avatar_id(1, av.AVATAR), av.weapon_change(RIFLE_INDEX))
        b.send(avatar_id(1, av.AVATAR), target.move(B_AT, math.pi, 0.0))
        players.flush("b", players.send("b"))
        assert players.until("a", placed(1)), a.states[-4:]
        assert players.until("b", placed(0)), b.states[-4:]
        b_damage = avatar_id(1, av.DAMAGE_STATE)
        for aim in [HEAD, CHEST, CHEST, CHEST, HEAD, CHEST]:
            before = len(damage_counters(a, b_damage))
            a.send(avatar_id(0, av.AVATAR), shooter.shoot(MUZZLE, aim))
            players.flush("a", players.send("a"))
            assert players.until("a", lambda c: len(damage_counters(c, b_damage)) > before
                                 or deaths(c, 1)), (aim, a.states[-4:], a.messages[-4:])
            if deaths(a, 1):
                break
        assert deaths(a, 1) and deaths(a, 1)[0]["killer"] == avatar_id(0, av.AVATAR)

        # C joins: stage 3 before its announcement is refused; its snapshot holds the kill.
        c = joined(players, "c", server, 2)
        c.send(ac.JOIN_HANDSHAKE_ID, join.stage(3))
        players.flush("c", players.send("c"))
        assert players.until("c", lambda x: refusals(x) == [MAP]), c.messages
        players.join_round("c", sp.ScriptedPlayer(2, "Feldwebel", 3, THEATRE_ONE_UNIFORM, BOUNDS))
        held = {p["owner"]: (p["kills"], p["deaths"]) for p in snapshot_of(c)["players"]}
        assert held == {0: (1, 0), 1: (0, 1)}, held
        assert sorted(creates_of(c, i)[0]["name"] for i in (0, 1)) == ["Hauptmann", "Sergeant"]
        for console in (a, b, c):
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
