"""Hosting commands: 'gcre', 'gjoi', 'gqwk', 'gsta', 'gdel', 'glea', 'madr'.

The games the stand-in hosts live in service.hosted (ident -> game dict of the GAME_KEYS of
records.py, with "players" and "sessions"). Each change is pushed as the lobby pushes it:
'+who' to a session whose game changed (G = the game's ident, 0 when it has none), '+mgm'
with the whole game (IDENT, NAME, HOST, SESS, SYSFLAGS, COUNT, then OPPO, ADDR, LADDR and
MADDR per player, the creator first) to every session in the game, and '+ses' at the start.

Two readings the stand-in documents: a user record with G = 0 shows no game, and a '+mgm'
without NAME stands for a game that is no more (as '+agm' removes a game without NAME); the
stand-in itself tells a removal by '+who' with G = 0.

Members that are no lobby session (the scripted client's members) come in through the
control ops game_member, game_drop and game_host (see control()).

Natural errors: 'auth' no persona chosen, 'miss' NAME missing, 'game' unknown game, 'host'
a host's command from another session, 'pers' 'madr' for a persona not in the game."""

import asyncio
import itertools
import os
import socket
import struct

from .. import records, wire
from . import command

_IDENTS = itertools.count(1001)


def _address(text):
    return struct.unpack(">I", socket.inet_aton(text))[0]


def _games(service):
    if not hasattr(service, "hosted"):
        service.hosted = {}
    return service.hosted


def _own_game(service, session):
    for game in _games(service).values():
        if session.id in game["sessions"]:
            return game
    return None


def _player(session):
    address = _address(session.peer_host)
    return {"OPPO": session.persona, "ADDR": address, "LADDR": address,
            "MADDR": records.machine_address(address), "session": session.id}


def game_payload(game):
    shown = {k: v for k, v in game.items() if k not in ("players", "sessions")}
    shown["COUNT"] = len(game["players"])
    shown["players"] = [{k: v for k, v in p.items() if k != "session"} for p in game["players"]]
    return records.record(records.game_fields(shown))


def _who(session, ident):
    user = {"I": 100 + session.id, "N": session.persona, "A": _address(session.peer_host),
            "F": records.USER_SELF, "G": ident}
    return ("+who", 0, records.record(records.user_fields(user)))


def _push_later(service, session_id, frames):
    asyncio.get_running_loop().create_task(service.push(session_id, frames))


def _tell(service, game, frames_for, exclude=None):
    """Frames to every session in the game but `exclude`, written after the current reply."""
    for session_id in sorted(game["sessions"]):
        if session_id != exclude:
            _push_later(service, session_id, frames_for(session_id))


def _record(service, command_name, fields):
    """The fields the tests look at, as the server sent them."""
    seen = {k: fields[k] for k in ("SYSFLAGS", "PERS", "IDENT", "NAME") if k in fields}
    service.emit({"event": "fields", "command": command_name, "fields": seen})


def _needs_persona(session, reply):
    if getattr(session, "persona", None) is None:
        return [(reply, "auth", b"")]
    return None


