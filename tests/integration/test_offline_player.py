"""The level's own player off-line: the server loads 2_182, whose "PlayerTuning" node the
world build reads, builds the level's CPlayer in the step "Player" and updates it every frame.
A test build's AGFX_TEST_PLAYER_UPDATES=N makes the player's N-th update say what it was tuned
with and where its look has come to; SIGTERM then ends the program in order, with nothing on
stderr (clean sanitizers)."""

import math
import pathlib
import re
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import player_tuning, sample_data_set  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
LEVEL = "2_182"
UPDATES = 100
LOOK = re.compile(r"PlayerLook - player 0: pitch curve (\S+) (\S+) (\S+), yaw curve (\S+) (\S+) "
                  r"(\S+), pitch (\S+), pitch rate (\S+), yaw (\S+), yaw rate (\S+), "
                  r"position (\S+) (\S+) (\S+)\n")
REST_PITCH = -0.04363323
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
    server.wait_for_output("PlayerLook - player 0:")
    server.wait_for_output("yaw rate")
    result = server.stop()
    assert result.returncode == 0, result
    reports = REPORT.findall(result.stdout)
    assert len(reports) == 1, result.stdout
    updates, forward, medkits, health = reports[0]
    _assert_the_look_takes_the_controller_curves_and_rests(result.stdout)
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


def _f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def _assert_the_look_takes_the_controller_curves_and_rests(stdout):
    looks = LOOK.findall(stdout)
    assert len(looks) == 1, stdout
    values = [float(v) for v in looks[0]]
    assert all(math.isfinite(v) for v in values), values
    entry = sample_data_set.LEVEL_CONTROLLER_TUNING[LEVEL][0]
    # The controller entry's points, not the level node's (the node leaves them alone).
    for got, wanted in zip(values[0:6], entry["pitch"] + entry["yaw"]):
        assert math.isclose(got, _f32(wanted), rel_tol=1e-5), (values, entry)
    _words, _fields, curves = player_tuning.expected()
    node = [curves[name][i][1] for name in ("pitch", "yaw") for i in (1, 2, 3)]
    assert all(not math.isclose(got, _f32(n), rel_tol=1e-5) for got, n in zip(values, node))
    # Nothing moved the view: after 100 updates the pitch is where it started, a new life's
    # rest or (no life placed yet) the construction's 0.
    pitch, pitch_rate, yaw, yaw_rate = values[6:10]
    assert pitch in (_f32(REST_PITCH), 0.0)
    assert pitch_rate == 0.0 and yaw_rate == 0.0
    assert yaw == 0.0

