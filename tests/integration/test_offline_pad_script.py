"""The scripted pad of a test build, off-line on 2_182: AGFX_TEST_PAD_SCRIPT names a file of
frame-stamped pad states that the controller plays through its filter chain into the level
player's input and look, so the player turns with the yaw stick; a malformed script gives one
ERROR line and no pad, and the player neither turns nor moves. The player's test-build report
(AGFX_TEST_PLAYER_UPDATES) tells where it started and where its walk and look have brought
it. SIGTERM then ends the program in order, with nothing on stderr."""

import math
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
UPDATES = 120
START = re.compile(r"PlayerStart - player 0: position (\S+) (\S+) (\S+)\n")
LOOK = re.compile(r"PlayerLook - player 0: .*, yaw (\S+), yaw rate (\S+), "
                  r"position (\S+) (\S+) (\S+)\n")
SCRIPT = """# Walk forward for a second, turn right for a sixth, then stand and hold fire.
0 forward=1
60 yaw=0.6
70 fire
"""


def run(agfx, monkeypatch, script):
    sample_data_set.write(agfx.workdir)
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    path = agfx.workdir / "pad_script.txt"
    path.write_text(script)
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", str(UPDATES))
    monkeypatch.setenv("AGFX_TEST_PAD_SCRIPT", str(path))
    server = agfx.start(*ARGS)
    server.wait_for_output("PlayerLook - player 0:")
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
    starts = START.findall(result.stdout)
    looks = LOOK.findall(result.stdout)
    assert len(starts) == 1 and len(looks) == 1, result.stdout
    start = [float(v) for v in starts[0]]
    yaw, yaw_rate, *end = [float(v) for v in looks[0]]
    assert all(math.isfinite(v) for v in start + end + [yaw, yaw_rate])
    return result.stdout, start, end, yaw


def test_the_script_turns_the_player(agfx, monkeypatch):
    stdout, _start, _end, yaw = run(agfx, monkeypatch, SCRIPT)
    assert "ERROR: AGFX_TEST_PAD_SCRIPT" not in stdout
    # Ten frames of the yaw stick at 0.6 turned the body to the left (positive yaw), through
    # the level's curves; the walk needs the physics proxy that the player's spawn makes.
    assert 0.0 < yaw < 1.0, yaw


def test_a_malformed_script_gives_one_error_and_no_pad(agfx, monkeypatch):
    stdout, start, end, yaw = run(agfx, monkeypatch, "0 forward=1\n10 somersault\n")
    assert stdout.count("ERROR: AGFX_TEST_PAD_SCRIPT") == 1, stdout
    assert "line 2" in stdout
    assert math.hypot(end[0] - start[0], end[1] - start[1]) < 1e-3, (start, end)
    assert yaw == 0.0
