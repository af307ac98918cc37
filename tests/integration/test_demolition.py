"""Demolition rounds of the real server, won by elimination either way: map 131 (the data set's
variant "bomb_131": 2_182's world with the bomb mode and two carried targets of the attacking
team 1). Console A plays for the Allied team (1), X for the Axis team (2); both join through
the join handshake.

- The level started with nobody there (the round idle), so the carried bomb was laid at the
  Allied start as a pick-up: the join snapshots' bomb section names its spawn record.
- X's claim of it gets no answer (only the attackers carry the bomb); A's is granted (code 2
  to A, code 0 to X).
- X shoots A dead: the bomb falls under A (a new spawn of kind 7, on the ground and 0.3 above
  it); no target is armed and the attackers are all dead, so 10 s later the round ends for the
  Axis team and the map cycles; the score reports carry WIN for X and LOSS for A.
- In a round of its own A shoots X: the defenders are all dead and the Allied side wins.
- In another A takes the bomb to the bridge target and asks to arm it (family 33): every
  console hears the change with serial 1, then the armed state (serial 2) and the fuse clock
  every 2 s of fuse time, then the explosion (serial 3); the Allied side wins. X's forged
  "defused" and his request naming A change nothing.
- SIGTERM ends the server with exit code 0 and nothing on standard error."""

import math
import os
import signal
import sys
import time

from conftest import ROOT
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_online_server import frames, start_peer_host, start_with_standin
from test_shots_in_match import (RIFLE_ID, RIFLE_INDEX, damage_counters, deaths, report_of,
                                 wait_until)
from test_capture_the_flag import pump_until
from test_spawns_in_match import STEPS, behind_a_reply, seen_at

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import join  # noqa: E402
from client import objectives as ob  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from client import spawn_messages as sm  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402

MAP = 131
ALLIED, AXIS = 1, 2
START = ds.BOMB_ALLIED_START
AT_THE_BRIDGE = ds.BOMB_TARGET_AT["bridge"]
BRIDGE = ob.objective_id(ob.BOMB, 0)  # the level's first target
FUSE_SYNC_TICKS = 2.0 * 59.94
BY_THE_BOMB = (START[0] + 1.0, START[1], 0.0)
X_BY_THE_BOMB = (START[0] - 1.0, START[1] + 0.5, 0.0)
VICTIM_FALLS = (START[0] + 15.0, START[1], 0.0)
SHOOTER_AT = (START[0] + 15.0, START[1] + 3.0, 0.0)
HEAD_HEIGHT = 1.7
EYE_HEIGHT = 1.6
LIFT = 0.3
ROUND_END = "RoundEnd - the round ends in "
RIFLE_REFIRE_SECONDS = 60 / 59.94 + 0.05


def moved(players, name, player, at, yaw=0.0):
    console = players.consoles[name]
    console.send(player.net_id(), player.move(at, yaw, 0.0))
    players.flush(name, players.send(name))


def near(placement, at):
    return all(abs(p - q) <= 2 * s for p, q, s in zip(placement[12:15], at, STEPS))


def bomb_spawns(console):
    return [s for s in console.spawns() if s["kind"] == ds.BOMB_PICKUP_KIND]


def claim(players, name, record):
    players.consoles[name].send(record, sm.pickup_request())
    players.flush(name, players.send(name))


def shoot_dead(players, shooter_name, shooter, victim_index, victim_at, server):
    """The shooter takes his rifle and fires at the victim's head until the victim dies."""
    shooter_console = players.consoles[shooter_name]
    shooter_console.send(shooter.net_id(), av.weapon_change(RIFLE_INDEX))
    players.flush(shooter_name, players.send(shooter_name))
    server.wait_for_output(
        f"ServerAvatar - player {shooter.index} holds weapon type {RIFLE_ID}\n")
    yaw = math.atan2(victim_at[1] - SHOOTER_AT[1], victim_at[0] - SHOOTER_AT[0])
    moved(players, shooter_name, shooter, SHOOTER_AT, yaw)
    assert players.until(shooter_name, seen_at(victim_index, victim_at)), \
        shooter_console.states[-4:]
    muzzle = (SHOOTER_AT[0], SHOOTER_AT[1], EYE_HEIGHT)
    head = (victim_at[0], victim_at[1], HEAD_HEIGHT)
    damage = avatar_id(victim_index, av.DAMAGE_STATE)
    last_shot = None
    for _shot in range(4):
        if last_shot is not None:
            time.sleep(max(0.0, last_shot + RIFLE_REFIRE_SECONDS - time.monotonic()))
        last_shot = time.monotonic()
        before = len(damage_counters(shooter_console, damage))
        shooter_console.send(shooter.net_id(), shooter.shoot(muzzle, head))
        players.flush(shooter_name, players.send(shooter_name))
        assert players.until(shooter_name, lambda c: len(damage_counters(c, damage)) > before
                             or deaths(c, victim_index)), shooter_console.states[-4:]
        if deaths(shooter_console, victim_index):
            break
    assert deaths(shooter_console, victim_index), shooter_console.messages[-4:]


