"""The generator's controller tuning entries, read back from the stream bytes with struct: one
float field per value under the keys of the field table, a non-finite value written as given,
2_182's entry, and the fuzz seeds kept equal to what the generator writes."""

import math
import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import controllertuning, sample_data_set, stream  # noqa: E402
from test_datagen_weapontypes import read_entries  # noqa: E402

TYPE_KEY = zlib.crc32(b"ControllerTuningType")


def _fields(entry):
    out = {}
    for key, kind, raw in entry[2]:
        assert kind == 8 and len(raw) == 4
        out[key] = struct.unpack("<f", raw)[0]
    return out


def test_an_entry_writes_each_given_value_once():
    data = stream.render({"controller_tuning": [
        {"name": "pad", "pitch": [0.25, 0.5, 0.75], "yaw": [0.1],
         "words": {"31": 2.0, "61": -1.0}},
        {"name": "bad", "yaw": [None, "nan", "-inf"]}]})
    entries = read_entries(data)
    assert [e[1] for e in entries] == [TYPE_KEY, TYPE_KEY]
    assert entries[0][0] == zlib.crc32(b"pad")
    assert _fields(entries[0]) == {0x2ADB18B0: 0.25, 0x01F64B73: 0.5, 0x18ED7A32: 0.75,
                                   0xDD4B34BB: struct.unpack("<f", struct.pack("<f", 0.1))[0],
                                   0x7983D514: 2.0, 0x8A09C3FA: -1.0}
    bad = _fields(entries[1])
    assert set(bad) == {0xF6666778, 0xEF7D5639}
    assert math.isnan(bad[0xF6666778]) and bad[0xEF7D5639] == -math.inf


def test_level_182_streams_one_controller_tuning_entry():
    entries = [e for e in read_entries(stream.render(sample_data_set.level_stream("2_182")))
               if e[1] == TYPE_KEY]
    assert len(entries) == 1
    fields = _fields(entries[0])
    assert len(fields) == 10
    assert all(math.isfinite(v) for v in fields.values())


def test_fuzz_seeds_match_the_generator():
    seeds = ROOT / "tests" / "fuzz" / "seeds" / "resource_stream"
    for name, image in controllertuning.fuzz_seeds().items():
        assert (seeds / name).read_bytes() == image, name
