"""The stand-in's hosting commands and its decoders of the published settings: PARAMS
against the structure writer and the server's own reading, the bit-packed blob against a
bit writer written here from the format, the commands' answers and what they report."""

import base64
import pathlib
import random
import sys

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from standin import records, wire  # noqa: E402
from standin.commands import HANDLERS  # noqa: E402
from standin.commands import game_admin  # noqa: E402
from standin.service import Frame  # noqa: E402


def test_params_of_the_default_settings():
    words = game_admin.decode_params("8,b6,,,5,c8,,a,,e4a,e68,,114f0022")
    assert words == [8, 182, 0, 0, 5, 200, 0, 10, 0, 3658, 3688, 0, 0x114F0022]


@pytest.mark.parametrize("words", [
    [], [1], [-1], [0x7FFFFFFF], [-0x80000000], [0x12345678, 5], [-0xFFFF, -0x10000, 9],
    [0, 0, 7], [0xFFFFFFF, 0x10000000, -2],
])
def test_params_round_trip_through_the_structure_writer(words):
    text = records.structure_value(words)
    decoded = game_admin.decode_params(text, len(words))
    assert decoded == [w - (1 << 32) if w & 0x80000000 else w for w in (x & 0xFFFFFFFF for x in words)]


def test_params_random_round_trip():
    rng = random.Random(7)
    for _ in range(300):
        words = [rng.choice([0, rng.randrange(-5, 5), rng.randrange(-2**31, 2**31)])
                 for _ in range(rng.randrange(0, 14))]
        assert game_admin.decode_params(records.structure_value(words), len(words)) == words


@pytest.mark.parametrize("text", ["x", "1;2", "-", "-,", "123456789z"])
def test_params_malformed(text):
    with pytest.raises(ValueError):
        game_admin.decode_structure(text)


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [(value >> (n - 1 - i)) & 1 for i in range(n)]

    def data(self):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, padded[i:i + 8])), 2) for i in range(0, len(padded), 8))


def encode_blob(magic, settings):
    sizes = [len(s) if isinstance(s, str) else s for s in settings]
    low, high = min(sizes), max(sizes)
    width = game_admin.range_width(low, high)
    out = BitWriter()
    for word in (magic, low, high):
        out.put(word & 0xFFFFFFFF, 32)
    for setting in settings:
        if isinstance(setting, str):
            out.put(1, 1)
            out.put(len(setting) - low, width)
            for byte in setting.encode("latin-1"):
                out.put(byte, 8)
        else:
            out.put(0, 1)
            out.put(setting - low, width)
    return out.data(), width, len(out.bits)


def test_blob_hand_made_vector():
    # 3, "ab", 10: minimum 2 (the text's length), maximum 10, width 4.
    data = bytes.fromhex("114f0022" "00000002" "0000000a" "0c185890")
    blob = game_admin.decode_blob(data, 3)
    assert blob == {"magic": 0x114F0022, "minimum": 2, "maximum": 10, "settings": [3, "ab", 10]}


def test_blob_of_the_default_settings_sizes():
    settings = [8, 182, 0, 0, 5, 200, 0, 10, 0, 3658, 3688, 0]
    data, width, bits = encode_blob(0x114F0022, settings)
    assert (width, bits, len(data), len(base64.b64encode(data))) == (12, 252, 32, 44)
    assert game_admin.decode_blob(data, 12)["settings"] == settings


@pytest.mark.parametrize("settings, width", [
    ([5, 5, 5], 1), ([0, 1], 1), ([0, 2], 2), ([-3, 4], 3), (["abc", 3], 1), ([-2**31, 2**31 - 1], 32),
])
def test_blob_widths_and_round_trip(settings, width):
    data, got, _ = encode_blob(0x114F0022, settings)
    assert got == width
    assert game_admin.decode_blob(data, len(settings))["settings"] == settings


@pytest.mark.parametrize("cut", [1, 11, 12, 13])
def test_blob_cut_short_is_refused(cut):
    data, _, _ = encode_blob(0x114F0022, [1, "hello", 300])
    with pytest.raises(ValueError):
        game_admin.decode_blob(data[:-cut], 3)


def test_blob_maximum_below_minimum_is_refused():
    with pytest.raises(ValueError):
        game_admin.decode_blob(bytes.fromhex("114f0022" "00000009" "00000002" "00"), 1)


@pytest.mark.parametrize("bits", [0, 0x2, 0x80, 0x82, 1 << 31])
def test_flag_letters_read_back(bits):
    assert game_admin.flag_bits(records.flags_value(bits)) == bits


def test_dollar_frames():
    assert game_admin.dollar_frame("$gps", {"PING": 2000}) == ("$gps", 0, wire.format_fields({"PING": 2000}))
    with pytest.raises(ValueError):
        game_admin.dollar_frame("+gps")


class FakeService:
    def __init__(self):
        self.events = []
        self.sessions = {}
        self.accounts = {"acct": {"pass": "pw", "personas": ["Pilot", "Second"]}}

    def emit(self, event):
        self.events.append(event)


class FakeSession:
    def __init__(self, ident, persona=None):
        self.id = ident
        self.persona = persona
        self.peer_host = "127.0.0.1"


def run(service, session, command, payload):
    frame = Frame(command, 0, payload.encode("latin-1") + b"\0")
    return HANDLERS[command](service, session, frame)


def test_onln_answers_known_personas_without_case_and_refuses_others():
    service = FakeService()
    host = FakeSession(1, "@host")
    service.sessions[1] = host
    [(command, status, payload)] = run(service, host, "onln", "PERS=pilot\n")
    fields = wire.parse_fields(payload)
    assert (command, status, fields["PERS"], fields["N"]) == ("onln", 0, "pilot", "Pilot")
    [(_, status, payload)] = run(service, host, "onln", "PERS=nobody\nOFFLINE=1\n")
    assert status == "imst"
    assert service.events[-1]["fields"]["OFFLINE"] == "1"


def test_gban_gset_gpss_rank_report_what_they_decode():
    service = FakeService()
    session = FakeSession(3, "@host")
    run(service, session, "gban", "LISTMOD=1\nBANLIST=a,b,c")
    assert service.events[-1]["names"] == ["a", "b", "c"]
    run(service, session, "gban", "BAN=single\n")
    assert service.events[-1]["names"] == ["single"]
    run(service, session, "gset", "SYSFLAGS=40200\nPARAMS=8,b6,,,5\n")
    assert service.events[-1]["params"] == [8, 182, 0, 0, 5]
    run(service, session, "gpss", "NAME=\nIDENT=9\nSTATUS=G\n")
    assert service.events[-1]["status"] == 0x80
    run(service, session, "rank", "A=1\tROOM=\"My Game\"\tSKU=AGFX\t")
    event = service.events[-1]
    assert (event["tabs"], event["blanks_outside_quotes"]) == (3, 0)
    assert event["fields"]["ROOM"] == "My Game"


def test_move_with_ident_0_leaves_the_room():
    service = FakeService()
    session = FakeSession(4, "@host")
    [(command, status, payload)] = run(service, session, "move", "IDENT=0\n")
    assert (command, status, wire.parse_fields(payload)) == ("move", 0, {"IDENT": "0"})
