"""A soldier's fire and death through its AI's own actions, off-line (the data set's variant
"death_pose_182": the firing range of "firing_range_182" whose spawners send nothing at a
death, so that the level goes on). Soldiers and their AI exist only in games that are not
networked, so no hosted game is run here.

The two soldiers fire at each other through the fire control's stance sequences until one of
them falls: its hits come from the other side, and its hit reaction says the death pose of a
bullet's death, 0xCF2F2659 (the range has no death rigs, so the death action alone follows).
That soldier's release line follows its death line and counts at least the death action's
2.0 s of game time; it is said once. SIGTERM then ends the program with exit code 0 and
nothing on standard error."""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from test_soldier_ai import ARGS, DIED, SHUTDOWN  # noqa: E402
from test_soldier_machine import HIT, SIDES  # noqa: E402

FALLS = re.compile(r"CSoldierAI - soldier '([^']*)' of team (\d+) falls with death pose "
                   r"0x([0-9a-f]{8})\n")
RELEASED = re.compile(r"CSoldierAI - soldier '([^']*)' of team (\d+) released ([0-9.]+) s after "
                      r"its death pose\n")
BULLET_DEATH_POSE = "cf2f2659"
# One frame of the AI's ticks short of the delay is the most a count can fall below it.
DEATH_DELAY = 2.0
FRAME = 1.0 / 59.94


def test_a_soldier_shot_dead_falls_in_its_pose_and_goes_two_seconds_later(agfx, monkeypatch):
    ds.write(agfx.workdir, "death_pose_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    server.wait_for_output(" after its death pose\n", timeout=120)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    released = [m for m in RELEASED.finditer(out) if m.group(1) in SIDES]
    assert released, out
    victim = released[0].group(1)
    falls = [m for m in FALLS.finditer(out) if m.group(1) == victim]
    deaths = [m for m in DIED.finditer(out) if m.group(1) == victim]
    assert len(falls) == 1 and len(deaths) == 1, out
    assert int(falls[0].group(2)) == SIDES[victim]
    assert falls[0].group(3) == BULLET_DEATH_POSE, falls[0].group(0)
    # Hit by the other side's soldier, through its bursts, to no health before it fell (its
    # body lies in the line of fire for the 2.0 s after).
    hits = [m for m in HIT.finditer(out) if m.group(1) == victim]
    assert hits and all(h.group(3) in SIDES and h.group(3) != victim for h in hits), out
    before = [h for h in hits if h.start() < falls[0].start()]
    assert before and int(before[-1].group(6)) == 0, out
    # Said once, after the death, the death action's whole wait counted.
    assert [m.group(1) for m in released].count(victim) == 1, out
    assert deaths[0].start() < released[0].start() and falls[0].start() < released[0].start()
    assert DEATH_DELAY - FRAME <= float(released[0].group(3)) < DEATH_DELAY + 0.1, released[0].group(0)
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
