"""The stand-in's reading of published settings: PARAMS words and the bit-packed blob, checked
against hand-worked bit layouts and Python's own base64."""

import base64
import pathlib
import sys

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from standin import game_params as gp  # noqa: E402

MAGIC = gp.settings_magic(34)
# Mode 8, map 182, friendly fire 0, second option 0, rounds 5, point limit 200, score limit
# 0, time 10, ranked 0, ports 3658 and 3688, zero-player time-out 0.
LOBBY = [8, 182, 0, 0, 5, 200, 0, 10, 0, 3658, 3688, 0]


def bits_of(data):
    return "".join("{:08b}".format(b) for b in data)


def test_magic_takes_the_low_16_bits_of_the_game_version():
    assert MAGIC == 0x114F0022
    assert gp.settings_magic(0x12345) == 0x114F2345


def test_params_of_the_lobby_game():
    text = gp.params_text(LOBBY, MAGIC)
    assert text == "8,b6,,,5,c8,,a,,e4a,e68,,114f0022"
    assert gp.check_params(text, 12, MAGIC) == LOBBY
    assert gp.decode_params(text, 12) == (LOBBY, MAGIC)


@pytest.mark.parametrize("value,count,values,after", [
    ("2,b7", 4, [2, 183, -1, -1], None),              # missing words read -1
    ("", 2, [-1, -1], None),
    ("-1,-5,7fffffff80000000", 4, [-1, -5, 0x7FFFFFFF, -0x80000000], None),
    ("1,2 3,4", 4, [1, 2, -1, -1], None),             # a blank ends the value
    # After 8 digits a comma belongs to the next word, an empty one.
    ("12345678,1", 3, [0x12345678, 0, 1], None),
    ("123456789", 2, [0x12345678, 9], None),
    (",,,5", 3, [0, 0, 0], 5),
])
def test_params_words(value, count, values, after):
    assert gp.decode_params(value, count) == (values, after)


def test_params_reads_at_most_31_words():
    assert len(gp.params_words(",".join(["1"] * 40))) == 31


@pytest.mark.parametrize("value,count", [
    ("8,b6,114f0022", 3),          # a word short
    ("8,b6,,114f0023", 3),         # another game version
    ("8,b6,,,114f0022", 3),        # a word too many
])
def test_check_params_refuses(value, count):
    with pytest.raises(ValueError):
        gp.check_params(value, count, MAGIC)


def test_params_hold_at_most_30_settings():
    assert len(gp.params_words(gp.params_text([1] * 30, MAGIC))) == 31
    with pytest.raises(ValueError):
        gp.params_text([1] * 31, MAGIC)


def test_blob_of_the_lobby_game():
    data = gp.encode_blob(LOBBY, MAGIC)
    # Range 0 to 3688: width 12; 96 + 12 x 13 = 252 bits in 32 bytes, 44 base64 characters.
    assert gp.blob_width(0, 3688) == 12
    assert len(data) == 32
    bits = bits_of(data)
    assert bits[:96] == "{:032b}{:032b}{:032b}".format(MAGIC, 0, 3688)
    assert bits[96:109] == "0" + "{:012b}".format(8)
    assert bits[109:122] == "0" + "{:012b}".format(182)
    assert bits[96 + 13 * 11:96 + 13 * 12] == "0" * 13
    assert bits[252:] == "0000"
    field = gp.blob_field(LOBBY, MAGIC)
    assert len(field) == 44 and base64.b64decode(field) == data
    assert gp.decode_blob(data, "i" * 12, MAGIC) == LOBBY


def test_equal_values_and_text_lengths_take_one_bit():
    data = gp.encode_blob([3, 3, "abc"], MAGIC)
    bits = bits_of(data)
    assert bits[32:96] == "{:032b}{:032b}".format(3, 3)
    assert bits[96:102] == "00" "00" "10"
    assert bits[102:126] == bits_of(b"abc")
    assert len(data) == 16


@pytest.mark.parametrize("settings", [
    [],
    [1],
    [-500, 499, 0],
    [-0x80000000, 0x7FFFFFFF],
    [9, b"hello world", b"", b"L" * 255, b"\x7f\xff\x01"],
])
def test_blob_round_trips(settings):
    kinds = "".join("t" if isinstance(s, bytes) else "i" for s in settings)
    assert gp.decode_blob(gp.encode_blob(settings, MAGIC), kinds, MAGIC) == settings


def _with_field(data, bit, width, value):
    bits = list(bits_of(data))
    bits[bit:bit + width] = "{:0{}b}".format(value, width)
    return bytes(int("".join(bits[i:i + 8]), 2) for i in range(0, len(bits), 8))


GOOD = gp.encode_blob([8, 182, b"abc", 3688], MAGIC)   # width 12; the text at bit 122


@pytest.mark.parametrize("data,why", [
    (_with_field(GOOD, 16, 16, 0x23), "magic"),
    (_with_field(GOOD, 32, 32, 4000), "maximum"),
    (_with_field(GOOD, 96, 1, 1), "kind"),
    (_with_field(GOOD, 122, 1, 0), "kind"),
    (_with_field(GOOD, 123, 12, 200), "longer"),
    (GOOD[:len(GOOD) - 2], "ends"),
    (b"", "magic"),
])
def test_blob_refusals(data, why):
    with pytest.raises(ValueError, match=why):
        gp.decode_blob(data, "iiti", MAGIC)


def test_blob_is_cut_nowhere_without_a_refusal():
    for length in range(len(GOOD)):
        with pytest.raises(ValueError):
            gp.decode_blob(GOOD[:length], "iiti", MAGIC)


def test_blob_holds_at_most_1024_bytes():
    assert len(gp.encode_blob([b"x" * 255] * 3, MAGIC)) == 778
    with pytest.raises(ValueError):
        gp.encode_blob([b"x" * 255] * 4, MAGIC)


def test_field_values_are_read_as_tag_field_texts():
    field = gp.blob_field(LOBBY, MAGIC)
    assert field.endswith("=")
    escaped = field.replace("=", "%3d")        # how a text field writes '='
    assert gp.decode_blob_field(escaped, "i" * 12, MAGIC) == LOBBY
    assert gp.decode_blob_field('"' + escaped + '"', "i" * 12, MAGIC) == LOBBY
    with pytest.raises(ValueError, match="base64"):
        gp.decode_blob_field("EU8A*gAA", "i", MAGIC)


def test_program_answers_line_by_line():
    assert gp.answer("params 3 8,b6") == "8 182 -1 none"
    assert gp.answer("params 2 ") == "-1 -1 none"
    assert gp.answer("blob 114f0022 it " + GOOD.hex()).startswith("refused")
    good = gp.answer("encode-blob 114f0022 i:8 i:182 t:616263 i:3688")
    assert bytes.fromhex(good) == GOOD
    assert gp.answer("blob 114f0022 iiti " + good) == "8 182 t:616263 3688"
