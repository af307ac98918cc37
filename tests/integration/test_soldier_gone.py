"""A soldier's end heard by the level, off-line (the data set's variant "soldier_gone_182": the
firing range of "firing_range_182", a soldier of each side striking the other, whose spawners
send nothing at a death; a dispatcher, active from the start, hears the soldier-gone message
that a dying soldier sends to every subscriber and sends EndLevel to the level end).

An enemy soldier's fire kills one of the two; its AI says the death once, and the soldier-gone
message it then sends reaches the dispatcher, which ends the level; nothing else could. The
off-line session loads the level again and it happens again. SIGTERM then ends the program with
exit code 0 and nothing on standard error."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from test_npc_spawner import ENDED, LOADED, wait_for_count  # noqa: E402
from test_soldier_ai import ARGS, DIED, SHUTDOWN  # noqa: E402
from test_soldier_machine import HIT, SIDES  # noqa: E402


def test_a_soldier_shot_dead_by_its_enemy_tells_the_dispatcher_which_ends_the_level(agfx, monkeypatch):
    ds.write(agfx.workdir, "soldier_gone_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    wait_for_count(server, ENDED, 2)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    for level in out.split(ENDED)[:2]:
        assert level.count(LOADED) == 1, level
        deaths = [m for m in DIED.finditer(level) if m.group(1) in SIDES]
        assert len(deaths) >= 1, level
        victim = deaths[0].group(1)
        assert [m.group(1) for m in deaths].count(victim) == 1, "said once a death"
        # Killed by the other side's soldier, before the level ended.
        hits = [m for m in HIT.finditer(level) if m.group(1) == victim]
        assert hits and all(h.group(3) in SIDES and h.group(3) != victim for h in hits), level
        assert hits[-1].start() < deaths[0].start(), level
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