class Round:
    """One server process on map 131 with A (Allied, player 0) and X (Axis, player 1) in it."""

    def __init__(self, tmp_path):
        self.server, self.control = start_with_standin(
            tmp_path, ["-mapList:131", "-timeLimit:0", "-rounds:1"], variant="bomb_131")
        self.players = None
        self.holder = None
        self.server.wait_for_output(f"SYSTEM:\tStarting with map '{MAP}'\n")
        self.server.wait_for_output(f"TickLevelLoad - level '2_{MAP}' loaded")
        self.control.wait_for_commands(["auth", "gcre", "gsta"])
        self.holder = start_peer_host(tmp_path, self.control, "10.0.0.7", "10.0.0.8")
        self.players = Players(self.control, self.holder)
        self.a = joined(self.players, "a", self.server, 0)
        self.pa = sp.ScriptedPlayer(0, "Hauptmann", ALLIED, THEATRE_ONE_UNIFORM, BOUNDS)
        self.players.join_round("a", self.pa)
        self.x = joined(self.players, "b", self.server, 1)
        self.px = sp.ScriptedPlayer(1, "Feldwebel", AXIS, THEATRE_ONE_UNIFORM, BOUNDS)
        self.players.join_round("b", self.px)

    def ends_for(self, team, delay="599.4"):
        self.server.wait_for_output(ROUND_END)
        self.server.wait_for_output(f"SYSTEM:\tServer cycling to map {MAP}\n")
        out = self.server.stdout()
        # A cancelled send's report ends without a line break: the round end may follow it.
        [end] = [line[line.index(ROUND_END):] for line in out.splitlines(True)
                 if ROUND_END in line]
        want = f"{delay} ticks: team {team}, winner slot -1, next map {MAP}\n"
        assert end == ROUND_END + want, out

    def reports(self):
        """Each leaver's score report: {"a": .., "x": ..}."""
        self.players.leave("a", self.server, 22)
        self.players.leave("b", self.server, 23)
        reports = {}

        def both_reported():
            reports.update(a=report_of(self.control, "first"), x=report_of(self.control, "second"))
            return reports["a"] is not None and reports["x"] is not None

        assert wait_until(both_reported, self.control.read), frames(self.control, "rank")
        return reports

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


def test_the_defenders_win_when_the_bomb_carrier_falls(tmp_path):
    game = Round(tmp_path)
    result = None
    try:
        a, x, players = game.a, game.x, game.players
        # Laid at the Allied start at the level's start: the snapshot's bomb section names it.
        [snapshot] = a.game_events(join.SNAPSHOT)
        assert snapshot["level"] == MAP and snapshot["section"] == "bomb", snapshot
        bomb = snapshot["mode"]
        assert bomb["state"] == 0, snapshot
        record = bomb["net_id"]
        assert ac.family_of(record) == sm.SPAWN_RECORD and ac.owner_of(record) == 0, snapshot
        assert near([0.0] * 12 + list(bomb["laid_at"]) + [1.0],
                    (START[0], START[1], START[2] + LIFT)), snapshot
        [later] = x.game_events(join.SNAPSHOT)
        assert later["mode"]["net_id"] == record, later

        # X by the bomb claims it: nothing for anybody. A's claim is granted.
        moved(players, "b", game.px, X_BY_THE_BOMB)
        moved(players, "a", game.pa, BY_THE_BOMB)
        assert players.until("a", seen_at(1, X_BY_THE_BOMB)), a.states[-4:]
        assert players.until("b", seen_at(0, BY_THE_BOMB)), x.states[-4:]
        claim(players, "b", record)
        behind_a_reply(players, "b")
        behind_a_reply(players, "a")
        assert a.record_codes(record) == [] and x.record_codes(record) == []
        claim(players, "a", record)
        assert players.until("a", lambda c: c.record_codes(record)), a.messages[-4:]
        assert players.until("b", lambda c: c.record_codes(record)), x.messages[-4:]
        assert a.record_codes(record) == [sm.GRANTED]
        assert x.record_codes(record) == [sm.REMOVED]
        assert ROUND_END not in game.server.stdout()

        # A walks off; X shoots him dead: the bomb falls under him, grounded and lifted.
        moved(players, "a", game.pa, VICTIM_FALLS)
        shoot_dead(players, "b", game.px, 0, VICTIM_FALLS, game.server)
        for console, name in ((a, "a"), (x, "b")):
            assert players.until(name, lambda c: len(bomb_spawns(c)) >= 1), console.messages[-4:]
        [dropped] = bomb_spawns(x)
        assert dropped["type"] == ds.BOMB_PICKUP_MODEL, dropped
        assert near(dropped["placement"], (VICTIM_FALLS[0], VICTIM_FALLS[1], LIFT)), dropped
        assert dropped["record"] != record

        # The attackers are all dead with no target armed: 10 s later the Axis team wins.
        game.ends_for(AXIS)
        reports = game.reports()
        assert reports["x"]["WIN"] == "1" and reports["x"]["LOSS"] == "0", reports["x"]
        assert reports["a"]["WIN"] == "0" and reports["a"]["LOSS"] == "1", reports["a"]
        assert not a.unknown and not x.unknown, (a.unknown, x.unknown)
        result = game.server.stop()
    finally:
        stopped = game.close()
        result = result or stopped
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result


