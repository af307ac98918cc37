"""The player tuning block after reading the generator's "PlayerTuning" node, against the
values tools/datagen/player_tuning.py works out from its own key table: every keyed word,
the class record and the two look curves."""

import pathlib
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import player_tuning  # noqa: E402


def _f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def test_every_stored_value_matches_the_key_table(player_vectors):
    words, fields, curves = player_tuning.expected()
    lines = player_vectors("player_tuning.txt")
    seen_words, seen_fields, seen_curves = set(), set(), set()
    kinds = {word: kind for word, _key, kind, _d, _c in player_tuning.KEYS}
    keys = {word: key for word, key, _kind, _d, _c in player_tuning.KEYS}
    for line in lines:
        if line[0] == "word":
            word = int(line[1])
            assert int(line[2], 16) == keys[word], line
            if kinds[word] == "f32":
                assert abs(float(line[3]) - _f32(words[word])) <= 1e-6 * max(1, abs(words[word])), line
            else:
                assert int(line[3]) == words[word], line
            seen_words.add(word)
        elif line[0] == "class":
            expected = fields[line[1]]
            if isinstance(expected, float):
                assert abs(float(line[2]) - expected) <= 1e-6 * max(1, abs(expected)), line
            else:
                assert int(line[2]) == expected, line
            seen_fields.add(line[1])
        else:
            assert line[0] == "curve"
            values = [float(v) for v in line[2:]]
            points = [p for pair in curves[line[1]] for p in pair]
            assert all(abs(a - _f32(b)) <= 1e-7 for a, b in zip(values, points)), line
            seen_curves.add(line[1])
    assert seen_words == set(words)
    assert seen_fields == set(fields)
    assert seen_curves == {"yaw", "pitch"}
