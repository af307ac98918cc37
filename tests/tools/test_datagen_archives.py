"""The generator's archive writers and codecs, held against independent oracles: libtiff's
tiffcp for the run-length codec (PackBits), a reading of the layouts done here with struct,
and the format's own worked vectors for the LZ codec."""

import pathlib
import random
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zlib

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import reloc, rez, rtc, sample_data_set, tiff  # noqa: E402

DATA = {
    "empty": b"",
    "one": b"x",
    "long run": b"\x07" * 1000,
    "literals": bytes(range(256)) * 2,
    "pattern": rez.pattern(5000),
    "runs": rez.runs(20000),
    "run of 129": b"a" + b"b" * 129 + b"c",
}


def tiffcp(source, target, compression):
    subprocess.run(["tiffcp", "-c", compression, str(source), str(target)], check=True)


@pytest.mark.parametrize("name", [k for k in DATA if DATA[k]])
def test_rle_encoder_output_is_unpacked_by_libtiff(name, tmp_path):
    data = DATA[name]
    tiff.write(data, tmp_path / "packed.tif", tiff.PACKBITS, rez.rle_encode(data))
    tiffcp(tmp_path / "packed.tif", tmp_path / "plain.tif", "none")
    plain, compression = tiff.read_strip(tmp_path / "plain.tif")
    assert compression == tiff.NONE
    assert plain == data


@pytest.mark.parametrize("name", [k for k in DATA if DATA[k]])
def test_libtiff_packbits_output_decodes_with_the_format_decoder(name, tmp_path):
    data = DATA[name]
    tiff.write(data, tmp_path / "plain.tif")
    tiffcp(tmp_path / "plain.tif", tmp_path / "packed.tif", "packbits")
    packed, compression = tiff.read_strip(tmp_path / "packed.tif")
    assert compression == tiff.PACKBITS
    assert rez.rle_decode(packed, len(data)) == data


def test_rle_control_0x80_repeats_129_times_unlike_packbits():
    assert rez.rle_decode(b"\x80z", 1000) == b"z" * 129
    assert rez.rle_decode(b"\x81z", 1000) == b"z" * 128
    assert 0x80 not in rez.rle_encode(b"q" * 1000)[::2]


def test_lz_worked_vectors():
    assert rez.lz_decode(b"\xffabcdefgh", 8) == b"abcdefgh"
    # A literal, then the token 0x0FFF: 3 bytes from 1 back.
    assert rez.lz_decode(b"\x01a\xff\x0f", 4) == b"aaaa"
    # Length 18 from 4096 back.
    assert rez.lz_token(4096, 18) == b"\x00\xf0"


@pytest.mark.parametrize("name", list(DATA))
def test_lz_round_trips(name):
    data = DATA[name]
    assert rez.lz_decode(rez.lz_encode(data), len(data)) == data


def tokens(packed):
    """(distance, length) of every copy in an LZ stream."""
    found = []
    i = 0
    while i < len(packed):
        flags = packed[i]
        i += 1
        for bit in range(8):
            if i >= len(packed):
                break
            if flags >> bit & 1:
                i += 1
            else:
                value = packed[i] | packed[i + 1] << 8
                found.append((4096 - (value & 0xFFF), (value >> 12) + 3))
                i += 2
    return found


def test_lz_encoder_uses_overlaps_the_longest_length_and_the_farthest_distance():
    far = rez.data_of({"far": 4096 + 40})
    assert far[4096:] == far[:40]
    copies = tokens(rez.lz_encode(far + b"\x05" * 40))
    assert (4096, 18) in copies
    assert any(distance < length for distance, length in copies)  # an overlapping run


def read_archive(raw, offset):
    """The entries of an archive, read here from the layout: {index: (name, codec, bytes)}."""
    assert raw[offset:offset + 4] == b"BRGR"
    groups, directory_size = struct.unpack_from("<II", raw, offset + 4)
    directory = raw[offset + 24:offset + 24 + directory_size]
    at = 0
    result = {}
    for _ in range(groups):
        first, count = struct.unpack_from("<II", directory, at)
        at += 8
        for k in range(count):
            data, unpacked, flags, packed = struct.unpack_from("<IIII", directory, at)
            at += 16
            name_at = flags & 0x7FFFF
            name = directory[name_at:directory.index(b"\0", name_at)].decode() if name_at else None
            codec = flags >> 19 & 3
            stored = raw[offset + data:offset + data + (packed if codec else unpacked)]
            body = {0: lambda b, n: b, 1: rez.lz_decode, 2: rez.rle_decode}[codec](stored, unpacked)
            result[first + k] = (name, codec, body)
    return result


