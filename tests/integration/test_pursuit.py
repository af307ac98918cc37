"""The pursuit of a hidden target in the off-line session (level.ini naming 2_182 of the data
set's variant "pursuit_182": the two soldiers of "soldiers_182", every archetype's tactics list
the hit reaction and the pursuit, found by its own constant). Soldiers
and their AI exist only in games that are not networked, so no hosted game is run here.

- The test build says the program's first pursuit decision: a soldier's search, chase, hold or
  giving up.
- Each soldier steps its AI every frame with the pursuit in its list, which acts at every list
  run: by its test-build line after 120 frames it has an enemy as its target (the pursuit's
  search takes the first enemy it knows when it has none).
- Under either backing of the memory pools, SIGTERM ends the program with exit code 0 and
  nothing on standard error (the sanitizers of the test build say nothing either)."""

import pathlib
import re
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from test_soldier_ai import ARGS, SHUTDOWN, STEPPED  # noqa: E402

FIRST = re.compile(r"CPursuePlayerTactic - soldier '([^']*)' first (searches|chases|holds, seen|"
                   r"gives up)\n")


@pytest.mark.parametrize("backing", ["runtime", "pools"])
def test_the_pursuer_takes_an_enemy_and_the_session_ends_cleanly(agfx, monkeypatch, backing):
    ds.write(agfx.workdir, "pursuit_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_POOL_BACKING", backing)
    server = agfx.start(*ARGS)
    server.wait_for_output("' of team 1 after 120 frames: ")
    result = server.stop()
    assert result.returncode == 0, result
    stepped = {line[0]: line for line in STEPPED.findall(result.stdout)}
    assert "allied_spawner" in stepped, result.stdout
    _name, team, frames, full, _reduced, _archetype, hp, target, target_team = stepped["allied_spawner"]
    assert int(team) == 1 and int(frames) == 120 and int(full) > 0, stepped
    assert int(hp) > 0, stepped
    assert target in ("soldier", "player"), stepped
    assert int(target_team) not in (0, 1), stepped
    first = FIRST.findall(result.stdout)
    assert len(first) == 1 and first[0][0] in stepped, result.stdout
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result
