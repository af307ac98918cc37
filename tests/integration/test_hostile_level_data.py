"""A level stream whose type summary announces more records than the stream can carry: one
8-byte summary item of 2_182's "level_a.str" changed to 65,536 records of a type whose handler
reserves room for them at once. With the real memory pools the server refuses the stream
before any handler sees the count: the level is not loaded (one ERROR line, the reader's one
alert line), and the server goes back to its lobby as it does for any bad level."""

import struct
import sys
import time
import zlib

import pytest

from conftest import ROOT
from test_level_load import ARGS, LEVEL, SHUTDOWN, current

sys.path.insert(0, str(ROOT / "tools"))

from datagen import sample_data_set  # noqa: E402

HOSTILE_COUNT = 65536


def doctor_summary(stream, type_name, count):
    """The stream with the summary item of `type_name` announcing `count` entries."""
    data = bytearray(stream)
    items = struct.unpack_from("<I", data, 20)[0]
    key = zlib.crc32(type_name.encode())
    for i in range(items):
        at = 24 + 8 * i
        if struct.unpack_from("<I", data, at)[0] == key:
            struct.pack_into("<I", data, at + 4, count)
            return bytes(data)
    raise AssertionError(f"no summary item of {type_name}")


# 448 and 168 bytes a record: 29 MB and 11 MB, more than the pool global new draws on.
@pytest.mark.parametrize("type_name", ["PlayerWeaponType", "StaticObjectType"])
def test_a_summary_announcing_more_than_the_stream_carries_sends_the_server_back_to_its_lobby(
        agfx, monkeypatch, type_name):
    sample_data_set.write(agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {LEVEL}\n")
    path = agfx.workdir / sample_data_set.level_folder(LEVEL) / sample_data_set.LEVEL_STREAM
    stream = path.read_bytes()
    assert len(stream) < HOSTILE_COUNT * 20, "the stream could carry that many entries"
    path.write_bytes(doctor_summary(stream, type_name, HOSTILE_COUNT))
    monkeypatch.setenv("AGFX_POOL_BACKING", "pools")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    server.wait_for_output(current("1_99"))
    server.wait_for_output("SYSTEM:\tStarting with map '182'\n")
    time.sleep(1.0)
    assert server.process.poll() is None, "the lobby wait ended by itself"
    assert "TickLevelLoad" not in server.stdout()

    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == (f"ERROR:\tLevel '{LEVEL}' could not be loaded (its level stream is "
                             "damaged); the server returns to its lobby\n"), result
    refused = [line for line in result.stdout.splitlines() if line.startswith("RQ::")]
    key = zlib.crc32(type_name.encode())
    assert refused == [f"RQ::ResourceManager - resource stream refused: type {key:08x} "
                       f"announces {HOSTILE_COUNT} entries, more than the rest of the stream "
                       f"holds (at byte {24 + 8 * refused_item(stream, key)})"], result
    assert "OUT OF MEMORY" not in result.stdout + result.stderr, result
    assert result.stdout.endswith(SHUTDOWN), result


def refused_item(stream, key):
    """The index of the summary item of the type key."""
    items = struct.unpack_from("<I", stream, 20)[0]
    return next(i for i in range(items) if struct.unpack_from("<I", stream, 24 + 8 * i)[0] == key)
