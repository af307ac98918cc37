"""The resupply area on the real server in a hosted game: map 182 as the data set's variant
"resupply_182" (2_182 with a damage volume active from the start and, beside it, a basic
trigger that tells a resupply area of each player who enters and leaves it).

- A stands in the volume and is hurt; then he stands in the area: B's console sees A's damage
  state heal him back, and the damage stops.
- A's console leaves the game while he stands inside the area; the server runs on (a third
  console joins, taking his avatar from the pool), and SIGTERM ends it with exit code 0 and
  nothing on standard error."""

import os
import signal
import sys

from conftest import ROOT
from test_avatars_in_match import (BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined,
                                   names_from)
from test_level_nodes_in_match import moved, pump_until
from test_online_server import start_peer_host, start_with_standin
from test_shots_in_match import damage_counters
from test_spawns_in_match import seen_at

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402

MAP = 182
FREE = 3  # no team: 182 is a free-for-all
IN_THE_BURN = (ds.RESUPPLY_BURN_AT[0] + 0.5, ds.RESUPPLY_BURN_AT[1], 0.0)
IN_THE_AREA = (ds.RESUPPLY_AT[0] + 0.5, ds.RESUPPLY_AT[1], 0.0)
B_WATCHES_FROM = (0.0, 40.0, 0.0)
VOLUME_STEP = ds.RESUPPLY_BURN_PER_SECOND / 4


def healing_counters(console, net_id):
    return [s["healing"] for s in console.states_of(net_id)
            if s["kind"] == "state" and s["healing"] is not None]


def test_a_resupply_area_heals_a_networked_player_and_survives_his_leaving_inside(tmp_path):
    server, control = start_with_standin(tmp_path, ["-timeLimit:0"], variant="resupply_182")
    players = None
    holder = None
    result = None
    try:
        server.wait_for_output(f"SYSTEM:\tStarting with map '{MAP}'\n")
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder)
        a = joined(players, "a", server, 0)
        b = joined(players, "b", server, 1)
        pa = sp.ScriptedPlayer(0, "Hauptmann", FREE, THEATRE_ONE_UNIFORM, BOUNDS)
        pb = sp.ScriptedPlayer(1, "Feldwebel", FREE, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("a", pa)
        players.join_round("b", pb)
        assert players.until("a", lambda c: "Feldwebel" in names_from(c, 1)), a.messages
        assert players.until("b", lambda c: "Hauptmann" in names_from(c, 0)), b.messages
        moved(players, "b", pb, B_WATCHES_FROM)
        assert players.until("a", seen_at(1, B_WATCHES_FROM)), a.states[-4:]

        # A is hurt in the volume: two of its steps at least.
        a_damage = avatar_id(0, av.DAMAGE_STATE)
        moved(players, "a", pa, IN_THE_BURN)
        assert players.until("b", seen_at(0, IN_THE_BURN)), b.states[-4:]
        assert pump_until(players, "b", lambda c: any(
            d >= 2 * VOLUME_STEP for d in damage_counters(c, a_damage))), b.states[-4:]
        assert all(h == 0 for h in healing_counters(b, a_damage)), b.states[-4:]

        # In the area he heals back: B sees the healing counter grow to what he lost.
        moved(players, "a", pa, IN_THE_AREA)
        assert players.until("b", seen_at(0, IN_THE_AREA)), b.states[-4:]
        lost = max(damage_counters(b, a_damage))
        assert pump_until(players, "b", lambda c: any(
            h >= lost for h in healing_counters(c, a_damage))), b.states[-4:]
        # Never more than his health can take back.
        assert max(healing_counters(b, a_damage)) <= max(damage_counters(b, a_damage)), \
            b.states[-4:]

        # A's console leaves with A inside the area; the server runs on and gives his avatar
        # to the next console.
        players.leave("a", server, 12)
        c = joined(players, "c", server, 0)
        pc = sp.ScriptedPlayer(0, "Gefreiter", FREE, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("c", pc)
        assert players.until("b", lambda x: "Gefreiter" in names_from(x, 0)), b.messages
        assert c.client.player_index == 0
        assert server.process.poll() is None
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
    assert result.stdout.count("has left the server") == 1, result
