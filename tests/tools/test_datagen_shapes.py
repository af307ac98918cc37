"""The shape records of tools/datagen/shapes.py read back field by field with struct (the
offsets as the record layout gives them), the "rtc" field data of a stream, and the checked-in
seeds of the shape_record and resource_stream fuzz targets are what the generator makes."""

import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import rtc, shapes, stream  # noqa: E402


def words(data, offset, count):
    return struct.unpack_from(f"<{count}I", data, offset)


def test_a_record_holds_its_header_parts_tracks_and_first_block_where_the_layout_says():
    data = shapes.build(shapes.TWO_TRACKS)
    assert struct.unpack_from("<3f", data, 80) == (1.0, 2.0, 0.5)
    assert struct.unpack_from("<3f", data, 92) == (2.0, 0.0, 0.0)
    assert struct.unpack_from("<3f", data, 116) == (0.0, 0.0, 0.5)
    assert words(data, 52, 1) == (2,)
    # Parts at 128, 80 bytes each: the matrix, then the name's CRC-32.
    assert struct.unpack_from("<16f", data, 128)[12] == 0.5
    assert words(data, 128 + 64, 1) == (zlib.crc32(b"Lid"),)
    assert words(data, 208 + 64, 1) == (zlib.crc32(b"Handle"),)
    # The track list after the parts: a count, then the definitions' offsets.
    (track_list,) = words(data, 68, 1)
    assert track_list == 128 + 2 * 80
    count, first, second = words(data, track_list, 3)
    assert count == 2 and first % 4 == 0 and second == first + 44 + 3 * 28
    # A definition: word 4 stepped, word 10 the key count; the keys after the 44-byte head.
    assert words(data, first, 11)[4] == 0 and words(data, first, 11)[10] == 3
    assert words(data, second, 11)[4] == 1 and words(data, second, 11)[10] == 2
    assert struct.unpack_from("<7f", data, first + 44 + 28) == (0.5, 0.25, 1.0, 1.0, 0.0, 0.0, 0.0)
    # The first block: 32 zero bytes on a 16-byte boundary at the end.
    offset, size = words(data, 12, 2)
    assert (offset % 16, size, len(data)) == (0, 32, offset + 32)
    assert words(data, 20, 4) == (0, 0, 0, 0)


def test_damage_options_write_what_they_say():
    assert words(shapes.build({"name": "a", "part_count": 3}), 52, 1) == (3,)
    assert len(shapes.build({"name": "b", "size": 90})) == 90
    data = shapes.build({"name": "c", "tracks": [{"keys": [], "key_count": 7, "offset": 999}]})
    (track_list,) = words(data, 68, 1)
    assert words(data, track_list, 2) == (1, 999)
    assert words(shapes.build({"name": "d"}), 68, 1) == (0,)
    assert words(shapes.build({"name": "e", "words": {"84": 5}}), 84, 1) == (5,)


def test_an_rtc_field_carries_the_block_whole():
    block = {"entries": [{"key": 9, "data": {"hex": "01020304"}}]}
    data = stream.field_data({"key": "Data", "rtc": block})
    assert data == rtc.build(block)
    assert data[:4] == b"RTC\0" and words(data, 8, 4) == (2, len(data), 1, 1)


def test_fuzz_seeds_match_the_generator():
    seeds = ROOT / "tests" / "fuzz" / "seeds"
    for name, image in shapes.fuzz_seeds().items():
        assert (seeds / "shape_record" / name).read_bytes() == image, name
    for name, image in shapes.resource_stream_seeds().items():
        assert (seeds / "resource_stream" / name).read_bytes() == image, name


def test_2_182s_stream_lists_every_named_model_as_a_shape_record_before_its_namer():
    """Every model 2_182's static types and sky name is a shape record with texture tracks
    streamed before the entry that names it (a model found later binds nothing), and two
    relocation tables follow the level data; read back with test_datagen's stream reader."""
    from datagen import sample_data_set, statictypes
    from test_datagen import read_stream

    _, _, entries = read_stream(stream.render(sample_data_set.level_stream("2_182")))
    type_of = {name: type_key for name, type_key, _ in entries}
    order = [name for name, _, _ in entries]
    shape_type = zlib.crc32(shapes.TYPE_NAME.encode())
    level_at = next(i for i, (_, t, _) in enumerate(entries)
                    if t == zlib.crc32(b"LevelSpecificDataType"))
    static_at = next(i for i, (_, t, _) in enumerate(entries)
                     if t == zlib.crc32(statictypes.TYPE_NAME.encode()))
    named = [(mesh, static_at) for record in sample_data_set.LEVEL_STATIC_TYPES["2_182"]
             for mesh in record.get("meshes", [])[:1]]
    named += [(model, level_at) for model in sample_data_set.LEVEL_SKY["2_182"]["models"]]
    assert len(named) == 5
    for model, namer_at in named:
        key = zlib.crc32(model.encode())
        assert type_of.get(key) == shape_type, model
        assert order.index(key) < namer_at, model
    with_tracks = [name for name, t, fields in entries if t == shape_type
                   and words(fields[0][2], shapes.TRACK_LIST_OFFSET, 1) != (0,)]
    assert len(with_tracks) == 4
    tables = [i for i, (_, t, _) in enumerate(entries)
              if t == zlib.crc32(b"FileTypeRelocationTable")]
    assert len(tables) == 2 and tables[0] > level_at
