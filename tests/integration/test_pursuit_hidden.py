"""The pursuit of a player out of the soldier's sight, in the real program's off-line session
(the data set's variant "pursuit_hidden_101": the campaign mission 1_101, a level that is not
multiplayer, carrying 2_182's world; the rifleman spawner of team 2 out of every archetype's
target range from the off-line player of team 1, its soldier's list the hit reaction and the
pursuit). Soldiers and their AI exist only in games that are not networked, so no hosted game
is run here.

The test build says every leg the pursuit queues and its other decisions as they change, with
where the soldier and its target stand, whether the target is seen and its health:

- the soldier's first decision is a search: it has no target of its own, the player being out
  of its range, and takes him as the first enemy it knows, unseen, from where it was made;
- it walks the search, which does not fire, to its end a search's distance from him, and from
  there chases him, in sight by then, toward the point on the line between them the chase's
  distance short of him;
- the player's health is whole at every decision up to that chase, and falls after it: the
  test build's report of his death, or a later decision's health, comes after the chase;
- SIGTERM: exit code 0, nothing on standard error.

The hiding is the target range: the one wall of 2_182's world (its compartment's collision)
blocks the sight ray too, but a soldier hidden behind it starts with the same search, whose
heading is drawn at random, so its way from there is not the test's to choose."""

import math
import pathlib
import re
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from conftest import DEFAULT_TIMEOUT, Agfx  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402
from offline_mission import ARGS, DEATH, SHUTDOWN  # noqa: E402

NAME = ds.PURSUIT_HIDDEN_SPAWNER
FIRST = f"CPursuePlayerTactic - soldier '{NAME}' first searches\n"
_POINT = r"\(([-\d.]+), ([-\d.]+), ([-\d.]+)\)"
STEP = re.compile(rf"CPursuePlayerTactic - soldier '{NAME}' (searches|chases|holds, seen|holds|"
                  rf"gives up) at {_POINT}(?: to {_POINT})?(?:, its target at {_POINT} "
                  rf"(seen|unseen), health ([-\d.e+]+)|, no target)\n")
# The chase stops this far short of its target; the search ends this far from it.
CHASE_DISTANCE = 10.0
SEARCH_DISTANCE = 20.0


def steps(out):
    """Each decision said: (kind, at, goal or None, target or None, seen, health, where)."""
    found = []
    for m in STEP.finditer(out):
        g = m.groups()
        point = lambda i: tuple(float(v) for v in g[i:i + 3]) if g[i] is not None else None
        found.append((g[0], point(1), point(4), point(7), g[10] == "seen",
                      float(g[11]) if g[11] is not None else None, m.start()))
    return found


def hurt(out):
    """Where the player is first seen hurt: his death, or a decision that says his health
    below that of the first decision; None while he is whole."""
    found = steps(out)
    death = DEATH.search(out)
    at = [death.start()] if death else []
    if found and found[0][5] is not None:
        at += [s[6] for s in found if s[5] is not None and s[5] < found[0][5]]
    return min(at) if at else None


def play(workdir, monkeypatch):
    """1_101 off-line until the player is seen hurt; the result."""
    ds.write(workdir, "pursuit_hidden_101")
    (workdir / "level.ini").write_text("[Params]\nlevel = 1_101\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    # The test build's report of the player's first update dead needs a count; this one never
    # comes.
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", str(10 ** 9))
    server = Agfx(workdir).start(*ARGS)
    result = None
    try:
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while hurt(server.stdout()) is None:
            assert time.monotonic() < deadline and server.process.poll() is None, server.stdout()
            time.sleep(0.05)
        result = server.stop()
    finally:
        if result is None:
            server.stop()
    return result


def flat(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def test_the_soldier_chases_the_player_it_cannot_see_and_then_hurts_him(tmp_path, monkeypatch):
    result = play(tmp_path, monkeypatch)
    assert result.returncode == 0, result
    out = result.stdout
    assert out.count(FIRST) == 1, out
    found = steps(out)
    assert found, out
    player = ds.PURSUIT_HIDDEN_PLAYER_AT
    reach = max(a["target_range"] for a in ds.LEVEL_ARCHETYPES["2_182"])

    # The search: from where the soldier was made, its target the player, out of its range.
    kind, at, goal, target, seen, whole, first_at = found[0]
    assert kind == "searches" and not seen, found[0]
    assert flat(at, ds.PURSUIT_HIDDEN_SPAWNER_AT) < 0.5 and flat(target, player) < 0.5, found[0]
    assert flat(at, target) > reach, found[0]
    assert abs(flat(goal, target) - SEARCH_DISTANCE) < 0.05, found[0]
    assert out.index(FIRST) <= first_at

    # The chase: from where the search walked the soldier, the player in sight, toward the
    # chase's distance short of him on the line between them.
    chases = [s for s in found if s[0] == "chases"]
    assert chases, found
    kind, at, goal, target, seen, _health, chase_at = chases[0]
    assert seen and flat(at, found[0][2]) < 1.5, (found[0], chases[0])
    assert abs(flat(goal, target) - CHASE_DISTANCE) < 0.5, chases[0]
    assert abs(flat(at, goal) + CHASE_DISTANCE - flat(at, target)) < 0.5, chases[0]

    # Whole until that chase, hurt after it: his death, or his health at a later decision.
    assert all(s[5] == whole for s in found if s[6] <= chase_at), found
    assert chase_at < hurt(out), out
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
