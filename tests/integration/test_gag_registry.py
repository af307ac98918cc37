"""The level's scripted gags and nav points, off-line: 2_182's property database holds the gag
"Intro" (a message, a wait, the return and an action of a class without a maker, placed out of
index order) and two nav points, which this test's own copy of the data gives one number. The
world build collects them, says once that the second nav point replaced the first, and reports
the tables once; SIGTERM ends the session in its normal order with exit code 0. The sample data
as the operator runs it says nothing of nav points."""

import copy
import pathlib
import signal
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
GAG_LEVEL = "2_182"
NAV_DUPLICATE = "Tried to insert two NavPoints both with ID=4\n"
GAG_SUMMARY = f"GagRegistry - level '{GAG_LEVEL}': 1 gags, 4 actions (1 null), 2 nav points\n"


def with_shared_nav_number():
    """2_182's placed objects with its second nav point numbered as its first."""
    objects = copy.deepcopy(sample_data_set.LEVEL_OBJECTS[GAG_LEVEL])
    navs = [o for o in objects["instances"] if o["class"] == "NavPoint"]
    assert len(navs) == 2 and navs[0]["values"]["ID"] != navs[1]["values"]["ID"], navs
    navs[1]["values"]["ID"] = navs[0]["values"]["ID"]
    assert navs[0]["values"]["ID"] == 4, "the line below names the number"
    return objects


def test_the_level_collects_its_gag_and_nav_points_and_a_signal_ends_it_cleanly(
        agfx, monkeypatch):
    monkeypatch.setitem(sample_data_set.LEVEL_OBJECTS, GAG_LEVEL, with_shared_nav_number())
    sample_data_set.write(agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {GAG_LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    red, green, blue = sample_data_set.LOADABLE_LEVELS[GAG_LEVEL]
    loaded = f"TickLevelLoad - level '{GAG_LEVEL}' loaded, clear colour {red} {green} {blue}\n"
    server = agfx.start(*ARGS)
    server.wait_for_output(loaded)

    result = server.stop(signal.SIGTERM)
    assert result.returncode == 0, result
    assert result.stderr == "", result
    out = result.stdout
    assert out.count(NAV_DUPLICATE) == 1, out
    assert out.count(GAG_SUMMARY) == 1, out
    # The duplicate is met while the world is built; the summary follows the build's count.
    built = out.index(f"World_BuildObjects - level '{GAG_LEVEL}'")
    assert out.index(NAV_DUPLICATE) < built < out.index(GAG_SUMMARY) < out.index(loaded), out
    assert "Gag Action" not in out, out
    assert out.endswith(SHUTDOWN), out
