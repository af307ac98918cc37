"""The weapon and projectile types of a generated level reach the server: 2_182's stream
carries bullet, thrown, enemy-weapon and modifier records; the load makes the projectile and
weapon pools with the tables read, the teardown at a signal releases them, and the server ends
with exit code 0 and nothing on its error output (the sanitizer builds report there)."""

import pathlib
import struct
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set  # noqa: E402
from datagen.__main__ import write_files  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
LEVEL = "2_182"
LOADED = "TickLevelLoad - level '2_182' loaded"
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
TYPE_NAMES = ["ProjectileBulletType", "ThrownBulletType", "EnemyWeaponType", "WeaponModifierType"]


def summary_counts(path):
    """The stream's summary counts of the four types, read with struct."""
    data = path.read_bytes()
    count = struct.unpack_from("<I", data, 20)[0]
    items = dict(struct.unpack_from("<2I", data, 24 + 8 * i) for i in range(count))
    return tuple(items.get(zlib.crc32(name.encode()), 0) for name in TYPE_NAMES)


def test_the_level_loads_and_frees_its_weapon_and_projectile_types(agfx, monkeypatch):
    write_files(sample_data_set.description(), agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general,memory")
    stream = agfx.workdir / sample_data_set.level_folder(LEVEL) / sample_data_set.LEVEL_STREAM
    bullets, thrown, enemy, modifiers = sample_data_set.weapon_types_summary(LEVEL)
    assert summary_counts(stream) == (bullets, thrown, enemy, modifiers) == (1, 1, 2, 1)

    begin = (f"Projectiles_LevelBegin - {bullets} bullet types, {thrown} thrown types, "
             f"{enemy} enemy weapons, {modifiers} weapon modifiers; pools of 64 bullets and "
             f"64 weapons\n")
    projectiles_end = (f"Projectiles_LevelEnd - {bullets} bullet types and {thrown} thrown "
                       f"types released\n")
    weapons_end = (f"Weapons_LevelEnd - {enemy} enemy weapons and {modifiers} weapon modifiers "
                   f"released\n")

    server = agfx.start(*ARGS)
    server.wait_for_output(begin)
    server.wait_for_output(LOADED)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    assert out.count(begin) == 1, out
    # Read before the level reports itself loaded; released once each at the teardown.
    assert out.index(begin) < out.index(LOADED), out
    assert out.count(projectiles_end) == 1, out
    assert out.count(weapons_end) == 1, out
    assert out.index(LOADED) < out.index(projectiles_end), out
    # The script session's tally ("0 chunks refused") is no refusal.
    assert "refused" not in out.replace(" 0 chunks refused,", ""), out
    assert out.endswith(SHUTDOWN), out
    assert result.stderr == "", result
