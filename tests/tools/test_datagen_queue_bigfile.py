"""The generator's bigfile writer, read back here with struct, and its queue codec against the
format's worked streams."""

import pathlib
import random
import struct
import sys

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import bigfile, queue  # noqa: E402


@pytest.mark.parametrize("kind", ["C0FB", "F"] + [str(d) for d in range(1, 10)])
@pytest.mark.parametrize("trailer", [False, True])
def test_bigfile_tables_read_back(kind, trailer):
    files = [{"name": "a.txt", "data": {"text": "hello"}}, {"name": "B\\c", "data": {"text": "xy"}}]
    description = {"kind": kind, "files": files}
    if trailer:
        description["trailer"] = {"letter": "Q", "version": 7, "value": 1}
    archive = bigfile.build(description)
    if kind == "C0FB":
        assert archive[:2] == b"\xC0\xFB"
        table_end = struct.unpack(">H", archive[2:4])[0] + 4
        count = struct.unpack(">H", archive[4:6])[0]
        at, ow, sw = 6, 3, 3
    else:
        assert archive[:4] == b"BIG" + kind.encode()
        count, table_end = struct.unpack(">II", archive[8:16])
        at, ow = 16, 4 if kind == "F" else int(kind)
        sw = min(ow, 4)
    assert count == 2
    end = table_end - (8 if trailer else 0)
    if trailer:
        assert archive[end:end + 4] == b"Q007"
    found = {}
    while at < end:
        offset = int.from_bytes(archive[at:at + ow], "big")
        size = int.from_bytes(archive[at + ow:at + ow + sw], "big")
        name_end = archive.index(b"\0", at + ow + sw)
        found[archive[at + ow + sw:name_end].decode()] = archive[offset:offset + size]
        at = name_end + 1
    assert found == {"a.txt": b"hello", "B\\c": b"xy"}


@pytest.mark.parametrize("stream, expected", [
    (b"\x10\xFB\x00\x00\x04\xE0\x01\x02\x03\x04\xFC", b"\x01\x02\x03\x04"),
    (b"\x10\xFB\x00\x00\x04\x01\x00\x09\xFC", b"\x09" * 4),
    (b"\x10\xFB\x00\x00\x03\xFF\x07\x08\x09", b"\x07\x08\x09"),
])
def test_queue_unpacks_worked_streams(stream, expected):
    assert queue.unpack(stream) == expected


def test_queue_far_copy_and_refusals():
    first = bytes(random.Random(3).randrange(256) for _ in range(131072))
    stream = bytearray(queue.header(131072 + 1028))
    for at in range(0, 131072, 112):
        run = first[at:at + 112]
        stream += bytes([0xE0 + len(run) // 4 - 1]) + run
    stream += b"\xDC\xFF\xFF\xFF\xFC"
    assert queue.unpack(bytes(stream)) == first + first[:1028]
    for broken in (b"\x10\xFA\x00\x00\x00\xFC", b"\x10\xFB\x00\x00\x01\xFC",
                   b"\x10\xFB\x00\x00\x04\x01\x01\x09\xFC", b"\x10\xFB\x00\x00\x04\xE0\x01"):
        with pytest.raises((ValueError, IndexError)):
            queue.unpack(broken)


@pytest.mark.parametrize("data", [b"", b"12345", bytes(5000), b"abc" * 3000,
                                  random.Random(5).randbytes(30000)])
def test_queue_packer_round_trips(data):
    assert queue.unpack(queue.pack(data)) == data
