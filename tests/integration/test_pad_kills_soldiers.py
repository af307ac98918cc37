"""The level's player shoots two soldiers dead, in the real program's off-line session (the
data set's variant "pad_kills_101": the campaign mission 1_101, a level that is not
multiplayer, carrying 2_182's world; two spawners of team 2 straight ahead of the player's
start, one behind the other, whose soldiers run [TacticHitReaction] alone and so neither move
nor shoot). Soldiers and their AI exist only in games that are not networked, so no hosted game
is run here.

The test build's scripted pad holds the player still, facing ahead (yaw 0 faces +y), pulls
the rifle's trigger through one clip and reloads, which fills the clip again. The run lasts
until the player's report at its UPDATES-th update, long after the last shot and the two
deaths, so the wait is bounded in game time. Each bullet that strikes a soldier is the
player's (the test build says each hit and its dealer); the nearer soldier takes the first,
falls in the death pose of a bullet's death and goes two seconds later, and the bullets that
follow reach the farther one, which falls and goes the same way. Nobody else deals a hit, the
player keeps its whole health, and its rifle is back at rest with a full clip. SIGTERM: exit
code 0, nothing on standard error."""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from conftest import DEFAULT_TIMEOUT  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402
from offline_mission import ARGS, SHUTDOWN, reported_health  # noqa: E402
from test_soldier_ai import DIED  # noqa: E402
from test_soldier_death_pose import BULLET_DEATH_POSE, DEATH_DELAY, FALLS, FRAME, RELEASED  # noqa: E402
from test_soldier_machine import HIT  # noqa: E402

PLAYER_HIT = re.compile(r"CSoldierAI - soldier '([^']*)' of team (\d+) hit by player (\d+) of "
                        r"team (\d+): (\d+) hits, health (-?\d+)\n")
HAND = re.compile(r"PlayerHand - player 0: .*, script state (\w+)\n")
CLIP = re.compile(r"PlayerClip - player 0: clip (-?\d+) of (\d+), reserve (-?\d+)\n")
TARGETS = ["pad_target_0", "pad_target_1"]  # nearest first
SHOTS, FIRST_SHOT, SHOT_FRAMES = 5, 60, 80
UPDATES = FIRST_SHOT + (SHOTS + 3) * SHOT_FRAMES


def pad_script():
    """A pull of the trigger every SHOT_FRAMES frames from FIRST_SHOT, a clip's worth, then a
    reload."""
    lines = ["# Stand facing ahead; fire, release, and reload after the clip.", "0"]
    frame = FIRST_SHOT
    for _shot in range(SHOTS):
        lines += [f"{frame} fire", f"{frame + 10}"]
        frame += SHOT_FRAMES
    lines += [f"{frame} reload", f"{frame + 10}"]
    return "\n".join(lines) + "\n"


def test_the_pads_shots_kill_two_soldiers_off_line(agfx, monkeypatch):
    ds.write(agfx.workdir, "pad_kills_101")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 1_101\n")
    pad = agfx.workdir / "pad_script.txt"
    pad.write_text(pad_script())
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_PAD_SCRIPT", str(pad))
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", str(UPDATES))
    server = agfx.start(*ARGS)
    server.wait_for_output("PlayerLook - player 0:", timeout=DEFAULT_TIMEOUT)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    assert "ERROR: AGFX_TEST_PAD_SCRIPT" not in out
    # Only the player deals hits, and only to its targets.
    assert HIT.findall(out) == [], out
    hits = list(PLAYER_HIT.finditer(out))
    assert {m.group(1) for m in hits} == set(TARGETS), out
    assert all(m.group(2) == "2" and m.group(3) == "0" and m.group(4) == "1" for m in hits), out
    ends = []
    for name in TARGETS:
        own = [m for m in hits if m.group(1) == name]
        falls = [m for m in FALLS.finditer(out) if m.group(1) == name]
        deaths = [m for m in DIED.finditer(out) if m.group(1) == name]
        released = [m for m in RELEASED.finditer(out) if m.group(1) == name]
        assert len(falls) == len(deaths) == len(released) == 1, out
        # Hit to no health, then the hit reaction's death: a bullet's pose, the death action's
        # wait counted before the soldier goes.
        before = [m for m in own if m.start() < falls[0].start()]
        assert before and int(before[-1].group(6)) <= 0, out
        assert all(int(m.group(6)) > 0 for m in before[:-1]), out
        assert falls[0].group(3) == BULLET_DEATH_POSE, falls[0].group(0)
        assert deaths[0].start() < released[0].start() and falls[0].start() < released[0].start()
        assert DEATH_DELAY - FRAME <= float(released[0].group(3)) < DEATH_DELAY + 0.1, out
        ends.append(falls[0].start())
    # The nearer one stood in the line of fire first.
    assert ends[0] < ends[1], out
    health, maximum, _at = reported_health(out)
    assert health == maximum, (health, maximum)
    # Every shot ended its fire and the reload filled the clip: the rifle is back at rest.
    assert HAND.findall(out) == ["Idle"], out
    [(clip, size, reserve)] = CLIP.findall(out)
    assert int(clip) == int(size) > 0 and int(reserve) >= 0, (clip, size, reserve)
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
