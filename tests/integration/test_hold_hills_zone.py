"""Hold-zone, hills and zone rounds of the real server, won by console A (Allied, player 0)
against X (Axis, player 1), both through the join handshake, on the data set's variant
"modes_124": one server per level.

- Hold zone on map 124 with "-INFLimit:2": A alone in the zone scores once a second and the
  round ends for the Allied side at the limit.
- Hills on map 115 (capture 1 s, countdown 2 s): A takes one hill, then the other; every
  console but A's own hears A's entries (family 20, occupancy), every console both captures;
  the countdown then wins the round.
- Zone on map 153 (held 3 s): A by the item at its spawn reports his take (family 31, code 2);
  every console, his own included, hears it once; A carries it into his zone, the countdown is
  announced (code 0, team 1) and the round ends for the Allied side.
Each round ends with "Server cycling to map ..." and WIN for A, LOSS for X in the reports."""

import os
import signal
import sys

from conftest import ROOT
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_capture_the_flag import pump_until
from test_online_server import frames, start_peer_host, start_with_standin
from test_shots_in_match import report_of, wait_until
from test_spawns_in_match import seen_at

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_messages as av  # noqa: E402
from client import objectives as ob  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402

ALLIED, AXIS = 1, 2
ROUND_END = "RoundEnd - the round ends in "
FAR = (0.0, -40.0, 0.0)


def moved(players, name, player, at):
    console = players.consoles[name]
    console.send(player.net_id(), player.move(at, 0.0, 0.0))
    players.flush(name, players.send(name))


class Round:
    """One server process on the map with A and X in it, X standing far from everything."""

    def __init__(self, tmp_path, map_code, extra=()):
        self.map = map_code
        self.players = None
        self.holder = None
        self.server, self.control = start_with_standin(
            tmp_path, [f"-mapList:{map_code}", "-timeLimit:0", "-rounds:1", *extra],
            variant="modes_124")
        self.server.wait_for_output(f"TickLevelLoad - level '2_{map_code}' loaded")
        self.control.wait_for_commands(["auth", "gcre", "gsta"])
        self.holder = start_peer_host(tmp_path, self.control, "10.0.0.7", "10.0.0.8")
        self.players = Players(self.control, self.holder)
        self.a = joined(self.players, "a", self.server, 0)
        self.pa = sp.ScriptedPlayer(0, "Hauptmann", ALLIED, THEATRE_ONE_UNIFORM, BOUNDS)
        self.players.join_round("a", self.pa)
        self.x = joined(self.players, "b", self.server, 1)
        self.px = sp.ScriptedPlayer(1, "Feldwebel", AXIS, THEATRE_ONE_UNIFORM, BOUNDS)
        self.players.join_round("b", self.px)
        moved(self.players, "b", self.px, FAR)

    def go(self, name, at):
        player = self.pa if name == "a" else self.px
        moved(self.players, name, player, at)
        other = "b" if name == "a" else "a"
        assert self.players.until(other, seen_at(player.index, at)), name

    def ends_for(self, team):
        self.server.wait_for_output(ROUND_END)
        self.server.wait_for_output(f"SYSTEM:\tServer cycling to map {self.map}\n")
        out = self.server.stdout()
        [end] = [line[line.index(ROUND_END):] for line in out.splitlines(True)
                 if ROUND_END in line]
        assert f"ticks: team {team}, winner slot -1, next map {self.map}\n" in end, out

    def reports(self):
        self.players.leave("a", self.server, 22)
        self.players.leave("b", self.server, 23)
        reports = {}

        def both_reported():
            reports.update(a=report_of(self.control, "first"), x=report_of(self.control, "second"))
            return reports["a"] is not None and reports["x"] is not None

        assert wait_until(both_reported, self.control.read), frames(self.control, "rank")
        assert reports["a"]["WIN"] == "1" and reports["a"]["LOSS"] == "0", reports["a"]
        assert reports["x"]["WIN"] == "0" and reports["x"]["LOSS"] == "1", reports["x"]

    def close(self):
        if self.players is not None:
            self.players.close()
        if self.holder is not None:
            os.kill(self.holder, signal.SIGTERM)
        result = None
        if self.server.process.poll() is None:
            result = self.server.stop()
        self.control.close()
        return result


def played(game, play):
    result = None
    try:
        play(game)
        game.ends_for(ALLIED)
        game.reports()
        assert not game.a.unknown and not game.x.unknown, (game.a.unknown, game.x.unknown)
        result = game.server.stop()
    finally:
        stopped = game.close()
        result = result or stopped
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result


def test_a_holds_the_zone_to_the_limit(tmp_path):
    def play(game):
        game.go("a", ds.HOLD_ZONE_AT)
    played(Round(tmp_path, 124, ["-INFLimit:2"]), play)


def test_a_takes_both_hills_and_the_countdown_wins(tmp_path):
    a_avatar = avatar_id(0, av.AVATAR)

    def captures(console, hill):
        return [m["team"] for m in console.objective_messages(ob.HILL, hill)
                if m["kind"] == "capture"]

    def play(game):
        for hill, at in enumerate(ds.HILL_AT):
            game.go("a", at)
            for console, name in ((game.a, "a"), (game.x, "b")):
                assert pump_until(game.players, name, lambda c: captures(c, hill)), \
                    console.messages[-4:]
                assert captures(console, hill) == [ALLIED]
            entries = [m for m in game.x.objective_messages(ob.HILL, hill)
                       if m["kind"] == "occupancy" and m["entered"]]
            assert [m["player"] for m in entries] == [a_avatar], entries
            assert not [m for m in game.a.objective_messages(ob.HILL, hill)
                        if m["kind"] == "occupancy"], "his own entry is not told to A"
    played(Round(tmp_path, 115), play)


def test_a_carries_the_item_into_his_zone(tmp_path):
    a_avatar = avatar_id(0, av.AVATAR)

    def zone_codes(console, code):
        return [m for m in console.objective_messages(ob.ZONE) if m["code"] == code]

    def play(game):
        # The item lies at its spawn since the level's start; A by it reports his take.
        game.go("a", ds.ZONE_ITEM_AT)
        game.a.send(ob.objective_id(ob.ZONE), ob.zone(ob.ZONE_TAKEN, player_id=a_avatar))
        game.players.flush("a", game.players.send("a"))
        for console, name in ((game.a, "a"), (game.x, "b")):
            assert pump_until(game.players, name, lambda c: zone_codes(c, ob.ZONE_TAKEN)), \
                console.messages[-4:]
            assert [m["player"] for m in zone_codes(console, ob.ZONE_TAKEN)] == [a_avatar]
        game.go("a", ds.ZONE_AT[ALLIED][0])
        for console, name in ((game.a, "a"), (game.x, "b")):
            assert pump_until(game.players, name, lambda c: zone_codes(c, ob.COUNTDOWN)), \
                console.messages[-4:]
            assert [m["team"] for m in zone_codes(console, ob.COUNTDOWN)] == [ALLIED]
    played(Round(tmp_path, 153), play)
