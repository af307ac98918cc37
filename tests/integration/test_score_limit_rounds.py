"""Score limits end hosted rounds: consoles (tools/client over the scripted members' game links,
as in test_shots_in_match.py) join, one of them shoots the others dead through the real server
(its hit response alone counts the kills), and the level's game mode ends the round when the
limit is reached; the round clock is off ("-timeLimit:0"), so nothing else could.

- Deathmatch on 182 ("-DMLimit:10"): the shooter's tenth kill ends the round for him; its end
  waits 299.7 ticks, then the map cycles to 245 ("-rounds:1").
- Team deathmatch on 124 (2_124, a team map, "-INFLimit:3"): the Allied shooter's third kill of
  an Axis player ends the round for the Allied team, and the one-map rotation plays 124 again.
"""

import math
import os
import signal
import sys
import time

from conftest import ROOT
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_online_server import start_peer_host, start_with_standin
from test_shots_in_match import RIFLE_ID, RIFLE_INDEX, damage_counters, deaths

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402

ALLIED, AXIS, FREE_FOR_ALL = 1, 2, 3
SHOOTER_AT = (10.0, 20.0, 0.0)
MUZZLE = (10.0, 20.0, 1.6)
# The victims stand around the shooter, 3 m away and at least 1.8 m apart, so that no shot at
# one passes through another's hit-zone cylinder (0.75 m); the head joint is 1.7 above the feet.
VICTIM_DISTANCE = 3.0
HEAD_HEIGHT = 1.7
ROUND_END = "RoundEnd - the round ends in "


def members(victims):
    """The shooter "a" and the victims "v1".., each at an address of its own on the peer host,
    with the stand-in's request ids of their joins."""
    table = {"a": ("first", "10.0.0.7", 101)}
    for i in range(1, victims + 1):
        table[f"v{i}"] = (f"victim{i}", f"10.0.0.{7 + i}", 101 + 2 * i)
    return table


def victim_place(i, victims):
    """Victim i's place on the circle and the yaw that faces the shooter."""
    angle = 2.0 * math.pi * i / victims
    x = SHOOTER_AT[0] + VICTIM_DISTANCE * math.cos(angle)
    y = SHOOTER_AT[1] + VICTIM_DISTANCE * math.sin(angle)
    return (x, y, 0.0), math.atan2(SHOOTER_AT[1] - y, SHOOTER_AT[0] - x)


def placed(index):
    def done(console):
        seen = sp.OtherAvatar()
        for kind, fields in console.states_of(avatar_id(index, av.AVATAR)):
            if kind == av.UPDATE:
                seen.take(fields)
        return seen.position is not None
    return done


class Consoles(Players):
    """The members' consoles, whose links come up side by side."""

    def link_all(self, names, server):
        """As GameMembers.link for each of `names`, every step asked of all before any is
        waited for."""
        for name in names:
            persona, address, request = self.members[name]
            self.control.send({"op": "game_member", "persona": persona, "addr": address,
                               "id": request})
        for name in names:
            assert self.control.wait_for_reply(self.members[name][2])["ok"], name
        for name in names:
            address = self.members[name][1]
            answer = self.ask(f"join {name} {address} 3658 10.0.0.1 3658 127.0.0.1 127.0.0.1 "
                              f"{address} {address}")
            assert answer.startswith(f"ok {name}"), answer
        for name in names:
            assert self.ask(f"wait {name} 30").startswith("state"), f"no link for {name}"
            server.wait_for_output(f"Player '{self.members[name][0]}' has joined the server")
            self.make_console(name)


def side_by_side(players, names, step):
    """`step(name)` and a packet of each console, then each packet waited for until the server
    acknowledged it: the waits overlap."""
    sent = {}
    for name in names:
        step(name)
        sent[name] = players.send(name)
    for name, sequence in sent.items():
        players.flush(name, sequence)


def announce(players, name, player):
    players.consoles[name].send(ac.AVATAR_MANAGER_ID, player.announcement())
    players.flush(name, players.send(name))


# The sample rifle fires once a second (60 ticks): the server refuses shots reported faster than
# that beyond a short leeway, as an honest console never sends them. Waiting at least that long
# between shots only slows the test on a slow machine.
RIFLE_REFIRE_SECONDS = 60 / 59.94 + 0.05


def pace_like_the_rifle(last_shot):
    if last_shot is not None:
        time.sleep(max(0.0, last_shot + RIFLE_REFIRE_SECONDS - time.monotonic()))
    return time.monotonic()


def server_warnings(server):
    """The server's last warnings: a refused claim says why a shot did nothing."""
    return [line for line in server.stdout().splitlines() if "WARNING" in line][-5:]