def test_the_attackers_win_when_the_defenders_fall(tmp_path):
    game = Round(tmp_path)
    result = None
    try:
        a, x, players = game.a, game.x, game.players
        moved(players, "b", game.px, VICTIM_FALLS)
        assert players.until("a", seen_at(1, VICTIM_FALLS)), a.states[-4:]
        shoot_dead(players, "a", game.pa, 1, VICTIM_FALLS, game.server)
        game.ends_for(ALLIED)
        reports = game.reports()
        assert reports["a"]["WIN"] == "1" and reports["a"]["LOSS"] == "0", reports["a"]
        assert reports["x"]["WIN"] == "0" and reports["x"]["LOSS"] == "1", reports["x"]
        assert not a.unknown and not x.unknown, (a.unknown, x.unknown)
        result = game.server.stop()
    finally:
        stopped = game.close()
        result = result or stopped
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result


def transitions(console, target):
    """The target's announced changes: (serial, state index, reason)."""
    return [(m["serial"], m["state"], m["reason"]) for m in console.messages_to(target)
            if m["code"] == ob.TRANSITION]


def test_the_attackers_arm_a_target_and_it_explodes(tmp_path):
    game = Round(tmp_path)
    result = None
    try:
        a, x, players = game.a, game.x, game.players
        [snapshot] = a.game_events(join.SNAPSHOT)
        record = snapshot["mode"]["net_id"]
        a_avatar, x_avatar = avatar_id(0, av.AVATAR), avatar_id(1, av.AVATAR)
        moved(players, "a", game.pa, BY_THE_BOMB)
        assert players.until("b", seen_at(0, BY_THE_BOMB)), x.states[-4:]
        claim(players, "a", record)
        assert players.until("a", lambda c: c.record_codes(record)), a.messages[-4:]
        assert a.record_codes(record) == [sm.GRANTED]

        # A at the bridge asks to arm it until his avatar stands in its volume on the server.
        moved(players, "a", game.pa, AT_THE_BRIDGE)
        assert players.until("b", seen_at(0, AT_THE_BRIDGE)), x.states[-4:]
        request = ob.bomb_transition(0, ob.ARMING, ob.BEGIN, actor=a_avatar)
        deadline = time.monotonic() + 30
        while not transitions(a, BRIDGE) and time.monotonic() < deadline:
            a.send(BRIDGE, request)
            players.flush("a", players.send("a"))
            players.until("a", lambda c: transitions(c, BRIDGE), seconds=1)
        arming = (1, ob.ARMING, ob.BEGIN)
        assert transitions(a, BRIDGE) == [arming], a.messages[-4:]
        assert players.until("b", lambda c: transitions(c, BRIDGE)), x.messages[-4:]
        assert transitions(x, BRIDGE) == [arming]
        [announcement] = [m for m in x.messages_to(BRIDGE) if m["code"] == ob.TRANSITION]
        assert announcement["actor"] == a_avatar, announcement

        # X forges the defusal and lets go of the arming in A's name: neither is taken.
        x.send(BRIDGE, ob.bomb_transition(1, ob.DEFUSED, ob.COMPLETED, actor=x_avatar))
        x.send(BRIDGE, ob.bomb_transition(1, ob.UNARMED, ob.INTERRUPTED, actor=a_avatar))
        players.flush("b", players.send("b"))

        # Armed after 5 s, synced every 2 s of fuse time, exploded after 30 s: A's side wins.
        for console, name in ((a, "a"), (x, "b")):
            assert pump_until(players, name, lambda c: len(transitions(c, BRIDGE)) >= 3,
                              seconds=90), console.messages[-4:]
            assert transitions(console, BRIDGE) == [
                arming, (2, ob.ARMED, ob.COMPLETED), (3, ob.EXPLODED, ob.BEGIN)]
            fuses = [m["fuse"] for m in console.messages_to(BRIDGE) if m["code"] == ob.FUSE]
            assert fuses, console.messages_to(BRIDGE)
            gaps = [later - earlier for earlier, later in zip([0.0] + fuses, fuses)]
            assert all(gap >= FUSE_SYNC_TICKS - 0.01 for gap in gaps), fuses
        game.ends_for(ALLIED, "299.7")
        reports = game.reports()
        assert reports["a"]["WIN"] == "1" and reports["a"]["LOSS"] == "0", reports["a"]
        assert reports["x"]["WIN"] == "0" and reports["x"]["LOSS"] == "1", reports["x"]
        assert not a.unknown and not x.unknown, (a.unknown, x.unknown)
        result = game.server.stop()
    finally:
        stopped = game.close()
        result = result or stopped
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result