@command("gcre")
def create(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    _record(service, "gcre", fields)
    refused = _needs_persona(session, "gcre")
    if refused:
        return refused
    if not fields.get("NAME"):
        return [("gcre", "miss", b"")]
    ident = next(_IDENTS)
    game = {"IDENT": ident, "NAME": fields["NAME"], "HOST": session.persona,
            "ROOM": int(fields.get("ROOM", fields.get("~ROOM", "0")) or 0),
            "SESS": "%s-%s" % (session.persona, os.urandom(4).hex()),
            "SYSFLAGS": int(fields.get("SYSFLAGS", "0") or 0),
            "PARAMS": fields.get("PARAMS", ""),
            "MINSIZE": int(fields.get("MINSIZE", "0") or 0),
            "MAXSIZE": int(fields.get("MAXSIZE", "0") or 0),
            "players": [_player(session)], "sessions": {session.id}}
    _games(service)[ident] = game
    service.emit({"event": "game", "op": "created", "ident": ident, "session": session.id})
    reply = wire.format_fields({"IDENT": ident, "NAME": game["NAME"]})
    return [("gcre", 0, reply), _who(session, ident), ("+mgm", 0, game_payload(game))]


def _join(service, session, game, reply_command):
    if session.id not in game["sessions"]:
        game["players"].append(_player(session))
        game["sessions"].add(session.id)
    payload = game_payload(game)
    _tell(service, game, lambda _: [("+mgm", 0, payload)], exclude=session.id)
    return [(reply_command, 0, wire.format_fields({"IDENT": game["IDENT"]})),
            _who(session, game["IDENT"]), ("+mgm", 0, payload)]


@command("gjoi")
def join(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    refused = _needs_persona(session, "gjoi")
    if refused:
        return refused
    for game in _games(service).values():
        if str(game["IDENT"]) == fields.get("IDENT") or (fields.get("NAME") and game["NAME"] == fields["NAME"]):
            return _join(service, session, game, "gjoi")
    return [("gjoi", "game", b"")]


@command("gqwk")
def quick_join(service, session, frame):
    refused = _needs_persona(session, "gqwk")
    if refused:
        return refused
    for game in _games(service).values():
        if session.id not in game["sessions"]:
            return _join(service, session, game, "gqwk")
    return [("gqwk", "game", b"")]


def _hosted_by(service, session, reply_command):
    game = _own_game(service, session)
    if game is None:
        return None, [(reply_command, "game", b"")]
    if game["HOST"] != session.persona:
        return None, [(reply_command, "host", b"")]
    return game, None


@command("gsta")
def start(service, session, frame):
    game, refused = _hosted_by(service, session, "gsta")
    if refused:
        return refused
    payload = game_payload(game)
    _tell(service, game, lambda _: [("+ses", 0, payload)], exclude=session.id)
    return [("gsta", 0, wire.format_fields({"IDENT": game["IDENT"]})), ("+ses", 0, payload)]


def _sessions_of(service, game):
    return [service.sessions[s] for s in sorted(game["sessions"]) if s in service.sessions]


@command("gdel")
def delete(service, session, frame):
    game, refused = _hosted_by(service, session, "gdel")
    if refused:
        return refused
    _games(service).pop(game["IDENT"], None)
    service.emit({"event": "game", "op": "deleted", "ident": game["IDENT"]})
    for other in _sessions_of(service, game):
        if other.id != session.id:
            _push_later(service, other.id, [_who(other, 0)])
    return [("gdel", 0, b""), _who(session, 0)]


@command("glea")
def leave(service, session, frame):
    game = _own_game(service, session)
    if game is None:
        return [("glea", "game", b"")]
    game["sessions"].discard(session.id)
    game["players"] = [p for p in game["players"] if p.get("session") != session.id]
    payload = game_payload(game)
    _tell(service, game, lambda _: [("+mgm", 0, payload)])
    return [("glea", 0, b""), _who(session, 0)]


@command("madr")
def machine_address(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    _record(service, "madr", fields)
    game = _own_game(service, session)
    for player in (game or {}).get("players", []):
        if player["OPPO"] == fields.get("PERS"):
            return [("madr", 0, wire.format_fields({"PERS": player["OPPO"], "MADDR": player["MADDR"],
                                                     "ADDR": records.address_value(player["ADDR"])}))]
    return [("madr", "pers", b"")]


def _find(service, request):
    games = _games(service)
    if "game" in request:
        return games[int(request["game"])]
    if not games:
        raise KeyError("no game")
    return games[max(games)]


def _push_game(service, game, command_name="+mgm"):
    payload = game_payload(game)
    _tell(service, game, lambda _: [(command_name, 0, payload)])
    return payload


async def control(service, op, request):
    """game_member {game, persona, addr, laddr, maddr}: a member that is no lobby session
    (addresses dotted; maddr defaults to the "$" form of addr); game_drop {game, persona};
    game_host {game, persona}: another host; game_push {game, command}: the game as it is.
    The game defaults to the newest. The reply holds the game's ident and its '+mgm' text."""
    game = _find(service, request)
    if op == "game_member":
        address = _address(request["addr"])
        game["players"].append({"OPPO": request["persona"], "ADDR": address,
                                "LADDR": _address(request.get("laddr", request["addr"])),
                                "MADDR": request.get("maddr", records.machine_address(address))})
    elif op == "game_drop":
        game["players"] = [p for p in game["players"] if p["OPPO"] != request["persona"]]
    elif op == "game_host":
        game["HOST"] = request["persona"]
    elif op != "game_push":
        raise ValueError("unknown op %s" % op)
    payload = _push_game(service, game, request.get("command", "+mgm"))
    await asyncio.sleep(0)  # the pushes go out before the reply
    return {"ident": game["IDENT"], "record": payload}
