"""A capture-the-flag round of the real server, won by a console: map 124 (the data set's
variant "ctf_124": 2_182's world with the mode, a base trigger and a flag spawn for each team)
with "-INFLimit:1". Console A plays for the Allied team (1), X for the Axis team (2); both
join through the join handshake, whose stage 3 brings their avatars into the bases' volumes.

- The flags stand at their bases from the level's start: the join snapshots' flag section names
  their spawn records.
- X's claim of his own flag and A's from afar bring nothing; A at the Axis flag is granted it
  (code 2) and X told it went (code 0).
- X shoots A dead: the flag falls where A fell (a spawn of kind 9); X stands by it and 5 s later
  its record goes (code 0) and the flag spawns at home again.
- A, alive again, takes it once more and walks into his base: the capture ends the round and 5 s
  later the map cycles; the score reports the shutdown sends carry WIN for A and LOSS for X.
- Every console hears the mode's own announcements (family 32): A's take of the Axis flag
  (code 1), its return after the drop (code 2) and A's capture (code 0); SIGTERM ends the
  server with exit code 0 and nothing on standard error."""

import math
import os
import signal
import sys
import time

from conftest import DEFAULT_TIMEOUT, ROOT
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_online_server import frames, start_peer_host, start_with_standin
from test_shots_in_match import (RIFLE_ID, RIFLE_INDEX, damage_counters, deaths, report_of,
                                 wait_until)
from test_spawns_in_match import STEPS, behind_a_reply, seen_at

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import join  # noqa: E402
from client import objectives as ob  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from client import spawn_messages as sm  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402

MAP = 124
ALLIED, AXIS = 1, 2
ALLIED_HOME = ds.CTF_BASE_AT[1]
AXIS_HOME = ds.CTF_BASE_AT[2]
FAR = (0.0, 20.0, 0.0)                                     # 36 m from the Axis flag
AT_AXIS_FLAG = (AXIS_HOME[0], AXIS_HOME[1] + 1.0, 0.0)      # inside the Axis base, by the flag
X_BY_OWN_FLAG = (AXIS_HOME[0] - 0.5, AXIS_HOME[1] - 0.5, 0.0)
A_FALLS = (15.0, 0.0, 0.0)                                  # far from both bases
X_SHOOTS_FROM = (15.0, 3.0, 0.0)
BY_THE_DROP = (15.5, 0.5, 0.0)                              # within 2 m of the dropped flag
IN_ALLIED_BASE = (ALLIED_HOME[0] + 0.5, ALLIED_HOME[1], 0.0)
HEAD_HEIGHT = 1.7
EYE_HEIGHT = 1.6
AXIS_FLAG_KIND = ds.CTF_FLAG_KINDS[2]
ROUND_END = "RoundEnd - the round ends in "
RIFLE_REFIRE_SECONDS = 60 / 59.94 + 0.05


def pump_until(players, name, done, seconds=DEFAULT_TIMEOUT):
    """As Players.until, with every console's packets taken and answered meanwhile, so that
    none lags behind while the other waits."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if done(players.consoles[name]):
            return True
        for other, console in players.consoles.items():
            payload = players.receive_packet(other, 1)
            if payload is not None:
                console.receive(payload)
                players.send(other)
    return done(players.consoles[name])


def moved(players, name, player, at, yaw=0.0):
    console = players.consoles[name]
    console.send(player.net_id(), player.move(at, yaw, 0.0))
    players.flush(name, players.send(name))


def near(placement, at):
    return all(abs(p - q) <= 2 * s for p, q, s in zip(placement[12:15], at, STEPS))


def flag_spawns(console, kind):
    return [s for s in console.spawns() if s["kind"] == kind]


def announced(console, code):
    """The mode's announcements of that code, as (team, player or None)."""
    return [(m["team"], m.get("player")) for m in console.objective_messages(ob.CTF)
            if m["code"] == code]


def claim(players, name, record):
    players.consoles[name].send(record, sm.pickup_request())
    players.flush(name, players.send(name))


