"""The generator's track blocks, read back here with struct rather than with its own reader,
and its packed-value expansion against the documented vectors."""

import math
import pathlib
import struct
import json
import subprocess
import sys

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import tracks  # noqa: E402


@pytest.mark.parametrize("word, base, value", [
    (0x3C00, 127, 192.03125),
    (0xBC00, 127, -192.03125),
    (0x0000, 111, 2.0 ** -16),       # never zero
    (0x7FFF, 111, 0.99999988079071045),
    (0x8000, 111, -(2.0 ** -16)),
    (0x0001, 127, 1.0 + 2.0 ** -11 + 2.0 ** -22),
])
def test_expand_gives_the_documented_values(word, base, value):
    assert tracks.expand(word, base) == value


def test_pack_then_expand_keeps_eleven_mantissa_bits():
    for value in (1.0, -3.75, 100.5, 0.3, -0.0078125, 250.0):
        got = tracks.expand(tracks.pack_value(value, 120), 120)
        assert abs(got - value) <= abs(value) * 2.0 ** -10, value
    # Out of the range of the base: the largest and the smallest magnitudes.
    assert tracks.pack_value(1e9, 127) == 0x7FFF
    assert tracks.pack_value(-1e-9, 127) == 0x8000


def header(data):
    return struct.unpack_from("<IiIBBBB", data, 0)


def test_packed_block_layout():
    keys = [{"position": [i + 0.5, -2.0 * i - 1.0, 3.0], "rotation": [1.0, 0.0, 0.0, 0.0]}
            for i in range(6)]
    data = tracks.render({"keys": keys, "flags": 3, "in_use": -2, "exponent_base": 125})
    assert len(data) == 16 + 6 * 14
    assert header(data) == (0, -2, 6, 3, 2, 125, 0)
    # Frame 0 (the third key) starts at 44.
    words = struct.unpack_from("<7H", data, 44)
    # The expansion adds m << 1 to the truncated mantissa: close, never exact.
    assert tracks.expand(words[0], 125) == pytest.approx(2.5, rel=2.0 ** -10)
    assert tracks.expand(words[1], 125) == pytest.approx(-5.0, rel=2.0 ** -10)
    assert tracks.expand(words[3], 111) == pytest.approx(1.0, rel=1e-3)


def test_float_block_layout():
    keys = [{"position": [i, i * 2.0, -i], "rotation": [0.5, 0.5, -0.5, 0.5]} for i in range(5)]
    data = tracks.render({"format": "float", "keys": keys})
    assert len(data) == 16 + 5 * 32
    assert header(data)[2:5] == (5, 0, 0)
    values = struct.unpack_from("<8f", data, 80)  # frame 0
    assert values[:3] == (2.0, 4.0, -2.0) and values[4:] == (0.5, 0.5, -0.5, 0.5)


def test_damage_options_change_only_what_they_name():
    good = {"words": [[0] * 7] * 4}
    assert header(tracks.render(dict(good, format_code=1)))[4] == 1
    assert header(tracks.render(dict(good, key_count=0xFFFFFFFF)))[2] == 0xFFFFFFFF
    assert len(tracks.render(dict(good, truncate=20))) == 20
    assert tracks.render(dict(good, exponent_base=240))[14] == 240
    with pytest.raises(ValueError):
        tracks.render({"format": "bezier"})
    with pytest.raises(ValueError):
        tracks.render({"words": [[0] * 6]})


def test_reader_round_trip_and_command_line(tmp_path):
    description = {"format": "float", "in_use": 4,
                   "keys": [{"position": [1, 2, 3], "rotation": [1, 0, 0, 0]}] * 4}
    (tmp_path / "d.json").write_text(json.dumps({"t.trk": {"track": description}}))
    subprocess.run([sys.executable, "-m", "datagen", "files", str(tmp_path / "d.json"),
                    str(tmp_path)], cwd=TOOLS, check=True)
    data = (tmp_path / "t.trk").read_bytes()
    assert data == tracks.render(description)
    read = tracks.read(data)
    assert read["in_use"] == 4 and read["format"] == 0
    assert read["keys"][2] == ((1.0, 2.0, 3.0), (1.0, 0.0, 0.0, 0.0))
    assert not math.isnan(read["keys"][0][0][0])


def test_fuzz_seeds_are_what_the_seed_script_writes():
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
    import anim_track_seeds  # noqa: E402

    folder = anim_track_seeds.OUT
    for name, description in anim_track_seeds.SEEDS.items():
        expected = anim_track_seeds.seed(tracks.render(description))
        assert (folder / name).read_bytes() == expected, name
    # A seed's probes come first: the count byte, then eight bytes each.
    data = (folder / "packed.trk").read_bytes()
    probes = data[0]
    assert data[1 + 8 * probes:] == tracks.render(anim_track_seeds.SEEDS["packed.trk"])
