"""The player weapon and arms types of a generated level reach the server: 2_182's stream
carries three weapon records (ids 30, 10, 20) and one arms record; the load reads them before
the level reports itself loaded, the teardown at a signal releases them once, and the server
ends with exit code 0 and nothing on its error output (the sanitizer builds report there)."""

import pathlib
import struct
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set  # noqa: E402
from datagen.__main__ import write_files  # noqa: E402

PLAYER_TYPES_ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
PLAYER_TYPES_LEVEL = "2_182"
PLAYER_TYPES_LOADED = "TickLevelLoad - level '2_182' loaded"
PLAYER_TYPES_SHUTDOWN = "SYSTEM:\tServer is shutting down\n"


def player_type_entries(path):
    """The names of the stream's entries of each player type, read with struct."""
    data = path.read_bytes()
    count = struct.unpack_from("<I", data, 20)[0]
    offset = 24 + 8 * count
    names = {zlib.crc32(b"PlayerWeaponType"): [], zlib.crc32(b"PlayerArmsType"): []}
    while offset < len(data):
        name, type_key, size = struct.unpack_from("<3I", data, offset)
        if type_key in names:
            names[type_key].append(name)
        offset += size
    return names[zlib.crc32(b"PlayerWeaponType")], names[zlib.crc32(b"PlayerArmsType")]


def test_the_level_loads_and_frees_its_player_weapon_and_arms_types(agfx, monkeypatch):
    write_files(sample_data_set.description(), agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {PLAYER_TYPES_LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general,memory")
    stream = (agfx.workdir / sample_data_set.level_folder(PLAYER_TYPES_LEVEL)
              / sample_data_set.LEVEL_STREAM)
    weapons, arms = sample_data_set.player_weapon_types_summary(PLAYER_TYPES_LEVEL)
    assert (weapons, arms) == (3, 1)
    assert player_type_entries(stream) == ([30, 10, 20], [40])

    begin = (f"Projectiles_LevelBegin - {weapons} player weapon types and {arms} player arms "
             f"types\n")
    end = (f"Weapons_LevelEnd - {weapons} player weapon types and {arms} player arms types "
           f"released\n")
    server = agfx.start(*PLAYER_TYPES_ARGS)
    server.wait_for_output(begin)
    server.wait_for_output(PLAYER_TYPES_LOADED)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    assert out.count(begin) == 1, out
    assert out.index(begin) < out.index(PLAYER_TYPES_LOADED), out
    assert out.count(end) == 1, out
    assert out.index(PLAYER_TYPES_LOADED) < out.index(end), out
    # The script session's tally ("0 chunks refused") is no refusal.
    assert "refused" not in out.replace(" 0 chunks refused,", ""), out
    assert out.endswith(PLAYER_TYPES_SHUTDOWN), out
    assert result.stderr == "", result
