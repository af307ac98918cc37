"""The collision definitions of a generated level reach the server: 2_182's stream carries
compounds of every primitive kind and a shape resource; the server loads the level with them,
runs its frames and shuts down in order with nothing on its error output (the sanitizer builds
report there). A level whose collision counts are past what the server keeps loads all the same
and says what it refused."""

import copy
import pathlib
import struct
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set  # noqa: E402
from datagen.__main__ import write_files  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
LEVEL = "2_182"
LOADED = "TickLevelLoad - level '2_182' loaded, clear colour 40 60 90\n"
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"


def key(text):
    return zlib.crc32(text.encode())


def type_summary(path):
    """The stream's type-summary items {type key: entry count}, read with struct."""
    data = path.read_bytes()
    count = struct.unpack_from("<I", data, 20)[0]
    return dict(struct.unpack_from("<2I", data, 24 + 8 * i) for i in range(count))


def start(agfx, monkeypatch, description):
    write_files(description, agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    return agfx.start(*ARGS)


def stream_path(agfx):
    return agfx.workdir / sample_data_set.level_folder(LEVEL) / sample_data_set.LEVEL_STREAM


def test_the_level_loads_with_its_collision_definitions_and_shuts_down_cleanly(
        agfx, monkeypatch):
    server = start(agfx, monkeypatch, sample_data_set.description())
    summary = type_summary(stream_path(agfx))
    assert summary[key("CustomCollisionType")] == 2
    for name in ("BoxCollisionType", "SphereCollisionType", "CapsuleCollisionType",
                 "ConvexHullCollisionType"):
        assert summary[key(name)] >= 1, name
    server.wait_for_output(LOADED)

    result = server.stop()
    assert result.returncode == 0, result
    assert "CollisionTypes" not in result.stdout, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_collision_counts_past_the_limit_are_refused_and_the_level_loads(agfx, monkeypatch):
    description = copy.deepcopy(sample_data_set.description())
    stream = description[f"{sample_data_set.level_folder(LEVEL)}/{sample_data_set.LEVEL_STREAM}"]
    records = stream["stream"]["collision"]["records"]
    records.append({"type": "definition", "name": "tower", "boxes": 70000})
    records.append({"type": "hull", "name": "tower_top", "definition": "tower",
                    "vertex_count": 0xFFFFFFFF, "vertices": [[0, 0, 0]]})
    server = start(agfx, monkeypatch, description)
    server.wait_for_output(LOADED)

    result = server.stop()
    assert result.returncode == 0, result
    refusals = [line for line in result.stdout.splitlines() if line.startswith("CollisionTypes")]
    assert refusals == [
        "CollisionTypes: a count of 70000 is above the limit of 65536: refused",
        "CollisionTypes: a count of 4294967295 is above the limit of 65536: refused",
    ], result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result
