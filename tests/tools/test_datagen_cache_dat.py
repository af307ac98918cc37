"""The generator's "cache.dat" writer: its checksums against crcmod, its layout read back with
struct, and its reader's refusals."""

import pathlib
import random
import struct
import sys

import crcmod.predefined
import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import cache_dat  # noqa: E402

_BZIP2 = crcmod.predefined.mkCrcFun("crc-32-bzip2")
_ARC = crcmod.predefined.mkCrcFun("crc-16")
# The interrupted copy's CRC-16: CRC-16/ARC with the register starting at 0xFBEA.
_ARC_FROM_FBEA = crcmod.mkCrcFun(0x18005, initCrc=0xFBEA, rev=True, xorOut=0)


@pytest.mark.parametrize("data", [
    b"", b"a", b"123456789", bytes(range(256)), b"\xff" * 1000,
    bytes(random.Random(5).randrange(256) for _ in range(4099)),
])
def test_crc32_msb_is_bzip2_of_the_data_before_four_zero_bytes(data):
    # The table form without augmentation, fed the data and four zero bytes, is CRC-32/BZIP2.
    assert cache_dat.crc32_msb(data + b"\0\0\0\0") == _BZIP2(data)


def test_crc32_msb_worked_values():
    assert cache_dat.crc32_msb(b"123456789") == 0x74527081
    assert cache_dat.crc32_msb(b"123") == 0
    assert cache_dat.crc32_msb(b"\x12\x34\x56\x78") == 0x12345678


@pytest.mark.parametrize("data", [b"", b"123456789", bytes(range(200)) * 3])
def test_crc16_is_arc_and_continues(data):
    assert cache_dat.crc16_arc(data, 0) == _ARC(data)
    assert cache_dat.crc16_arc(data) == _ARC_FROM_FBEA(data)
    half = len(data) // 2
    assert cache_dat.crc16_arc(data[half:], cache_dat.crc16_arc(data[:half])) == \
        cache_dat.crc16_arc(data)


def test_layout_reads_back():
    image = cache_dat.build({
        "records": [{"name": "Data/b.dat", "complete": False}, {"name": "a\\x.dat"},
                    {"name": "data\\A.dat"}],
        "total": 0x123456789, "interrupted": {"name": "q.dat", "bytes": "010203"}})
    header_size, version, crc, count, total, length = struct.unpack_from("<IIIIQI", image)
    assert (header_size, version, count, total, length) == (296, 1, 3, 0x123456789, 3)
    assert len(image) == 296 + 3 * 261
    assert crc == cache_dat.crc32_msb(image[296:])
    assert image[28:33] == b"q.dat" and image[33:288] == b"\0" * 255
    assert struct.unpack_from("<H", image, 288)[0] == _ARC_FROM_FBEA(b"\x01\x02\x03")
    names = [image[at:at + 260].rstrip(b"\0") for at in range(296, len(image), 261)]
    # Case-blind, '/' read as '\': "a\x" < "data\A" < "Data/b".
    assert names == [b"a\\x.dat", b"data\\A.dat", b"Data/b.dat"]
    assert [image[at + 260] for at in range(296, len(image), 261)] == [1, 1, 0]
    parsed = cache_dat.parse(image)
    assert parsed["interrupted"] == {"name": "q.dat", "length": 3,
                                     "crc16": _ARC_FROM_FBEA(b"\x01\x02\x03")}
    assert parsed["total"] == 0x123456789


def test_separator_and_case_order():
    # Letters fold to lower case: '\' (0x5C) and '_' (0x5F) sort below every letter.
    keys = sorted(["ab", "A/b", "a_", "AA"], key=cache_dat.sort_key)
    assert keys == ["A/b", "a_", "AA", "ab"]


@pytest.mark.parametrize("change", [
    {"version": 2}, {"header_size": 300}, {"crc": 1}, {"count": 3}, {"sort": False},
])
def test_reader_refuses(change):
    description = {"records": [{"name": "b"}, {"name": "a"}]}
    description.update(change)
    with pytest.raises(ValueError):
        cache_dat.parse(cache_dat.build(description))
