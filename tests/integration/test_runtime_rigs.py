"""The runtime rigs of a generated level reach the server: 2_182 streams a rig bank and
skeleton, two definitions with their entry and exit points, the static rigs with neighbours
and an instance collection (tools/datagen/rigs.py); the level's "AI" step prepares them once
and says what it prepared, and a signal ends the server cleanly with nothing on its error
output (the sanitizer builds report there)."""

import pathlib
import struct
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import rigs, sample_data_set  # noqa: E402
from datagen.__main__ import write_files  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
LEVEL = "2_182"
LOADED = "TickLevelLoad - level '2_182' loaded"
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"


def prepare_line():
    """What the server prints for 2_182, counted by the generator's model."""
    c = rigs.counts()
    return (f"PrepareRigs - level '{LEVEL}': {c['definitions']} definitions, {c['points']} points "
            f"({c['bound']} bound), {c['collections']} collections, {c['static']} static rigs in the regions\n")


def rig_type_counts(path):
    """The stream's summary counts of the six rig types, read with struct."""
    data = path.read_bytes()
    count = struct.unpack_from("<I", data, 20)[0]
    items = dict(struct.unpack_from("<2I", data, 24 + 8 * i) for i in range(count))
    return [items.get(zlib.crc32(name.encode()), 0) for name in rigs.TYPES.values()]


def test_an_offline_load_prepares_its_rigs_once_and_ends_cleanly(agfx, monkeypatch):
    write_files(sample_data_set.description(), agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    stream = agfx.workdir / sample_data_set.level_folder(LEVEL) / sample_data_set.LEVEL_STREAM
    # definitions, entries, exits, collections, templates, instances
    assert rig_type_counts(stream) == [2, 4, 3, 2, 2, 3]
    assert prepare_line() == ("PrepareRigs - level '2_182': 2 definitions, 6 points (5 bound), 2 collections, "
                              "3 static rigs in the regions\n")

    server = agfx.start(*ARGS)
    server.wait_for_output(prepare_line())
    server.wait_for_output(LOADED)
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.count(prepare_line()) == 1, result
    assert "RegisterAnimationBank - 'Rigs': 5 entries, 0 transitions\n" in result.stdout, result
    # The rigs are prepared after the level's clips are relocated and before it is loaded.
    assert result.stdout.index("RelocateLevelAnimationTable") < result.stdout.index(prepare_line()), result
    assert result.stdout.index(prepare_line()) < result.stdout.index(LOADED), result
    assert "WARNING: RuntimeRig" not in result.stdout, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result
