"""The generator's queue loader files: the test encoder of chosen codes against the codec, and the
load list and data-file writers read back piece by piece."""

import pathlib
import random
import struct
import sys

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import loadlist, queue, queue_codes  # noqa: E402


@pytest.mark.parametrize("name, stream, expected", queue_codes.bounds_streams(),
                         ids=[c[0] for c in queue_codes.bounds_streams()])
def test_chosen_codes_unpack_as_worked_out(name, stream, expected):
    assert queue.unpack(stream) == expected


def test_chosen_codes_carry_their_bounds():
    # The farthest 4-byte code is the worked stream of the format: 0xDC 0xFF 0xFF 0xFF.
    s, _ = queue_codes.filler(131072)
    s.long(0, 1028, 131072)
    assert s.codes[-4:] == b"\xDC\xFF\xFF\xFF"
    assert queue_codes.Stream().literals(b"abcd").short(0, 3, 1).codes[-2:] == b"\x00\x00"
    assert queue_codes.Stream().literals(b"abcd").short(1, 3, 1, b"q").codes[-3:] == b"\x01\x00q"


@pytest.mark.parametrize("make", [
    lambda s: s.literals(b"abc"),
    lambda s: s.literals(bytes(116)),
    lambda s: s.short(0, 11, 1),
    lambda s: s.short(0, 3, 1025),
    lambda s: s.medium(0, 3, 1),
    lambda s: s.medium(0, 68, 1),
    lambda s: s.medium(0, 4, 16385),
    lambda s: s.long(0, 4, 1),
    lambda s: s.long(0, 1029, 1),
    lambda s: s.long(0, 5, 131073),
    lambda s: s.short(4, 3, 1),
    lambda s: s.end(b"abcd"),
])
def test_codes_outside_their_bounds_are_refused(make):
    with pytest.raises(ValueError):
        make(queue_codes.Stream().literals(bytes(range(112))))


@pytest.mark.parametrize("name, stream", queue_codes.broken_streams(),
                         ids=[c[0] for c in queue_codes.broken_streams()])
def test_broken_streams_are_refused(name, stream):
    with pytest.raises((ValueError, IndexError)):
        queue.unpack(stream)


def sample_files():
    rng = random.Random(11)
    return {
        "data\\text.txt": b"the quick brown fox jumps over the lazy dog\n" * 1000,
        "data/noise.bin": rng.randbytes(40000),
        "tail.bin": rng.randbytes(16384 + 5),
        "empty.bin": b"",
    }


def test_data_file_pieces_follow_the_maps_and_the_packing_rule():
    contents = sample_files()
    files = [("data\\text.txt", str(len(contents["data\\text.txt"])), "1", "44000", ""),
             ("data/noise.bin", "40000", "0", "0", "5"),        # blocks 0 and 2
             ("tail.bin", str(16384 + 5), "1", "16389", "3"),
             ("empty.bin", "0", "1", "0", ""),
             ("missing.bin", "-1", "0", "0", "")]
    data = loadlist.build_data_file(files, contents)
    read, pieces = loadlist.read_data_file(data)
    assert read == files
    got = {(n, b): (flag, block) for n, b, flag, block in pieces}
    assert sorted(got) == [("data/noise.bin", 0), ("data/noise.bin", 2), ("data\\text.txt", 0),
                           ("data\\text.txt", 1), ("data\\text.txt", 2), ("tail.bin", 0), ("tail.bin", 1)]
    for (name, b), (flag, block) in got.items():
        assert block == contents[name][b * 16384:(b + 1) * 16384]
    assert got[("data\\text.txt", 0)][0] == 1
    assert got[("data/noise.bin", 0)][0] == 0
    # The 5-byte last block: stored, 5 bytes unpacked, 8 stored.
    at = data.index(struct.pack("<IIII", 0, 5, 8, 0))
    assert data[at + 16:at + 21] == contents["tail.bin"][16384:]


def test_a_full_block_is_packed_only_below_nine_tenths():
    rng = random.Random(3)
    # Half noise, half zeros packs well; a block of noise does not.
    assert struct.unpack_from("<III", loadlist.piece(rng.randbytes(8192) + bytes(8192)))[0] == 1
    flag, unpacked, stored = struct.unpack_from("<III", loadlist.piece(rng.randbytes(16384)))
    assert (flag, unpacked, stored) == (0, 16384, 16384)


@pytest.mark.parametrize("change", [
    lambda d: b"LQF\0" + d[4:],
    lambda d: d[:8] + struct.pack("<I", 4) + d[12:],        # not five per file
    lambda d: d[:8] + struct.pack("<I", 10) + d[12:],       # more strings than there are
    lambda d: d[:12] + struct.pack("<I", 40000) + d[16:],   # packed block past the list's room
])
def test_broken_lists_are_refused(change):
    good = loadlist.build_list([("a.bin", "10", "1", "10", "1")])
    assert loadlist.read_list(good)[0] == [("a.bin", "10", "1", "10", "1")]
    with pytest.raises((ValueError, IndexError, struct.error)):
        loadlist.read_list(change(good))


def test_recorded_list_text_parses():
    text = ('\nstatic const char* loadList[] = {\n'
            '    "data/a.bin", "30000", "1", "30000", "3", // LBA: 0\n'
            '    "odd \\"name\\"", "-1", "0", "0", "", // LBA: 0\n'
            '};\n')
    assert loadlist.parse_list_text(text) == [("data/a.bin", "30000", "1", "30000", "3"),
                                              ('odd "name"', "-1", "0", "0", "")]
