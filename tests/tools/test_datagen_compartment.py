"""The generator's component files, read back here with struct rather than with the
generator's own code: header offsets, blob tables with a shared blob, tracks, instance models,
records and a tree laid out in walk order."""

import pathlib
import struct
import sys

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import compartment, reloc  # noqa: E402


def words(block, at, count):
    return list(struct.unpack_from(f"<{count}I", block, at))


def table(block, at):
    count = struct.unpack_from("<i", block, at)[0]
    return [tuple(words(block, at + 4 + 8 * i, 2)) for i in range(count)]


def test_tables_share_a_blob_and_blobs_sit_at_128_byte_boundaries():
    block = compartment.render({
        "blobs": {"s": {"shape": {"name": "ab01", "mode": "P", "frames": 8, "speed": 0.5, "frame": 3}},
                  "x": {"size": 40}},
        "animated_shapes": ["s"], "swap_shapes": ["x"], "swap_shapes2": ["x", "s"]})
    header = words(block, 0, 25)
    shapes, swaps, swaps2 = table(block, header[5]), table(block, header[7]), table(block, header[9])
    assert swaps2 == [swaps[0], shapes[0]]
    assert all(offset % 128 == 0 for offset, _ in shapes + swaps)
    offset, size = shapes[0]
    assert size == 28
    assert block[offset:offset + 4] == b"ab01" and chr(block[offset + 5]) == "P"
    assert struct.unpack_from("<iff", block, offset + 16) == (8, 0.5, 3.0)
    # Walk order: each table comes before the blobs it introduces.
    assert header[5] < shapes[0][0] < header[7] < swaps[0][0] < header[9]


def test_tracks_models_records_and_tree_follow_in_walk_order():
    block = compartment.render({"tracks": [{"count": 2, "play_mode": 3}],
                                "instance_models": [{"entries": 1}], "record_a": 2,
                                "tree": {"branch": [{"leaf": [1]}, None]}})
    header = words(block, 0, 25)
    tracks = header[19]
    assert words(block, tracks, 1) == [1]
    definition = words(block, tracks + 4, 1)[0]
    assert struct.unpack_from("<I", block, definition + 12)[0] == 3
    assert struct.unpack_from("<I", block, definition + 40)[0] == 2
    models = header[17]
    model = words(block, models + 4, 1)[0]
    assert model >= definition + 44 + 56 and words(block, model, 2) == [0, 1]
    record = header[21]
    assert record >= model + 96 and words(block, record, 3) == [0, 2, 0]
    root = header[23]
    assert root >= record + 12 + 40
    assert words(block, root, 1)[0] == reloc.hash_string("BranchNode")
    leaf = words(block, root + 72, 2)
    assert leaf[1] == 0 and words(block, leaf[0], 1)[0] == reloc.hash_string("LeafNode")
    assert leaf[0] == root + 80


def test_an_empty_description_is_a_header_of_zeros_and_overrides_apply():
    assert compartment.render({}) == b"\0" * 100
    block = compartment.render({"header": {"20": 7}, "words": [[96, 9]], "truncate": 98})
    assert len(block) == 98 and words(block, 20, 1) == [7]
