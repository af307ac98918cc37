"""Shots between two players of a match of the real server: two consoles (tools/client over the
scripted members' game links, as in test_avatars_in_match.py) join map 182 (free for all,
theatre 1), A takes the rifle and faces B, B stands where A aims; A's weapon sections shoot
B's head and body until B dies. The server's avatar fires A's rifle, its bullet meets B's body,
the hit zones decide head or body, the damage goes to B's avatar and the hits, the kill and
the death reach the players' score counters: "stats.xml" (written at a leave, with the players
still there) shows A's kill and B's death, and each leaver's score report to the online
service A's hits and head hits. B's console learns its damage and its death once; a shot at
the dead body, and the dead B's own shot, count nothing."""

import math
import os
import re
import signal
import sys
import time

from conftest import DEFAULT_TIMEOUT, ROOT
from game_members import MEMBERS
from test_avatars_in_match import (BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined,
                                   names_from)
from test_online_server import (check_logged_in_and_hosted, check_stats_schema, frames,
                                start_peer_host, start_with_standin)

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from client.bitstream import f32  # noqa: E402
from datagen import player_tuning, sample_data_set  # noqa: E402

# A third console at an address of its own, beside A and B, so that its leave writes
# "stats.xml" with both of them in it.
PLAYERS = dict(MEMBERS, d=("fourth", "10.0.0.9", 17))
RIFLE_INDEX = 0  # 2_182's player weapons by network index: ids 10, 20, 30
RIFLE_ID = 10
# 2_182's tuning: the multiplayer health and an avatar body's zone factors (head, torso).
_WORDS = player_tuning.expected()[0]
HEALTH, HEAD_FACTOR, TORSO_FACTOR = _WORDS[110], _WORDS[115], _WORDS[116]
BULLET_DAMAGE = sample_data_set.LEVEL_WEAPON_TYPES["2_182"]["bullets"][0]["damage"]
KNOCK_OFF_FACTOR = 0.75  # a head hit that knocks the helmet off hurts less
# The rifle's category has no entry of its own in the weapon table: category 4, reported
# under the Thompson's tags.
REPORT_WEAPON = "TOM"

# A stands at (10, 20) facing +y, B two metres ahead facing A. The sample soldier's bind pose
# (tools/datagen/anim.py) has the head joint 1.7 and the chest box's centre 1.45 above the feet.
A_AT, B_AT = (10.0, 20.0, 0.0), (10.0, 22.0, 0.0)
MUZZLE = (10.0, 20.0, 1.6)
HEAD = (10.0, 22.0, 1.7)
CHEST = (10.0, 22.0, 1.45)
PLAN = [HEAD, CHEST, CHEST, CHEST, HEAD, CHEST]


def shots_to_kill(knocked_off):
    """The shots of PLAN that kill B, in float32 as the server counts his health."""
    health = f32(HEALTH)
    for n, aim in enumerate(PLAN, 1):
        factor = HEAD_FACTOR * (KNOCK_OFF_FACTOR if knocked_off and n == 1 else 1.0)
        amount = f32(f32(BULLET_DAMAGE) * f32(factor if aim == HEAD else TORSO_FACTOR))
        health = f32(health - amount)
        if health <= 0.0:
            return n
    return None


def settle(players, name):
    """Until the server has read the console's last packet and run a frame after it: a shot
    it read fires in that frame's world update, and its bullet flies in the next at the
    latest."""
    for _ in range(2):
        players.flush(name, players.send(name))


def damage_counters(console, net_id):
    return [s["damage"] for s in console.states_of(net_id)
            if s["kind"] == "state" and s["damage"] is not None]


def deaths(console, index):
    return [m for m in console.messages_to(avatar_id(index, av.LIFE_STATE))
            if m["kind"] == "death"]


def report_of(control, persona):
    """The score report the server sent the service for a player: its fields."""
    for frame in frames(control, "rank"):
        text = bytes.fromhex(frame["payload"]).decode("latin-1")
        fields = dict(re.findall(r"([A-Z0-9]+)=([^\t\n]*)", text))
        if fields.get("REPT", "").strip('"') == persona:
            return fields
    return None


def wait_until(done, step=lambda: time.sleep(0.05), seconds=DEFAULT_TIMEOUT):
    """Until `done()` or the deadline (only a hang meets it)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if done():
            return True
        step()
    return bool(done())


def stats_players(path):
    text = path.read_text()
    return {name: (int(kills), int(deaths), int(score)) for name, kills, deaths, score in
            re.findall(r"<name>([^<]*)</name>\s*<kills>(-?\d+)</kills>\s*"
                       r"<deaths>(-?\d+)</deaths>\s*<score>(-?\d+)</score>", text)}


def two_riflemen(players, server):
    """Consoles A (player 0, "Hauptmann") and B (player 1, "Sergeant") of one team join, each
    sees the other's name, and both hold the rifle: (a, b, A's player, B's player)."""
    a = joined(players, "a", server, 0)
    b = joined(players, "b", server, 1)
    shooter = sp.ScriptedPlayer(0, "Hauptmann", 3, THEATRE_ONE_UNIFORM, BOUNDS)
    target = sp.ScriptedPlayer(1, "Sergeant", 3, THEATRE_ONE_UNIFORM, BOUNDS)
    a.send(ac.AVATAR_MANAGER_ID, shooter.announcement())
    players.flush("a", players.send("a"))
    b.send(ac.AVATAR_MANAGER_ID, target.announcement())
    players.flush("b", players.send("b"))
    assert players.until("a", lambda c: "Sergeant" in names_from(c, 1)), a.messages
    assert players.until("b", lambda c: "Hauptmann" in names_from(c, 0)), b.messages
    for name, index in (("a", 0), ("b", 1)):
        players.consoles[name].send(avatar_id(index, av.AVATAR), av.weapon_change(RIFLE_INDEX))
        players.flush(name, players.send(name))
        server.wait_for_output(f"ServerAvatar - player {index} holds weapon type {RIFLE_ID}\n")
    return a, b, shooter, target


