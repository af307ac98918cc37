"""The level's soldier spawner on 2_182 (the data set's variant "soldier_182": 2_182's world and
a spawner of team 2 that starts active and asks for one armed soldier).

- Off-line (level.ini naming 2_182) the spawner's soldier stands at the spawner holding the
  enemy rifle at its left hand, under either backing of the memory pools; SIGTERM ends the
  program with exit code 0 and nothing on standard error.
- Under the fire of a projectile generator facing it (the variant "soldier_shot_182") the same
  soldier dies of the rifle's bullets off-line: the general channel says its health reached 0
  where it stands, the last damage a projectile hit.
- A hosted game of the same level has no soldier pool: the spawner makes nothing and says so
  once."""

import pathlib
import re
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import crc, sample_data_set as ds  # noqa: E402
from test_online_server import start_with_standin  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
MADE = re.compile(r"CSoldier - '([^']+)' made at \(([-\d.]+), ([-\d.]+), ([-\d.]+)\), "
                  r"weapon 0x([0-9A-F]{8}) at (\S+)\n")
DIED = re.compile(r"CSoldier - '([^']+)' health 0 at \(([-\d.]+), ([-\d.]+), ([-\d.]+)\), "
                  r"last damage of kind (\d+)\n")
BULLET_HIT = 2
REFUSED = "WARNING: CSoldier - none made for type 0x%08X\n"
RIFLE = 0x2001


def test_the_record_is_the_mesh_base_name():
    # The spawner names its soldier by the mesh's base name, which the record's id must be.
    base = ds.SOLDIER_MESH.rsplit("\\", 1)[-1].rsplit(".", 1)[0]
    assert crc.crc32(base) == ds.SOLDIER_RECORD


@pytest.mark.parametrize("backing", ["runtime", "pools"])
def test_the_spawner_soldier_stands_armed_off_line(agfx, monkeypatch, backing):
    ds.write(agfx.workdir, "soldier_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_POOL_BACKING", backing)
    server = agfx.start(*ARGS)
    server.wait_for_output("CSoldier - ")
    server.wait_for_output(" at lt_hand\n")
    result = server.stop()
    assert result.returncode == 0, result
    made = MADE.findall(result.stdout)
    assert len(made) == 1, result.stdout
    name, x, y, z, weapon, hand = made[0]
    assert name != "" and "?" not in name, made
    assert (float(x), float(y), float(z)) == ds.SOLDIER_SPAWNER_AT, made
    assert int(weapon, 16) == RIFLE and hand == "lt_hand", made
    assert "WARNING: CSoldier" not in result.stdout, result.stdout
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_the_spawner_soldier_dies_of_the_generators_bullets_off_line(agfx, monkeypatch):
    ds.write(agfx.workdir, "soldier_shot_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    server.wait_for_output(" health 0 at ")
    result = server.stop()
    assert result.returncode == 0, result
    made, died = MADE.findall(result.stdout), DIED.findall(result.stdout)
    assert len(made) == 1 and len(died) == 1, result.stdout
    name, x, y, z, kind = died[0]
    assert name == made[0][0], (made, died)
    # It may have stepped about, but not far from its spawner, and it fell to a bullet.
    sx, sy, sz = ds.SOLDIER_SPAWNER_AT
    assert abs(float(x) - sx) < 3 and abs(float(y) - sy) < 3 and abs(float(z) - sz) < 1, died
    assert int(kind) == BULLET_HIT, died
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_a_hosted_game_of_the_level_makes_no_soldier(tmp_path):
    server, _control = start_with_standin(tmp_path, ["-mapList:182"], variant="soldier_182")
    try:
        server.wait_for_output("TickLevelLoad - level '2_182' loaded")
        server.wait_for_output(REFUSED % ds.SOLDIER_RECORD)
    finally:
        result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.count(REFUSED % ds.SOLDIER_RECORD) == 1, result.stdout
    assert MADE.search(result.stdout) is None, result.stdout
    assert result.stderr == "", result
