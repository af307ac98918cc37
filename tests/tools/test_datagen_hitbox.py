"""The generator's hit-box tables, read back with struct and zlib, and the fuzz seeds kept
equal to what the generator writes."""

import pathlib
import struct
import sys
import zlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import hitbox  # noqa: E402


def read_table(image, offset=0):
    count = image[offset + 2]
    boxes = []
    for i in range(count):
        at = offset + 4 + 76 * i
        values = struct.unpack_from("<15f", image, at)
        reserved_a, reserved_b, name_at, tail = struct.unpack_from("<4I", image, at + 60)
        name = image[name_at:image.index(b"\0", name_at)].decode("ascii")
        boxes.append({"size": values[0:3], "axes": [values[3:6], values[6:9], values[9:12]],
                      "centre": values[12:15], "joint": name,
                      "reserved": (reserved_a, reserved_b, tail)})
    return boxes


@pytest.mark.parametrize("offset", [0, 12])
def test_table_reads_back_box_by_box(offset):
    image = hitbox.hit_box_table(hitbox.SAMPLE_BOXES, offset=offset)
    assert image[:offset] == bytes(offset)
    assert image[offset:offset + 4] == bytes([0, 0, 5, 0])
    boxes = read_table(image, offset)
    assert [b["joint"] for b in boxes] == ["JO_head", "JO_neck", "JO_pelvis", "JO_elbow_L",
                                            "JO_knee_R"]
    assert zlib.crc32(boxes[0]["joint"].encode()) == 0xBFED3C6A
    for box, given in zip(boxes, hitbox.SAMPLE_BOXES):
        assert box["size"] == pytest.approx(given["size"])
        assert box["centre"] == pytest.approx(given.get("centre", [0, 0, 0]))
        given_axes = given.get("axes", [[1, 0, 0], [0, 1, 0], [0, 0, 1]])
        assert [v for a in box["axes"] for v in a] == pytest.approx(
            [v for a in given_axes for v in a])
        assert box["reserved"] == (0, 0, 0)
    # The names follow the records directly.
    assert len(image) == offset + 4 + 76 * 5 + sum(len(b["joint"]) + 1 for b in boxes)


def test_damaged_count_and_limits():
    image = hitbox.hit_box_table(hitbox.SAMPLE_BOXES[:2], count=9)
    assert image[2] == 9
    assert len(image) < 4 + 76 * 9
    with pytest.raises(ValueError):
        hitbox.hit_box_table([{"joint": "x", "size": [1, 1]}])
    with pytest.raises(ValueError):
        hitbox.hit_box_table([hitbox.SAMPLE_BOXES[0]] * 256)


def test_fuzz_seeds_match_the_generator():
    seeds = ROOT / "tests" / "fuzz" / "seeds" / "hit_box_table"
    expected = hitbox.fuzz_seeds()
    assert sorted(p.name for p in seeds.iterdir()) == sorted(expected)
    for name, image in expected.items():
        assert (seeds / name).read_bytes() == image, name
