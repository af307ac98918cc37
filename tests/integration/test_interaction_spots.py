"""Interaction spots in the off-line session (level.ini naming 2_182 of the data set's variant
"tactic_spots_182": the squad of "squad_182", whose soldier's tactics list is the hit reaction
and the locomotion ICS, waits ahead of its spawner and is then handed to a point behind it;
two rig triggers make locomotion spots on the way, each take of a spot counting on a counter
whose third take sends EndLevel to a level end). Soldiers and their AI exist only in games
that are not networked, so no hosted game is run here.

- The soldier sets off to the spot best aligned with its squad position, plays in it, leaves
  it and sets off to the other, which is ahead of the first's exit; the spots behind it are
  never chosen while the squad waits ahead.
- The third take ends the level (no death; a third move comes only once the squad has been
  handed on behind the soldier, since both spots lie behind it when it has left the second);
  the off-line session loads the level again and it all runs again.
- Under either backing of the memory pools, SIGTERM ends the program with exit code 0 and
  nothing on standard error."""

import pathlib
import re
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from test_npc_spawner import ARGS, ENDED, SHUTDOWN, wait_for_count  # noqa: E402
from test_soldier_ai import DIED  # noqa: E402

SPOT = re.compile(r"InteractionSpot - soldier '([^']*)' (sets off to|plays in) the spot at "
                  r"\(([-\d.]+), ([-\d.]+)\)\n")
REACHED = re.compile(r"CSquadObjective - point '([^']+)' of squad 0x[0-9a-f]{8} reached at ")


def spot_at(dx, dy):
    x, y, _ = ds.SOLDIER_SPAWNER_AT
    return (x + dx, y + dy)


@pytest.mark.parametrize("backing", ["runtime", "pools"])
def test_the_soldier_walks_between_the_spots_and_the_third_take_ends_the_level(
        agfx, monkeypatch, backing):
    ds.write(agfx.workdir, "tactic_spots_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_POOL_BACKING", backing)
    server = agfx.start(*ARGS)
    wait_for_count(server, ENDED, 2)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    first, second = (spot_at(*offset) for offset in ds.SPOT_OFFSETS)
    for level in out.split(ENDED)[:2]:
        assert not DIED.search(level), level
        moves = [(m.group(2), (float(m.group(3)), float(m.group(4))))
                 for m in SPOT.finditer(level) if m.group(1) == "escort_spawner"]
        # Out along the squad's way: the first spot, then the second ahead of its exit.
        assert moves[:4] == [("sets off to", first), ("plays in", first),
                             ("sets off to", second), ("plays in", second)], moves
        # Once the squad is behind it, it sets off once more; that take is the third.
        assert len([m for m in moves if m[0] == "sets off to"]) == 3, moves
        assert moves[-1][0] == "sets off to" and moves[-1][1] in (first, second), moves
        # The squad waited at its first point before it was handed on.
        assert [m.group(1) for m in REACHED.finditer(level)][:1] == ["escort_start"], level
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
