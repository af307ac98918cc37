"""The stand-in's hosting commands and log-in answers, called as the listener calls them, and
the scripted client's reading of the game record it pushes."""

import pathlib
import sys
import types

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import game as client_game, ident  # noqa: E402
from standin import records, wire  # noqa: E402
from standin.commands import HANDLERS  # noqa: E402


class FakeService:
    def __init__(self):
        self.accounts = {}
        self.sessions = {}
        self.events = []

    def emit(self, event):
        self.events.append(event)


def _session(service, number, persona=None, host="127.0.0.1"):
    session = types.SimpleNamespace(id=number, peer_host=host, session_key=None)
    if persona is not None:
        session.persona = persona
        session.account = persona.lower()
    service.sessions[number] = session
    return session


def _call(service, session, command, fields):
    frame = types.SimpleNamespace(command=command, payload=wire.format_fields(fields).encode())
    return HANDLERS[command](service, session, frame)


def test_created_game_is_pushed_with_its_creator_first():
    service = FakeService()
    server = _session(service, 1, "Server")
    replies = _call(service, server, "gcre", {"NAME": "Arena", "SYSFLAGS": 8193})
    assert [(c, s) for c, s, _ in replies] == [("gcre", 0), ("+who", 0), ("+mgm", 0)]
    ident_ = int(wire.parse_fields(replies[0][2])["IDENT"])
    assert wire.parse_fields(replies[1][2])["G"] == str(ident_)
    game = wire.parse_fields(replies[2][2])
    assert game["HOST"] == "Server" and game["COUNT"] == "1" and game["SYSFLAGS"] == "8193"
    assert game["OPPO0"] == "Server" and game["ADDR0"] == "127.0.0.1"
    assert game["MADDR0"] == records.machine_address(0x7F000001)
    assert game["SESS"]
    assert {"event": "fields", "command": "gcre", "fields": {"SYSFLAGS": "8193", "NAME": "Arena"}} \
        in service.events


def test_host_commands_belong_to_the_host_and_removal_shows_no_game():
    service = FakeService()
    server = _session(service, 1, "Server")
    stranger = _session(service, 2, "Other")
    assert _call(service, stranger, "gsta", {})[0][:2] == ("gsta", "game")
    assert _call(service, _session(service, 3), "gcre", {"NAME": "x"})[0][:2] == ("gcre", "auth")
    assert _call(service, server, "gcre", {})[0][:2] == ("gcre", "miss")
    _call(service, server, "gcre", {"NAME": "Arena"})
    start = _call(service, server, "gsta", {})
    assert [c for c, _, _ in start] == ["gsta", "+ses"]
    assert _call(service, server, "madr", {"PERS": "Server"})[0][1] == 0
    assert _call(service, server, "madr", {"PERS": "Nobody"})[0][:2] == ("madr", "pers")
    ended = _call(service, server, "gdel", {})
    assert ended[0][:2] == ("gdel", 0)
    assert wire.parse_fields(ended[1][2])["G"] == "0"
    assert not service.hosted


def test_members_derive_the_link_names_the_host_uses():
    record = records.record(records.game_fields({
        "IDENT": 5, "NAME": "Arena", "HOST": "Server", "COUNT": 2,
        "players": [{"OPPO": "Server", "ADDR": 0x7F000001, "LADDR": 0x0A000001},
                    {"OPPO": "m one", "ADDR": 0x7F000002, "LADDR": 0x7F000002}]}))
    names = client_game.address_names(record)
    assert names == {"Server": "$7f000001$0a000001", "m one": "$7f000002$7f000002"}
    assert ident.link_name(names["Server"], names["m one"]) == "$7f000001$0a000001-$7f000002$7f000002"


def _log_in(service, session, command, fields):
    return _call(service, session, command, fields)[0]


def test_log_in_answers_follow_the_account_options():
    service = FakeService()
    service.accounts["alice"] = {"pass": "pw", "personas": ["Ali"], "tos": True, "share": True}
    session = _session(service, 1)
    base = {"NAME": "alice", "PASS": "pw", "MAC": "$001122334455"}
    assert _log_in(service, session, "auth", base)[1] == "tosa"
    assert _log_in(service, session, "auth", dict(base, TOS=1))[1] == "shar"
    reply = _log_in(service, session, "auth", dict(base, TOS=1, SHARE=0, SPAM="NY"))
    assert reply[1] == 0 and wire.parse_fields(reply[2])["PERSONAS"] == "Ali"
    last = [e for e in service.events if e.get("event") == "fields"][-1]
    assert last["fields"] == {"TOS": "1", "SHARE": "0", "SPAM": "NY", "MAC": "$001122334455"}
    assert all("PASS" not in e.get("fields", {}) for e in service.events)

    service.accounts["down"] = {"pass": "pw", "personas": ["D"], "down": "Back at six"}
    reply = _log_in(service, _session(service, 2), "auth", {"NAME": "down", "PASS": "pw"})
    assert reply[1] == "down" and wire.parse_fields(reply[2])["DOWN"] == "Back at six"
    service.accounts["new"] = {"pass": "pw", "personas": ["N"], "dash": True}
    assert _log_in(service, _session(service, 3), "auth", {"NAME": "new", "PASS": "pw"})[1] == "dash"


def test_key_log_in_takes_the_last_persona_key_only():
    service = FakeService()
    service.accounts["alice"] = {"pass": "pw", "personas": ["Ali"]}
    session = _session(service, 1)
    assert _log_in(service, session, "auth", {"NAME": "alice", "PASS": "pw"})[1] == 0
    pers = _call(service, session, "pers", {"PERS": "Ali"})[0]
    key = wire.parse_fields(pers[2])["LKEY"]
    other = _session(service, 2)
    assert _log_in(service, other, "lath", {"NAME": "alice", "LKEY": "0" * 16})[1] == "pass"
    service.logged_in.clear()
    assert _log_in(service, other, "lath", {"NAME": "alice", "LKEY": key})[1] == 0
    assert _log_in(service, other, "lath", {"NAME": "alice"})[1] == "miss"
