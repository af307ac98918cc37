"""The level nodes that hurt and switch levels, on the real server in a hosted game: map 182 as
the data set's variant "nodes_182" (2_182 with a damage volume that starts inactive, a basic
trigger inside it that starts a scripted entity whose gag sends the volume its trigger message,
waits a random while and explodes, and a level switch to map 245).

- A walks into the basic trigger: the gag wakes the volume around him, which hurts him every
  quarter second until he dies; B's console sees A's damage records and his death, and the
  gag's explosion beside him adds its share once.
- A, alive again, walks into the switch: map 245 becomes current (its "general" line), its
  level loads, and the game goes on in the same lobby game (one log-in, one game created).
- SIGTERM ends the server with exit code 0 and nothing on standard error."""

import os
import signal
import sys
import time

from conftest import DEFAULT_TIMEOUT, ROOT
from test_avatars_in_match import (BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined,
                                   names_from)
from test_online_server import frames, start_peer_host, start_with_standin
from test_session_after_session import incoming
from test_shots_in_match import RIFLE_ID, RIFLE_INDEX, damage_counters, deaths
from test_spawns_in_match import seen_at

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402

MAP = 182
FREE = 3  # no team: 182 is a free-for-all
BURN_AT = ds.NODES_BURN_AT
# Inside the basic trigger and the volume, at the scripted entity, where its gag explodes.
IN_THE_GAG = (BURN_AT[0] + 0.5, BURN_AT[1], 0.0)
B_WATCHES_FROM = (0.0, 30.0, 0.0)        # far from every node
IN_THE_SWITCH = (ds.NODES_SWITCH_AT[0] + 0.5, ds.NODES_SWITCH_AT[1], 0.0)
# Every 15 ticks the volume hurts by a quarter of its rate per second.
VOLUME_STEP = ds.NODES_BURN_PER_SECOND / 4
EXPLOSION_DAMAGE = ds.NODES_EXPLOSION["damage"]
SWITCHED = f"SwitchLevelTrigger - map {ds.NODES_SWITCH_MAP} is next\n"


def loaded(level):
    return f"TickLevelLoad - level '{level}' loaded"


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


def test_a_gag_wakes_a_damage_volume_that_kills_and_a_switch_changes_the_map(tmp_path):
    server, control = start_with_standin(tmp_path, ["-timeLimit:0"], variant="nodes_182")
    players = None
    holder = None
    result = None
    try:
        server.wait_for_output(f"SYSTEM:\tStarting with map '{MAP}'\n")
        server.wait_for_output(loaded(f"2_{MAP}"))
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder)
        a = joined(players, "a", server, 0)
        b = joined(players, "b", server, 1)
        pa = sp.ScriptedPlayer(0, "Hauptmann", FREE, THEATRE_ONE_UNIFORM, BOUNDS)
        pb = sp.ScriptedPlayer(1, "Feldwebel", FREE, THEATRE_ONE_UNIFORM, BOUNDS)
        # Each joins the running round, which puts his avatar into the scene's volumes.
        players.join_round("a", pa)
        players.join_round("b", pb)
        assert players.until("a", lambda c: "Feldwebel" in names_from(c, 1)), a.messages
        assert players.until("b", lambda c: "Hauptmann" in names_from(c, 0)), b.messages
        for name, index, console in (("a", 0, a), ("b", 1, b)):
            console.send(avatar_id(index, av.AVATAR), av.weapon_change(RIFLE_INDEX))
            players.flush(name, players.send(name))
            server.wait_for_output(f"ServerAvatar - player {index} holds weapon type {RIFLE_ID}\n")
        moved(players, "b", pb, B_WATCHES_FROM)
        assert players.until("a", seen_at(1, B_WATCHES_FROM)), a.states[-4:]

        # A walks into the trigger: the gag wakes the volume, which hurts him to death.
        a_damage = avatar_id(0, av.DAMAGE_STATE)
        assert damage_counters(b, a_damage) == [], b.states[-4:]
        moved(players, "a", pa, IN_THE_GAG)
        assert players.until("b", seen_at(0, IN_THE_GAG)), b.states[-4:]
        assert pump_until(players, "b", lambda c: deaths(c, 0)), b.messages[-4:]
        counters = damage_counters(b, a_damage)
        assert counters, b.states[-4:]
        assert counters == sorted(counters) and len(set(counters)) == len(counters), counters
        [death] = deaths(b, 0)
        assert not death["bullet"], death
        # The volume hurts in steps of its own; the gag's explosion, at the entity beside A,
        # adds its full share once, which no number of volume steps makes.
        assert any(c % VOLUME_STEP != 0 for c in counters), counters
        assert all((c - EXPLOSION_DAMAGE) % VOLUME_STEP == 0 for c in counters
                   if c % VOLUME_STEP != 0), counters

        # A lives again and walks into the switch: map 245 becomes current in the same game.
        life = avatar_id(0, av.LIFE_STATE)
        a.send(life, av.life_registration())
        players.flush("a", players.send("a"))
        assert pump_until(players, "a", lambda c: any(
            m["kind"] == "alive" for m in c.messages_to(life))), a.messages[-4:]
        assert SWITCHED not in server.stdout(), server.stdout()
        moved(players, "a", pa, IN_THE_SWITCH)
        server.wait_for_output(SWITCHED)
        server.wait_for_output(loaded(f"2_{ds.NODES_SWITCH_MAP}"))
        out = server.stdout()
        assert out.count(SWITCHED) == 1, out
        commands = incoming(control)
        assert commands.count("@dir") == 1 and commands.count("gcre") == 1, commands
        assert frames(control, "gset"), commands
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
