"""The level's own player off-line: the server loads 2_182, whose "PlayerTuning" node the
world build reads, builds the level's CPlayer in the step "Player" and updates it every frame.
A test build's AGFX_TEST_PLAYER_UPDATES=N makes the player's N-th update say what it was tuned
with; SIGTERM then ends the program in order, with nothing on stderr (clean sanitizers)."""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import player_tuning, sample_data_set  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
LEVEL = "2_182"
UPDATES = 100
REPORT = re.compile(r"PlayerUpdates - player 0: (\d+) updates, forward speed ([-\d.e+]+), "
                    r"medkits (-?\d+), maximum health ([-\d.e+]+)\n")


def start(agfx, monkeypatch, level=LEVEL):
    sample_data_set.write(agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {level}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", str(UPDATES))
    return agfx.start(*ARGS)


def test_the_tuned_player_is_built_and_updated_every_frame(agfx, monkeypatch):
    server = start(agfx, monkeypatch)
    server.wait_for_output("PlayerUpdates - player 0:")
    server.wait_for_output("maximum health")
    result = server.stop()
    assert result.returncode == 0, result
    reports = REPORT.findall(result.stdout)
    assert len(reports) == 1, result.stdout
    updates, forward, medkits, health = reports[0]
    words, _fields, _curves = player_tuning.expected()
    by_name = {word: key for word, key, *_rest in player_tuning.KEYS}
    assert by_name[0] == 0x6a6733ef and by_name[145] == 0x7ee553f9
    assert int(updates) == UPDATES
    # The level's values, not the defaults (4 and 5).
    assert float(forward) == words[0]
    assert int(medkits) == words[145]
    # Off-line: the maximum health of the difficulty (1 by default) or of multiplayer.
    assert float(health) in (words[107], words[110]), health
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_a_level_without_the_node_keeps_the_defaults(agfx, monkeypatch):
    server = start(agfx, monkeypatch, level="2_245")
    server.wait_for_output("PlayerUpdates - player 0:")
    server.wait_for_output("maximum health")
    result = server.stop()
    assert result.returncode == 0, result
    reports = REPORT.findall(result.stdout)
    assert len(reports) == 1, result.stdout
    assert reports[0] == (str(UPDATES), "4", "5", "0"), reports
    assert result.stderr == "", result