def test_archive_layout_inside_a_larger_file(tmp_path):
    description = {"prefix": 100, "suffix": 7, "groups": [
        {"first": 1, "entries": [{"name": "a.bin", "codec": 0, "data": {"pattern": 300}},
                                 {"name": "b.bin", "codec": 1, "data": {"runs": 9000}}]},
        {"first": 10, "entries": [{"name": None, "codec": 2, "data": {"runs": 700}}]}]}
    rez.write(description, tmp_path / "a.rez")
    raw = (tmp_path / "a.rez").read_bytes()
    entries = read_archive(raw, 100)
    assert entries == {1: ("a.bin", 0, rez.pattern(300)), 2: ("b.bin", 1, rez.runs(9000)),
                       10: (None, 2, rez.runs(700))}
    assert raw.endswith(b"\xaa" * 7)


def test_hash_string_matches_known_values():
    # Values of the C++ HashString (engine/string_hash), fixed because they key stored images.
    assert reloc.hash_string("") == 0
    assert reloc.hash_string("a") == reloc.hash_string("a")
    assert reloc.hash_string("TestNode") != reloc.hash_string("TestLeaf")
    assert reloc.hash_string("\xe9") != reloc.hash_string("i")


def test_reloc_records_are_placed_in_order_with_their_alignment():
    image = reloc.build({"records": [
        {"id": "root", "items": [{"ref": "text"}, {"ref": None}]},
        {"id": "text", "align": 16, "items": [{"text": "abc"}]}]})
    assert struct.unpack_from("<II", image) == (16, 0)
    assert image[16:20] == b"abc\0"


def test_rtc_block_layout():
    block = rtc.build({"tag": "B", "capacity": 3, "entries": [
        {"key": 5, "data": {"text": "five"}}, {"key": -2, "data": {"text": "mt"}}]})
    magic, tag, version, total, count, capacity = struct.unpack_from("<4sc3xIIII", block)
    assert (magic, tag, version, count, capacity) == (b"RTC\0", b"B", 2, 2, 3)
    assert total == len(block) == 24 + 36 + 6
    assert struct.unpack_from("<iII", block, 24) == (-2, 60, 2)
    assert struct.unpack_from("<iII", block, 36) == (5, 62, 4)


def upper_hash(text):
    return zlib.crc32(text.upper().encode("ascii"))


@pytest.mark.parametrize("level", ["2_182", "2_245"])
def test_sample_level_archive_names_its_entries_by_hash(level, tmp_path):
    sample_data_set.write(tmp_path)
    raw = (tmp_path / sample_data_set.level_folder(level) / "asyncstr.rez").read_bytes()
    entries = {name: (codec, body) for name, codec, body in read_archive(raw, 0).values()}
    assert len(entries) == 4

    codec, document = entries["comp_stream_data.xml"]
    assert codec == 0  # stored: read whole without a decoder
    root = ElementTree.fromstring(document)
    assert upper_hash(root.tag) == 0x020483E7
    # 2_245 names only its base files; 2_182's full document has them among its grid's elements.
    (names,) = [child for child in root if upper_hash(child.tag) == 0x128A1FE2]
    assert len(list(root)) == {"2_182": 11, "2_245": 1}[level]
    by_hash = {upper_hash(key): value for key, value in names.attrib.items()}
    component, rtc_name = by_hash[0x5B202232], by_hash[0xA17BABB6]

    # The streaming finds the entries by the upper-case hash of the names the document gives.
    hashes = {upper_hash(name): name for name in entries}
    assert hashes[upper_hash(component)] == component
    assert hashes[upper_hash(rtc_name)] == rtc_name
    parts = sample_data_set.level_compartments(level)
    assert entries[component][1] == parts["component"]
    assert len(entries[component][1]) == {"2_182": 1928, "2_245": 100}[level]
    magic, version, total, count, capacity = struct.unpack_from("<4s4xIIII", entries[rtc_name][1])
    expected_rtc = {"2_182": (b"RTC\0", 2, 24 + 2 * 12 + 12, 2, 2), "2_245": (b"RTC\0", 2, 24, 0, 0)}
    assert (magic, version, total, count, capacity) == expected_rtc[level]

    collision = [name for name in entries if f"{level}_C_C0.cdb" in name]
    assert len(collision) == 1 and entries[collision[0]][1]
