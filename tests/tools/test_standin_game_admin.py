"""The stand-in's hosting commands: their answers and what they report to the control."""

import pathlib
import sys

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from standin import records, wire  # noqa: E402
from standin.commands import HANDLERS  # noqa: E402
from standin.commands import game_admin  # noqa: E402
from standin.service import Frame  # noqa: E402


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
