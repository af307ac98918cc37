"""The stand-in's lobby records and pushes, read back by a tag-field reader written here
from the text format (bare or quoted values, %xx escapes), not by the encoder's code."""

import pathlib
import re
import sys

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from standin import records  # noqa: E402


def read_record(payload):
    """Key -> decoded value text of a newline-divided record."""
    fields = {}
    for line in payload.split("\n"):
        if not line:
            continue
        key, _, value = line.partition("=")
        assert re.fullmatch(r"[A-Z0-9]+", key), line
        if value.startswith('"'):
            assert value.endswith('"') and len(value) >= 2, line
            value = value[1:-1]
        else:
            assert " " not in value and "," not in value or key in ("Z", "G", "GC", "C"), line
        assert "=" not in value, "an equals sign in a value is escaped"
        fields[key] = re.sub(r"%([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), value)
    return fields


@pytest.mark.parametrize("text, written", [
    ("plain", "plain"),
    ("two words", '"two words"'),
    ("a,b", '"a,b"'),
    ("x=y", "x%3dy"),
    ("50%", "50%25"),
    ('say "hi"', '"say %22hi%22"'),
    ("line\nbreak", "line%0abreak"),
    ("del\x7f", "del%7f"),
    ("caf\xe9", "caf\xe9"),  # bytes from 128 up are kept in texts
])
def test_text_values_escape_what_the_reader_would_misread(text, written):
    assert records.text_value(text) == written
    assert read_record("K=%s\n" % written)["K"] == text


@pytest.mark.parametrize("bits, letters", [
    (0, ""), (1, "@"), (1 << 1, "A"), (1 << 2, "B"), (1 << 16, "P"), (1 << 21, "U"),
    ((1 << 2) | (1 << 16), "BP"), (1 << 31, "-"), (0xFFFFFFFF, records.FLAG_LETTERS),
])
def test_flag_letters(bits, letters):
    assert records.flags_value(bits) == letters


@pytest.mark.parametrize("numbers, written", [
    ([], ""),
    ([0], ""),
    ([1, 2], "1,2"),
    ([0, 1, 0xFFFF, 0x12345678, -1, -5], ",1,ffff,12345678-1,-5"),
    ([0xFFFF0000], "ffff0000"),
    ([0xFFFF0001], "-ffff"),
])
def test_structure_numbers(numbers, written):
    assert records.structure_value(numbers) == written


def test_scalar_forms():
    assert records.address_value(0xC0A80102) == "192.168.1.2"
    assert records.token_value("enUS") == "enUS"
    assert records.token_value(0x656E5553) == "enUS"
    assert records.token_value("a b=") == "a%20b%3d"
    with pytest.raises(ValueError):
        records.token_value("toolong")
    seconds = records.date_seconds(2006, 7, 25, 12, 3, 4)
    assert records.date_value(seconds) == "2006.7.25-12:03:04"
    assert records.machine_address(0x0A000001) == "$0100000a"
    assert records.colour_value(7, 0, 0) == 448


TABLES = [
    (records.ROOM_KEYS, records.room_fields),
    (records.USER_KEYS, records.user_fields),
    (records.USER_STATS_KEYS, records.user_stats_fields),
    (records.RANKING_KEYS, records.ranking_fields),
    (records.USM_KEYS, records.usm_fields),
]

SAMPLES = {"number": 42, "text": "a name", "raw": "raw", "flags": 1 << 3, "address": 0x0A000002,
           "token": "enGB", "date": 1153828984, "numbers": [1, 2, 3]}
READ_BACK = {"number": "42", "text": "a name", "raw": "raw", "flags": "C", "address": "10.0.0.2",
             "token": "enGB", "date": "2006.7.25-12:03:04", "numbers": "1,2,3"}


@pytest.mark.parametrize("table, encoder", TABLES)
def test_every_key_of_a_record_is_written_in_table_order(table, encoder):
    values = {key: SAMPLES[kind] for key, kind in table}
    fields = encoder(values)
    assert [key for key, _ in fields] == [key for key, _ in table]
    read = read_record(records.record(fields))
    for key, kind in table:
        assert read[key] == READ_BACK[kind], key
    # Missing values are left out for the reader's defaults.
    assert encoder({}) == []


def test_games_index_their_parts_and_players_from_zero():
    game = {"IDENT": 5, "NAME": "Night", "WHEN": 1153828984, "COUNT": 2, "NUMPART": 1,
            "parts": [{"PARTSIZE": 8, "PARTPARAMS": "pp"}],
            "players": [{"OPID": 1, "OPPO": "alpha", "ADDR": 0xC0A80102},
                        {"OPID": 2, "OPPO": "bravo", "MADDR": "$feed"}]}
    read = read_record(records.record(records.game_fields(game)))
    assert read["IDENT"] == "5" and read["WHEN"] == "2006.7.25-12:03:04"
    assert read["PARTSIZE0"] == "8" and read["PARTPARAMS0"] == "pp"
    assert read["OPPO0"] == "alpha" and read["ADDR0"] == "192.168.1.2"
    assert read["OPID1"] == "2" and read["MADDR1"] == "$feed"
    assert "SESS" not in read  # the reader builds it from the players and the start time
    keys = {key for key, _ in records.GAME_KEYS}
    assert {"IDENT", "NAME", "HOST", "ROOM", "SESS", "PARAMS", "PLATPARAMS", "CUSTFLAGS", "SYSFLAGS",
            "MINSIZE", "MAXSIZE", "SEED", "WHEN", "AUTH", "NUMPART", "COUNT", "PRIV"} == keys


def test_every_pushed_command_has_an_encoder():
    pushes = [
        records.push_notice("+ses"), records.push_notice("+mgm"), records.push_message("hi", records.MESSAGE_PRIVATE),
        records.push_who({"I": 1, "N": "me"}, [5, 6], {"I": 9, "N": "Nine", "T": 4}),
        records.push_room({"I": 1, "N": "Room"}), records.push_population([(12, 5, 1, 0)]),
        records.push_user({"I": 2, "N": "bob"}, 3), records.push_user_stats({"N": "bob"}),
        records.push_user_set(3, "clan"), records.push_usm({"I": 4, "N": "pal"}),
        records.push_ranking({"N": "top", "P": 1}), records.push_game({"IDENT": 1, "NAME": "g"}, in_room=True),
        records.push_game({"IDENT": 1, "NAME": "g"}), records.push_server_counters({"UIL": 1}),
    ] + [records.push_notice(command) for command in ("+bud", "+mlg", "+koh", "+kik", "+ctl", "+ils")]
    commands = [push.command for push in pushes]
    assert sorted(set(commands)) == sorted(["+ses", "+mgm", "+msg", "+who", "+rom", "+pop", "+usr", "+uss",
                                            "+ust", "+usm", "+snp", "+agm", "+gam", "+sst", "+bud", "+mlg",
                                            "+koh", "+kik", "+ctl", "+ils"])
    for push in pushes:
        read_record(push.payload)
    with pytest.raises(ValueError):
        records.push_notice("+rom")


def test_specific_pushes():
    assert read_record(records.push_message("hello there", records.MESSAGE_BROADCAST, "bob").payload) == {
        "F": "B", "N": "bob", "T": "hello there"}
    who = read_record(records.push_who({"I": 7, "N": "me"}, [5, 6],
                                       {"I": 9, "N": "Nine", "T": 4, "F": 1 << 2, "G": 1, "GC": 3}).payload)
    assert who == {"I": "7", "N": "me", "C": "5,6", "RI": "9", "RM": "Nine", "RT": "4", "RF": "B",
                   "RG": "1", "RGC": "3"}
    assert records.push_population([(12, 5, 3, 9), (13, 0, 1, 2)]).payload == "Z=12/5,13/0\nG=3,1\nGC=9,2\n"
    assert records.push_room_removed(40).payload == "I=40\n"
    assert records.push_game_removed(7).payload == "IDENT=7\n"
    assert read_record(records.push_server_counters({"UIL": 1, "GCM": 6}).payload) == {"UIL": "1", "GCM": "6"}
    with pytest.raises(ValueError):
        records.Push("news", [])


def test_the_model_pushes_its_changes_with_room_counts():
    lobby = records.LobbyModel()
    (room_push,) = lobby.add_room(12, "Main Hall", 50, flags=records.ROOM_CLOSED)
    assert read_record(room_push.payload)["F"] == "P"
    (joined,) = lobby.join("bob", 12, address=0x0A000001)
    assert read_record(joined.payload) == {"I": "1", "N": "bob", "A": "10.0.0.1", "F": "", "T": "1", "RG": "0"}
    lobby.join("eve", 12)
    gam, agm = lobby.host_game("bob", "Night", 12, players=["bob", "eve"], when=1153828984)
    assert (gam.command, agm.command) == ("+gam", "+agm")
    assert read_record(gam.payload)["OPPO1"] == "eve"
    assert lobby.rooms[12]["G"] == 1
    (left,) = lobby.leave(1)
    assert read_record(left.payload) == {"I": "1", "T": "1"}
    assert lobby.population().payload == "Z=12/1\nG=1\nGC=0\n"
    removed = lobby.end_game(1)
    assert [p.command for p in removed] == ["+gam", "+agm"]
    assert lobby.rooms[12]["G"] == 0
    assert lobby.remove_room(12)[0].payload == "I=12\n"
