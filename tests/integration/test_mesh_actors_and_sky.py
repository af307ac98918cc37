"""2_182's mesh-actor types and sky words reach the server: the stream carries three
"MeshActorType" records with their models and the level data two sky models, their place and
two rates; the level loads them (the objects stage sorts and binds the records, the "Skybox"
stage makes the sky box as the scene's camera and says so on "general" with the sky words it
took) without a refusal, and the teardown at a signal releases them before the level's
resources: exit code 0 and nothing on the error output (the sanitizer builds report there)."""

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
SKY_MADE = ("Skybox_AttachWith - sky box made: layers 2, at 0.00 0.00 50.00, "
            "rates 0.500 0.250\n")
SKY_KEYS = [0x2DC786C8, 0x4484B2E7, 0xA4FABCF0, 0xD3FD8C66, 0x4AF4DDDC, 0x4A806B7D, 0xB0BB5F29]


def mesh_actor_summary(path):
    data = path.read_bytes()
    count = struct.unpack_from("<I", data, 20)[0]
    items = dict(struct.unpack_from("<2I", data, 24 + 8 * i) for i in range(count))
    return items.get(zlib.crc32(b"MeshActorType"), 0)


def level_data_keys(path):
    """The field keys of the level's "LevelSpecificDataType" entry, read with struct."""
    data = path.read_bytes()
    count = struct.unpack_from("<I", data, 20)[0]
    at = 24 + 8 * count
    wanted = zlib.crc32(b"LevelSpecificDataType")
    while at + 20 <= len(data):
        _, type_key, size, _, fields = struct.unpack_from("<5I", data, at)
        if type_key == wanted:
            keys, field_at = [], at + 20
            for _ in range(fields):
                key, field_type, field_size = struct.unpack_from("<3I", data, field_at)
                keys.append(key)
                field_at += 12 + field_size
            return keys
        at += size
    return []


def test_the_level_loads_its_mesh_actors_and_makes_its_sky(agfx, monkeypatch):
    write_files(sample_data_set.description(), agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    stream = agfx.workdir / sample_data_set.level_folder(LEVEL) / sample_data_set.LEVEL_STREAM
    assert mesh_actor_summary(stream) == 3
    assert set(SKY_KEYS) <= set(level_data_keys(stream))

    server = agfx.start(*ARGS)
    server.wait_for_output(LOADED)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    # Nothing refused: no record past the room, no attach points past a model, no sky box
    # refused by its pool.
    assert "MeshActorType - " not in out, out
    assert "Skybox - " not in out, out
    # Made once, for this level, before it reported itself loaded.
    assert out.count(SKY_MADE) == 1, out
    assert out.index(SKY_MADE) < out.index(LOADED), out
    assert out.endswith(SHUTDOWN), out
    assert result.stderr == "", result
