"""The levels' navigation blocks in the real server, off-line: 2_182 and 2_245 load the blocks
the generator gave them (tools/datagen/navblock.py) before their rigs are prepared, and 2_182's
static rigs are the ones linked into its regions. A third level whose block is damaged is
refused whole with one ERROR line; the server goes back to its lobby and starts its map
rotation again; a signal ends it cleanly."""

import pathlib
import struct
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import navblock, sample_data_set  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
LEVEL_COUNT = 1 + len(sample_data_set.MULTIPLAYER_LEVELS) + len(sample_data_set.CAMPAIGN_LEVELS)


def region_count(level):
    """The region count of the level's block, read from its section words."""
    return struct.unpack_from("<i", sample_data_set.NAV_BLOCKS[level], navblock.SECTION + 4)[0]


def start(agfx, monkeypatch, level):
    sample_data_set.write(agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {level}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    return agfx.start(*ARGS)


@pytest.mark.parametrize("level, static_rigs", [("2_182", 3), ("2_245", 0)])
def test_a_level_loads_its_regions_before_its_rigs_link_into_them(agfx, monkeypatch, level,
                                                                  static_rigs):
    red, green, blue = sample_data_set.LOADABLE_LEVELS[level]
    loaded = f"TickLevelLoad - level '{level}' loaded, clear colour {red} {green} {blue}\n"
    server = start(agfx, monkeypatch, level)
    server.wait_for_output(loaded)
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
    out = result.stdout
    regions = f"NavRegions_Load - level '{level}': {region_count(level)} regions\n"
    assert out.count(regions) == 1, out
    rigs = out.index(f"PrepareRigs - level '{level}'")
    assert out.index(regions) < rigs < out.index(loaded), out
    assert out[rigs:].split("\n", 1)[0].endswith(f" {static_rigs} static rigs in the regions"), out
    assert out.endswith(SHUTDOWN), out


def test_a_damaged_block_of_a_third_level_is_refused_and_the_rotation_goes_on(agfx, monkeypatch):
    level = "2_124"
    assert level not in ("2_182", "2_245") and level in sample_data_set.NAV_BLOCKS
    # A portal naming a region past the count: the whole block is refused.
    monkeypatch.setitem(sample_data_set.NAV_BLOCKS, level, navblock.damaged_forms()["neighbour"])
    error = (f"ERROR:\tLevel '{level}' could not be loaded (its property database is damaged); "
             "the server returns to its lobby\n")
    server = start(agfx, monkeypatch, level)
    server.wait_for_output(error)
    server.wait_for_output(f"LevelList::MakeCurrent - 1_99, {LEVEL_COUNT} levels known\n")
    server.wait_for_output("SYSTEM:\tStarting with map '182'\n")
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == error, result
    assert "NavRegions_Load" not in result.stdout, result
    assert f"TickLevelLoad - level '{level}'" not in result.stdout, result
    assert result.stdout.endswith(SHUTDOWN), result
