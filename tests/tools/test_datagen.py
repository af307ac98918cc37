"""The data-set generator, held against independent oracles: zlib.crc32 for every hash,
xmllint for the XML it writes, and a reading of the stream layout done here with struct."""

import json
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

import datagen  # noqa: E402
from datagen import crc, stream, xmlgen  # noqa: E402
from datagen.vocabulary import SYMBOLS  # noqa: E402


def upper_crc(text):
    return zlib.crc32(text.upper().encode("ascii"))


@pytest.mark.parametrize("data", [b"", b"a", b"level", b"FileTypeXML", bytes(range(256)) * 3])
def test_crc32_matches_zlib(data):
    assert crc.crc32(data) == zlib.crc32(data)
    assert crc.crc32(data[3:], crc.crc32(data[:3])) == zlib.crc32(data)


def test_name_hash_folds_only_ascii_letters():
    assert crc.name_hash("level") == 0x6DBE0EA3
    assert crc.name_hash("Ab_1-z") == zlib.crc32(b"AB_1-Z")


PREIMAGE_TARGETS = [0, 0xFFFFFFFF, 0x469A87AA, 0xEA239A84, 0x7D0FEC57, 0x00000001, 0x80000000]
PREIMAGE_TARGETS += [random.Random(9).getrandbits(32) for _ in range(50)]


@pytest.mark.parametrize("target", PREIMAGE_TARGETS)
def test_preimage_has_the_hash_and_is_a_printable_upper_case_name(target):
    name = crc.preimage(target, prefix="shape_")
    assert upper_crc(name) == target
    assert zlib.crc32(name.encode("ascii")) == target, "case kept and upper-case forms agree"
    assert name.startswith("SHAPE_")
    assert all(c.isupper() or c == "_" for c in name)
    assert crc.preimage(target, prefix="shape_") == name, "deterministic"


def run_xmllint(path):
    return subprocess.run(["xmllint", "--noout", str(path)], capture_output=True, text=True)


def test_xml_names_and_values_have_the_hashes_asked_for(tmp_path):
    description = {"root": {
        "name": "@havok",
        "attributes": {"plain": "a \"quoted\" <value> & more"},
        "children": [
            {"name": "#1909beb3", "attributes": {"@x": 1.5, "@y": -2, "@z": "#d75d02b1"}},
            {"name": "level", "attributes": {"NAME": "2_182", "@value": "\\#literal"},
             "text": "ignored text"},
            {"name": 0x952EF509, "children": [{"name": "@level.type"}]},
        ]}}
    path = tmp_path / "shape.xml"
    xmlgen.write(description, path)
    lint = run_xmllint(path)
    assert lint.returncode == 0, lint.stderr

    root = ElementTree.parse(path).getroot()
    assert upper_crc(root.tag) == SYMBOLS["havok"]
    assert root.attrib["plain"] == "a \"quoted\" <value> & more"
    vertex, level, named = list(root)
    assert upper_crc(vertex.tag) == 0x1909BEB3
    values = {upper_crc(name): value for name, value in vertex.attrib.items()}
    assert values[SYMBOLS["x"]] == "1.5"
    assert values[SYMBOLS["y"]] == "-2"
    assert upper_crc(values[SYMBOLS["z"]]) == 0xD75D02B1
    assert level.tag == "level" and level.attrib["NAME"] == "2_182"
    assert level.attrib["VALUE"] == "#literal"
    assert level.text == "ignored text"
    assert upper_crc(named.tag) == 0x952EF509
    assert upper_crc(named[0].tag) == SYMBOLS["level.type"]


def test_raw_parts_make_documents_that_xmllint_refuses(tmp_path):
    path = tmp_path / "broken.xml"
    xmlgen.write({"root": {"name": "game", "children": [{"raw": "<level NAME='x'>"}]}}, path)
    assert run_xmllint(path).returncode != 0


def test_every_symbol_resolves_to_its_hash():
    for symbol, meaning in SYMBOLS.items():
        text = xmlgen.resolve("@" + symbol)
        expected = meaning if isinstance(meaning, int) else upper_crc(meaning)
        assert upper_crc(text) == expected, symbol


def read_stream(data):
    """The stream layout read independently of the generator."""
    words = struct.unpack_from("<6I", data, 0)
    offset = 24
    items = []
    for _ in range(words[5]):
        items.append(struct.unpack_from("<2I", data, offset))
        offset += 8
    entries = []
    while offset < len(data):
        start = offset
        name, type_key, size, _, count = struct.unpack_from("<5I", data, offset)
        offset += 20
        fields = []
        for _ in range(count):
            field_key, field_type, field_size = struct.unpack_from("<3I", data, offset)
            offset += 12
            fields.append((field_key, field_type, data[offset:offset + field_size], offset))
            offset += field_size
            if field_type == 9:
                assert data[offset:offset + (-offset % 4)] == b"\0" * (-offset % 4)
                offset += -offset % 4
        assert offset - start == size, "entry size covers header, fields and padding"
        entries.append((name, type_key, fields))
    return words, items, entries


