"""The soldiers' state machines in the off-line session (level.ini naming 2_182 of the data set's
variant "firing_range_182": a spawner of each side, back to back 8 m apart in one group, a
timer sending the group the soldiers' update event every second, and a level end that either
soldier's death sets off). Soldiers and their AI exist only in games that are not networked,
so no hosted game is run here.

- Each machine turns its soldier to the enemy behind it (the half-turn pose, by either sign
  of the rounding) before that soldier strikes its enemy; the victim's damage record counts
  the hits one by one, each from the soldier of the other side, the health falling with each,
  and the death it says counts them all.
- The level end that a death brings makes the off-line session load the level again, and the
  machines of the new soldiers do it all again.
- Under either backing of the memory pools (the machines come from the AI pool), SIGTERM then
  ends the program with exit code 0 and nothing on standard error."""

import pathlib
import re
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from test_npc_spawner import ENDED, wait_for_count  # noqa: E402
from test_soldier_ai import ARGS, DIED, SHUTDOWN  # noqa: E402

HALF_TURN_POSE = "a41e430a"
TURNED = re.compile(r"FixedFireStep - soldier '([^']*)' of team (\d+) turns (-?\d+) degrees "
                    r"with pose 0x([0-9a-f]{8})\n")
HIT = re.compile(r"CSoldierAI - soldier '([^']*)' of team (\d+) hit by soldier '([^']*)' of "
                 r"team (\d+): (\d+) hits, health (-?\d+)\n")
SIDES = {"rifleman_spawner": 2, "allied_spawner": 1}


def events_of(level):
    """The spawners' soldiers' turns, hits and deaths in the order the level said them."""
    found = [(m.start(), "turn", m) for m in TURNED.finditer(level)]
    found += [(m.start(), "hit", m) for m in HIT.finditer(level)]
    found += [(m.start(), "died", m) for m in DIED.finditer(level)]
    return [(kind, m) for _, kind, m in sorted(found, key=lambda e: e[0])
            if m.group(1) in SIDES]


def check_level(level):
    health = {ds.crc.crc32(a["name"]): a["health_1"] for a in ds.LEVEL_ARCHETYPES["2_182"]}
    full = health[ds.crc.crc32("rifleman_archetype")]
    turned = set()
    hits = {name: [] for name in SIDES}
    deaths = {}
    for kind, m in events_of(level):
        name, team = m.group(1), int(m.group(2))
        assert team == SIDES[name], m.group(0)
        if kind == "turn":
            # The enemy stands straight behind: a half turn, said once before the first shot.
            if name not in turned:
                assert abs(int(m.group(3))) == 180 and m.group(4) == HALF_TURN_POSE, m.group(0)
            turned.add(name)
        elif kind == "hit":
            shooter, shooter_team = m.group(3), int(m.group(4))
            assert shooter in SIDES and shooter != name, m.group(0)
            assert shooter_team == SIDES[shooter] != team, m.group(0)
            assert shooter in turned, level
            assert name not in deaths, level
            hits[name].append((int(m.group(5)), int(m.group(6))))
        else:
            assert name not in deaths, level
            deaths[name] = int(m.group(4))
    assert turned == set(SIDES), level
    assert deaths, level
    for name, count in deaths.items():
        record = hits[name]
        # One by one, each hit costing health, to none at the death that counts them all.
        assert [n for n, _ in record] == list(range(1, len(record) + 1)), record
        left = [full] + [h for _, h in record]
        assert all(a > b >= 0 for a, b in zip(left, left[1:])), record
        assert count == len(record) and left[-1] == 0, (name, record, count)
    # More than one hit to kill: the count is the record's, not the bullet's.
    assert max(len(r) for r in hits.values()) > 1, hits


@pytest.mark.parametrize("backing", ["runtime", "pools"])
def test_each_machine_turns_its_soldier_to_the_enemy_and_hits_it_level_after_level(
        agfx, monkeypatch, backing):
    ds.write(agfx.workdir, "firing_range_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_POOL_BACKING", backing)
    server = agfx.start(*ARGS)
    wait_for_count(server, ENDED, 2)
    result = server.stop()
    assert result.returncode == 0, result
    # The two levels that ended before the stop; the stop may end one more, still loading.
    levels = result.stdout.split(ENDED)[:2]
    for level in levels:
        check_level(level)
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result
