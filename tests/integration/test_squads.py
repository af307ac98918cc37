"""A squad's route on 2_182, off-line (the data set's variant "squad_182": a gathering squad
whose first route point holds its soldier spawner's spot and waits one second, and whose second
point, which holds that spot too, sends EndLevel to a level end).

The spawner's soldier joins the squad as it is made. The squad stands in its first point's
volume, waits there, is handed on to the second point and stands in that one's volume as well;
the second arrival's message ends the level, not before the first wait has run by the
session's game clock. The off-line session then loads the level again, and the route runs
again from its start. SIGTERM then ends the program with exit code 0 and nothing on standard
error.

Soldiers do not walk yet: the route is proved by the squad's own logic (the order position,
where its soldier stands, inside each point's volume), as the arrival lines say."""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import crc  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402
from test_npc_spawner import ARGS, ENDED, LOADED, MADE, SHUTDOWN, wait_for_count  # noqa: E402

REACHED = re.compile(r"CSquadObjective - point '([^']+)' of squad 0x([0-9a-f]{8}) reached at "
                     r"([\d.]+) s: (\d+) messages, wait (-?\d+) s, next 0x([0-9a-f]{8})\n")
# The timer's ticks are rounded to a float; the clock's seconds are printed to a millisecond.
CLOCK_SLACK = 0.002


def test_the_squads_route_ends_the_level_after_its_wait_each_time_the_level_runs(agfx, monkeypatch):
    ds.write(agfx.workdir, "squad_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    wait_for_count(server, ENDED, 2)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    squad = "%08x" % crc.crc32(ds.SQUAD_NAME)
    last = "%08x" % crc.crc32(ds.SQUAD_LAST_POINT)
    runs = out.split(ENDED)
    assert len(runs) >= 3, out
    for run in runs[:2]:
        assert run.count(LOADED) == 1, run
        made = MADE.findall(run)
        assert [tuple(float(v) for v in m) for m in made] == [ds.SOLDIER_SPAWNER_AT], run
        reached = REACHED.findall(run)
        assert [(r[0], r[1], r[3], r[4], r[5]) for r in reached] == [
            ("escort_start", squad, "0", str(ds.SQUAD_FIRST_WAIT), last),
            ("escort_end", squad, "1", "0", "00000000")], run
        first, second = float(reached[0][2]), float(reached[1][2])
        assert second >= first + ds.SQUAD_FIRST_WAIT - CLOCK_SLACK, run
        # The level ends on the second arrival's message, after it.
        assert run.rindex("escort_end") > run.rindex(LOADED), run
    assert "WARNING: CSoldier" not in out, out
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
