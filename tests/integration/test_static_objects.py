"""The static object types of a generated level reach the server: 2_182's stream carries four
records, two of them thrown; each load of the level, off-line and hosted, says so once, the
level's object pools are made and freed with it, and a signal ends the server cleanly with
nothing on its error output (the sanitizer builds report there)."""

import pathlib
import struct
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set, statictypes  # noqa: E402
from datagen.__main__ import write_files  # noqa: E402
from test_session_after_session import start_rotation, wait_for_count  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
LEVEL = "2_182"
LOADED = "TickLevelLoad - level '2_182' loaded"
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"


def static_summary_line():
    """What the server prints for 2_182, counted from the generator's records."""
    records, thrown = statictypes.summary(sample_data_set.LEVEL_STATIC_TYPES[LEVEL])
    return f"StaticObjectType - level '{LEVEL}': {records} records, {thrown} thrown\n"


def static_type_count(path):
    """The stream's "StaticObjectType" summary count, read with struct."""
    data = path.read_bytes()
    count = struct.unpack_from("<I", data, 20)[0]
    items = dict(struct.unpack_from("<2I", data, 24 + 8 * i) for i in range(count))
    return items.get(zlib.crc32(b"StaticObjectType"), 0)


def test_an_offline_load_reports_its_static_types_once_and_ends_cleanly(agfx, monkeypatch):
    write_files(sample_data_set.description(), agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    stream = agfx.workdir / sample_data_set.level_folder(LEVEL) / sample_data_set.LEVEL_STREAM
    assert static_type_count(stream) == 4
    assert static_summary_line() == "StaticObjectType - level '2_182': 4 records, 2 thrown\n"

    server = agfx.start(*ARGS)
    server.wait_for_output(static_summary_line())
    server.wait_for_output(LOADED)
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.count(static_summary_line()) == 1, result
    # The types are counted before the level reports itself loaded.
    assert result.stdout.index(static_summary_line()) < result.stdout.index(LOADED), result
    assert "StaticObjectType - record" not in result.stdout, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_a_hosted_load_reports_its_static_types_once(tmp_path):
    server, _ = start_rotation(tmp_path, "182")
    try:
        wait_for_count(server, LOADED, 1)
        wait_for_count(server, static_summary_line(), 1)
    finally:
        result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.count(static_summary_line()) == 1, result
    assert result.stderr == "", result