def test_two_consoles_play_and_win_a_capture_the_flag_round(tmp_path):
    server, control = start_with_standin(
        tmp_path, ["-mapList:124", "-INFLimit:1", "-timeLimit:0", "-rounds:1"], variant="ctf_124")
    players = None
    holder = None
    result = None
    try:
        server.wait_for_output(f"SYSTEM:\tStarting with map '{MAP}'\n")
        server.wait_for_output(f"TickLevelLoad - level '2_{MAP}' loaded")
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder)
        a = joined(players, "a", server, 0)
        pa = sp.ScriptedPlayer(0, "Hauptmann", ALLIED, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("a", pa)
        x = joined(players, "b", server, 1)
        px = sp.ScriptedPlayer(1, "Feldwebel", AXIS, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("b", px)

        # The flags stand at home: the snapshot's flag section names their spawn records.
        [snapshot] = a.game_events(join.SNAPSHOT)
        assert snapshot["level"] == MAP and snapshot["section"] == "flags", snapshot
        allied_flag, axis_flag = snapshot["mode"]
        for flag in (allied_flag, axis_flag):
            assert flag["placed"] and flag["at_home"], snapshot
            assert ac.family_of(flag["record"]) == sm.SPAWN_RECORD, snapshot
            assert ac.owner_of(flag["record"]) == 0, snapshot
        assert allied_flag["record"] != axis_flag["record"]
        [later] = x.game_events(join.SNAPSHOT)
        assert later["mode"] == snapshot["mode"], later
        axis_record = axis_flag["record"]

        # X by his own flag and A from afar claim it: nothing for either.
        moved(players, "b", px, X_BY_OWN_FLAG)
        moved(players, "a", pa, FAR)
        assert players.until("a", seen_at(1, X_BY_OWN_FLAG)), a.states[-4:]
        assert players.until("b", seen_at(0, FAR)), x.states[-4:]
        claim(players, "b", axis_record)
        claim(players, "a", axis_record)
        behind_a_reply(players, "b")
        behind_a_reply(players, "a")
        assert a.record_codes(axis_record) == [] and x.record_codes(axis_record) == []

        # A at the Axis flag: granted to A, gone for X.
        moved(players, "a", pa, AT_AXIS_FLAG)
        assert players.until("b", seen_at(0, AT_AXIS_FLAG)), x.states[-4:]
        claim(players, "a", axis_record)
        assert players.until("a", lambda c: c.record_codes(axis_record)), a.messages[-4:]
        assert players.until("b", lambda c: c.record_codes(axis_record)), x.messages[-4:]
        assert a.record_codes(axis_record) == [sm.GRANTED]
        assert x.record_codes(axis_record) == [sm.REMOVED]
        a_avatar = avatar_id(0, av.AVATAR)
        for console, name in ((a, "a"), (x, "b")):
            assert players.until(name, lambda c: announced(c, ob.FLAG_TAKEN)), \
                console.messages[-4:]
            assert announced(console, ob.FLAG_TAKEN) == [(AXIS, a_avatar)]

        # A leaves the base; X, with a rifle, shoots him dead where he stands.
        moved(players, "a", pa, A_FALLS)
        x.send(px.net_id(), av.weapon_change(RIFLE_INDEX))
        players.flush("b", players.send("b"))
        server.wait_for_output(f"ServerAvatar - player 1 holds weapon type {RIFLE_ID}\n")
        yaw = math.atan2(A_FALLS[1] - X_SHOOTS_FROM[1], A_FALLS[0] - X_SHOOTS_FROM[0])
        moved(players, "b", px, X_SHOOTS_FROM, yaw)
        assert players.until("b", seen_at(0, A_FALLS)), x.states[-4:]
        assert players.until("a", seen_at(1, X_SHOOTS_FROM)), a.states[-4:]
        muzzle = (X_SHOOTS_FROM[0], X_SHOOTS_FROM[1], EYE_HEIGHT)
        head = (A_FALLS[0], A_FALLS[1], HEAD_HEIGHT)
        a_damage = avatar_id(0, av.DAMAGE_STATE)
        last_shot = None
        for _shot in range(4):
            if last_shot is not None:
                time.sleep(max(0.0, last_shot + RIFLE_REFIRE_SECONDS - time.monotonic()))
            last_shot = time.monotonic()
            before = len(damage_counters(x, a_damage))
            x.send(px.net_id(), px.shoot(muzzle, head))
            players.flush("b", players.send("b"))
            assert players.until("b", lambda c: len(damage_counters(c, a_damage)) > before
                                 or deaths(c, 0)), x.states[-4:]
            if deaths(x, 0):
                break
        assert deaths(x, 0), x.messages[-4:]

        # The flag falls where A fell: a new record of kind 9 for both.
        for console, name in ((a, "a"), (x, "b")):
            assert players.until(name, lambda c: len(flag_spawns(c, AXIS_FLAG_KIND)) >= 1), \
                console.messages[-4:]
        [dropped] = flag_spawns(x, AXIS_FLAG_KIND)
        assert dropped["type"] == ds.CTF_FLAG_MODELS[2], dropped
        assert near(dropped["placement"], (A_FALLS[0], A_FALLS[1], 0.0)), dropped
        dropped_record = dropped["record"]
        assert dropped_record != axis_record

        # X stands by it: 5 s later the dropped record goes and the flag is at home again.
        moved(players, "b", px, BY_THE_DROP)
        for console, name in ((a, "a"), (x, "b")):
            assert pump_until(players, name, lambda c: c.record_codes(dropped_record)), \
                console.messages[-4:]
            assert console.record_codes(dropped_record) == [sm.REMOVED]
            assert players.until(name, lambda c: len(flag_spawns(c, AXIS_FLAG_KIND)) >= 2), \
                console.messages[-4:]
        home = flag_spawns(x, AXIS_FLAG_KIND)[1]
        assert near(home["placement"], AXIS_HOME), home
        home_record = home["record"]

        # A lives again, takes the flag at home once more and carries it into his base.
        life = avatar_id(0, av.LIFE_STATE)
        a.send(life, av.life_registration())
        players.flush("a", players.send("a"))
        assert pump_until(players, "a", lambda c: any(
            m["kind"] == "alive" for m in c.messages_to(life))), a.messages[-4:]
        moved(players, "a", pa, AT_AXIS_FLAG)
        assert players.until("b", seen_at(0, AT_AXIS_FLAG)), x.states[-4:]
        claim(players, "a", home_record)
        assert players.until("a", lambda c: c.record_codes(home_record)), a.messages[-4:]
        assert a.record_codes(home_record) == [sm.GRANTED]
        assert ROUND_END not in server.stdout(), server.stdout()
        moved(players, "a", pa, IN_ALLIED_BASE)
        server.wait_for_output(ROUND_END)
        server.wait_for_output(f"SYSTEM:\tServer cycling to map {MAP}\n")
        out = server.stdout()
        [end] = [line for line in out.splitlines(True) if line.startswith(ROUND_END)]
        assert end == ROUND_END + f"299.7 ticks: team 1, winner slot -1, next map {MAP}\n", out
        for console, name in ((a, "a"), (x, "b")):
            assert pump_until(players, name, lambda c: announced(c, ob.CAPTURED)), \
                console.messages[-4:]
            assert announced(console, ob.CAPTURED) == [(ALLIED, a_avatar)]
            assert announced(console, ob.RETURNED) == [(AXIS, None)]
            assert announced(console, ob.FLAG_TAKEN) == [(AXIS, a_avatar)] * 2

        # Each leaver's score report carries the round's result.
        players.leave("a", server, 22)
        players.leave("b", server, 23)
        reports = {}

        def both_reported():
            reports.update(a=report_of(control, "first"), x=report_of(control, "second"))
            return reports["a"] is not None and reports["x"] is not None

        assert wait_until(both_reported, control.read), frames(control, "rank")
        assert reports["a"]["WIN"] == "1" and reports["a"]["LOSS"] == "0", reports["a"]
        assert reports["x"]["WIN"] == "0" and reports["x"]["LOSS"] == "1", reports["x"]
        assert not a.unknown and not x.unknown, (a.unknown, x.unknown)
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        if server.process.poll() is None:
            server.stop()
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result