def play_to_the_limit(tmp_path, map_code, args, shooter_team, victim_team, kills):
    """The shooter kills `kills` victims, each with head shots until he sees it die; the
    round end must come with the last kill and not before. Returns the server's output, once
    the map has cycled and the server has stopped in order."""
    server, control = start_with_standin(tmp_path, ["-timeLimit:0", "-rounds:1", *args])
    players = None
    holder = None
    result = None
    try:
        server.wait_for_output(f"SYSTEM:\tStarting with map '{map_code}'\n")
        server.wait_for_output(f"TickLevelLoad - level '2_{map_code}' loaded")
        control.wait_for_commands(["auth", "gcre", "gsta"])
        table = members(kills)
        holder = start_peer_host(tmp_path, control,
                                 *(address for _, address, _ in table.values()))
        players = Consoles(control, holder, table)

        shooter = sp.ScriptedPlayer(0, "Hauptmann", shooter_team, THEATRE_ONE_UNIFORM, BOUNDS)
        a = joined(players, "a", server, 0)
        announce(players, "a", shooter)
        a.send(shooter.net_id(), av.weapon_change(RIFLE_INDEX))
        players.flush("a", players.send("a"))
        server.wait_for_output(f"ServerAvatar - player 0 holds weapon type {RIFLE_ID}\n")
        a.send(shooter.net_id(), shooter.move(SHOOTER_AT, 0.0, 0.0))
        players.flush("a", players.send("a"))

        # The victims join as the shooter did (test_avatars_in_match.joined), each step taken
        # by all of them side by side; their links come up in any order, and so their indices.
        names = [f"v{i}" for i in range(1, kills + 1)]
        players.link_all(names, server)
        index = {}
        for name in names:
            assert players.until(name, lambda c: c.client.player_index is not None), name
            index[name] = players.consoles[name].client.player_index
        assert sorted(index.values()) == list(range(1, kills + 1)), index
        victims = {name: sp.ScriptedPlayer(index[name], f"Victim{index[name]}", victim_team,
                                           THEATRE_ONE_UNIFORM, BOUNDS) for name in names}
        for level in (1, 3):
            side_by_side(players, names, lambda n: players.consoles[n].client.report_level(level))
        side_by_side(players, names, lambda n: players.consoles[n].send(
            ac.AVATAR_MANAGER_ID, victims[n].announcement()))
        # Every victim takes its place once all are in (a team round starts, and respawns
        # everyone, when both sides have a player); the shooter sees each there.
        places = {name: victim_place(index[name], kills) for name in names}
        side_by_side(players, names, lambda n: players.consoles[n].send(
            victims[n].net_id(), victims[n].move(places[n][0], places[n][1], 0.0)))
        for name in names:
            assert players.until("a", placed(index[name])), (name, a.states[-4:])

        last_shot = None
        for i in range(1, kills + 1):
            if i == kills:
                # Every kill but the last leaves the round running.
                assert ROUND_END not in server.stdout(), server.stdout()
            position, _ = victim_place(i, kills)
            head = (position[0], position[1], HEAD_HEIGHT)
            # Head shots, each waited for until its damage (or the death) is known: two kill.
            damage = avatar_id(i, av.DAMAGE_STATE)
            for _shot in range(3):
                before = len(damage_counters(a, damage))
                last_shot = pace_like_the_rifle(last_shot)
                a.send(shooter.net_id(), shooter.shoot(MUZZLE, head))
                players.flush("a", players.send("a"))
                assert players.until("a", lambda c: len(damage_counters(c, damage)) > before
                                     or deaths(c, i)), (i, a.states[-4:], a.messages[-4:],
                                                        server_warnings(server))
                if deaths(a, i):
                    break
            assert deaths(a, i), (i, a.messages[-4:])
        server.wait_for_output("SYSTEM:\tServer cycling to map ")
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result
    return result.stdout


def test_a_deathmatch_ends_at_its_players_tenth_kill_and_the_map_cycles(tmp_path):
    # The rotation is 182, 245 (test_online_server's arguments).
    out = play_to_the_limit(tmp_path, 182, ["-DMLimit:10"], FREE_FOR_ALL, FREE_FOR_ALL, 10)
    # The winner is the shooter (slot 0); the next map is the rotation's next.
    ends = [line for line in out.splitlines(True) if line.startswith(ROUND_END)]
    assert ends == [ROUND_END + "299.7 ticks: team 0, winner slot 0, next map 245\n"], out
    assert out.count("SYSTEM:\tServer cycling to map ") == 1, out
    assert out.index(ends[0]) < out.index("SYSTEM:\tServer cycling to map 245\n"), out


def test_a_team_deathmatch_ends_at_its_teams_limit(tmp_path):
    out = play_to_the_limit(tmp_path, 124, ["-mapList:124", "-INFLimit:3"], ALLIED, AXIS, 3)
    ends = [line for line in out.splitlines(True) if line.startswith(ROUND_END)]
    assert ends == [ROUND_END + "299.7 ticks: team 1, winner slot -1, next map 124\n"], out
    assert out.count("SYSTEM:\tServer cycling to map ") == 1, out
    assert out.index(ends[0]) < out.index("SYSTEM:\tServer cycling to map 124\n"), out
