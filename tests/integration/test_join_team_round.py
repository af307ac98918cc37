"""A console joins a team round of the real server through the join handshake: map 245 (a team
map of theatre 2 whose mode digit 4 is the objective game mode's timer victory). Its join
snapshot carries the score block (the round waits for the other side: idle, both scores 0)
and the objective section, neutral as no objective mode runs; the level code is 245. The
server stops in order on SIGTERM."""

import os
import signal
import sys

from conftest import ROOT
from test_avatars_in_match import THEATRE_ONE_UNIFORM, Players, joined
from test_online_server import start_peer_host, start_with_standin

sys.path.insert(0, str(ROOT / "tools"))

from client import join  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from client.bitstream import f32  # noqa: E402
from datagen import sample_data_set  # noqa: E402

MAP = 245
ALLIED = 1
_B = sample_data_set.level_compartments("2_245")["bounds"]
BOUNDS = ((f32(_B[0]), f32(_B[2]), f32(_B[4])), (f32(_B[1]), f32(_B[3]), f32(_B[5])))


def test_a_joiner_of_a_team_round_learns_its_scores_and_objective_section(tmp_path):
    server, control = start_with_standin(tmp_path, ["-mapList:245"])
    players = None
    holder = None
    result = None
    try:
        server.wait_for_output(f"SYSTEM:\tStarting with map '{MAP}'\n")
        server.wait_for_output(f"TickLevelLoad - level '2_{MAP}' loaded")
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(tmp_path, control, "10.0.0.7")
        players = Players(control, holder)
        a = joined(players, "a", server, 0)
        # The first uniform of theatre 1 is theatre 2's too.
        players.join_round("a", sp.ScriptedPlayer(0, "Hauptmann", ALLIED, THEATRE_ONE_UNIFORM,
                                                  BOUNDS))
        assert a.acknowledged() == [5, 7, 8, 10, 12]
        snapshots = a.game_events(join.SNAPSHOT)
        assert len(snapshots) == 1, a.messages
        snapshot = snapshots[0]
        assert snapshot["level"] == MAP
        assert snapshot["score"] == {"idle": True, "teams": (0, 0)}, snapshot
        assert snapshot["section"] == "timer"
        assert snapshot["mode"] == {"tally": [0, 0, 0], "points": []}, snapshot
        assert snapshot["players"] == [] and snapshot["spawns"] == []
        assert [m["level"] for m in a.game_events(join.LEVEL_CODE)] == [MAP]
        assert [m["names"] for m in a.game_events(join.NAMES)] == [[]]
        assert a.unknown == [], a.unknown
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result