def test_stream_layout_with_every_field_kind():
    description = {
        "header": {"words": [11, 12, 13, 14]},
        "entries": [
            {"name": "Bank", "type": "FileTypeAnimationGraph", "fields": [
                {"key": "Filename", "type": 1, "text": "anims/soldier.bnk"},
                {"key": "Block", "type": 9, "fill": {"size": 5, "seed": 3}},
                {"key": "Ints", "type": 4, "i32": [-1, 2]},
                {"key": "Floats", "type": 8, "f32": [0.5]},
                {"key": "#12345678", "type": 9, "hex": "aabbcc"},
            ]},
            {"name": 0xCAFEF00D, "type": "FileTypeXML", "fields": [
                {"key": "Xml", "type": 9, "xml": {"root": {"name": "game"}}},
            ]},
            {"name": "Second", "type": "FileTypeAnimationGraph", "fields": []},
        ],
    }
    data = stream.render(description)
    words, items, entries = read_stream(data)
    assert words == (11, 12, len(data), 13, 14, 2)
    assert items == [(zlib.crc32(b"FileTypeAnimationGraph"), 2), (zlib.crc32(b"FileTypeXML"), 1)]

    name, type_key, fields = entries[0]
    assert name == zlib.crc32(b"Bank")
    assert type_key == zlib.crc32(b"FileTypeAnimationGraph")
    assert [f[0] for f in fields] == [zlib.crc32(b"Filename"), zlib.crc32(b"Block"),
                                      zlib.crc32(b"Ints"), zlib.crc32(b"Floats"), 0x12345678]
    assert fields[0][2] == b"anims/soldier.bnk\0"
    assert fields[1][2] == bytes([3, 10, 17, 24, 31])
    assert fields[1][3] == fields[0][3] + 18 + 12, "no padding after a non-list field"
    assert fields[1][3] % 4 == 2
    assert fields[2][3] % 4 == 0, "a list field's padding aligns the next header"
    assert fields[2][2] == struct.pack("<2i", -1, 2)
    assert fields[3][2] == struct.pack("<f", 0.5)
    assert fields[4][2] == b"\xaa\xbb\xcc"
    assert entries[1][0] == 0xCAFEF00D
    assert entries[1][2][0][2].startswith(b"<?xml")
    assert entries[2][2] == []


def test_stream_overrides_and_truncation():
    description = {"header": {"total": 5, "item_count": 7},
                   "summary": [{"type": 0, "count": 3}],
                   "entries": [{"name": "A", "type": 0, "size": 8, "field_count": 2,
                                "fields": [{"key": "F", "type": 9, "size": 1000, "hex": "01"}]}],
                   "truncate": 60}
    data = stream.render(description)
    assert len(data) == 60
    assert struct.unpack_from("<6I", data, 0)[2:] == (5, 0, 0, 7)
    assert struct.unpack_from("<2I", data, 24) == (0, 3)
    assert struct.unpack_from("<5I", data, 32)[2:] == (8, 0, 2)
    assert struct.unpack_from("<2I", data, 52) == (zlib.crc32(b"F"), 9)


def test_command_line_writes_a_data_set(tmp_path):
    description = {
        "data/game.xml": {"xml": {"root": {"name": "game",
                                           "attributes": {"@game.level_count": 2}}}},
        "data/1/level_a.str": {"stream": {"entries": []}},
        "notes.txt": {"text": "hello"},
    }
    source = tmp_path / "set.json"
    source.write_text(json.dumps(description))
    out = tmp_path / "out"
    subprocess.run([sys.executable, "-m", "datagen", "files", str(source), str(out)],
                   cwd=TOOLS, check=True)
    assert run_xmllint(out / "data/game.xml").returncode == 0
    assert (out / "data/1/level_a.str").read_bytes() == struct.pack("<6I", 0, 0, 24, 0, 0, 0)
    assert (out / "notes.txt").read_text() == "hello"

    escaping = tmp_path / "escape.json"
    escaping.write_text(json.dumps({"../outside.txt": {"text": "x"}}))
    result = subprocess.run([sys.executable, "-m", "datagen", "files", str(escaping), str(out)],
                            cwd=TOOLS, capture_output=True)
    assert result.returncode != 0
    assert not (tmp_path / "outside.txt").exists()


def test_command_line_preimage_and_hash():
    found = subprocess.run([sys.executable, "-m", "datagen", "preimage", "0xea239a84"],
                           cwd=TOOLS, check=True, capture_output=True, text=True).stdout.strip()
    assert upper_crc(found) == 0xEA239A84
    shown = subprocess.run([sys.executable, "-m", "datagen", "hash", "level", "--upper"],
                           cwd=TOOLS, check=True, capture_output=True, text=True).stdout.strip()
    assert shown == "0x6dbe0ea3"
    assert datagen.name_hash("level") == 0x6DBE0EA3