def test_shots_at_a_players_body_reach_the_score_counters(tmp_path):
    expected_shots = shots_to_kill(False)
    assert expected_shots is not None and expected_shots == shots_to_kill(True) > 1
    server, control = start_with_standin(tmp_path)
    players = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8", "10.0.0.9")
        players = Players(control, holder, PLAYERS)

        a, b, shooter, target = two_riflemen(players, server)
        # Both take their places (far enough from where they were for the server's smoothing to
        # put them there at once), and each sees the other there.
        b.send(avatar_id(1, av.AVATAR), target.move(B_AT, math.pi, 0.0))
        players.flush("b", players.send("b"))
        a.send(avatar_id(0, av.AVATAR), shooter.move(A_AT, 0.0, 0.0))
        players.flush("a", players.send("a"))

        def placed(index):
            def done(c):
                seen = sp.OtherAvatar()
                for kind, fields in c.states_of(avatar_id(index, av.AVATAR)):
                    if kind == av.UPDATE:
                        seen.take(fields)
                return seen.position is not None
            return done
        assert players.until("a", placed(1)), a.states
        assert players.until("b", placed(0)), b.states

        # One shot a packet, each waited for until its damage (or the death) is known.
        b_damage = avatar_id(1, av.DAMAGE_STATE)
        fired = []
        for aim in PLAN:
            before = len(damage_counters(a, b_damage))
            a.send(avatar_id(0, av.AVATAR), shooter.shoot(MUZZLE, aim))
            fired.append(aim)
            players.flush("a", players.send("a"))
            assert players.until("a", lambda c: len(damage_counters(c, b_damage)) > before
                                 or deaths(c, 1)), (aim, a.states[-4:], a.messages[-4:])
            if deaths(a, 1):
                break
        assert len(fired) == expected_shots, fired
        head_shots = fired.count(HEAD)

        # B's console learns of its damage and of its death, once, with A as the killer and a
        # bullet as the cause; so does A's.
        assert players.until("b", lambda c: deaths(c, 1)), b.messages
        for console in (a, b):
            record = deaths(console, 1)
            assert len(record) == 1, record
            assert record[0]["killer"] == avatar_id(0, av.AVATAR) and record[0]["bullet"]
        assert damage_counters(b, b_damage), b.states

        # A shot at the dead body counts nothing more, and shots that the dead B's console still
        # reports (at A's head) neither hurt nor count.
        a.send(avatar_id(0, av.AVATAR), shooter.shoot(MUZZLE, CHEST))
        settle(players, "a")
        b.send(avatar_id(1, av.AVATAR), target.shoot((10.0, 22.0, 1.6), (10.0, 20.0, 1.7)))
        settle(players, "b")

        # A third console comes and goes: "stats.xml" then holds A and B.
        joined(players, "d", server, 2)
        players.leave("d", server, 21)
        stats = tmp_path / "stats.xml"
        # Written right after the leave's line, through a temporary file renamed over it.
        assert wait_until(stats.exists), "no stats.xml"
        assert stats_players(stats) == {"first": (1, 0, 1), "second": (0, 1, -1)}, \
            stats.read_text()
        check_stats_schema(stats)

        # Each leaver's score report: A's hits, head hits and kill, B's death.
        players.leave("a", server, 22)
        players.leave("b", server, 23)
        assert wait_until(lambda: report_of(control, "first") and report_of(control, "second"),
                          control.read), frames(control, "rank")
        shooter_report = report_of(control, "first")
        victim_report = report_of(control, "second")
        assert shooter_report is not None and victim_report is not None, frames(control, "rank")
        assert shooter_report["KILL"] == "1" and shooter_report["DEATH"] == "0", shooter_report
        assert shooter_report[REPORT_WEAPON + "HIT"] == str(len(fired)), shooter_report
        assert shooter_report[REPORT_WEAPON + "HEAD"] == str(head_shots), shooter_report
        assert shooter_report[REPORT_WEAPON + "KILL"] == "1", shooter_report
        assert victim_report["DEATH"] == "1" and victim_report["KILL"] == "0", victim_report
        assert victim_report[REPORT_WEAPON + "HIT"] == "0", victim_report
        assert damage_counters(b, avatar_id(0, av.DAMAGE_STATE)) == [], b.states
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result
