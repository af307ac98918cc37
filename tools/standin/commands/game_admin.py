"""Commands of a hosting server: 'move' (also leaving a room), 'gset', 'gban', 'onln',
'rank', 'gpss'; and the service's "$" pushes ("$gps", "$cre", "$del"). PARAMS is read with
the published settings' reader (game_params.py).

Every command is told to the control as {"event": "hosting", "command", "session",
"fields", ...} with what was decoded: PARAMS as "params" (a list of signed 32-bit words),
'gban' names as "names", 'gpss' STATUS as "status" (bits), 'rank' as tab-divided fields.

Answers: 'onln' gives the user record of a persona that a session logged in with or that an
account holds (PERS as asked, N, I, A, M), else 'imst'; the others answer status 0 and no
fields, which rules can change."""

from .. import game_params, records, wire
from . import command
from .account import _enter

FLAG_LETTERS = records.FLAG_LETTERS


# ---------------------------------------------------------------- flags

def flag_bits(letters):
    """The bits of a flags value written as letters."""
    bits = 0
    for letter in letters:
        index = FLAG_LETTERS.find(letter)
        if index < 0:
            raise ValueError("not a flag letter: %r" % letter)
        bits |= 1 << index
    return bits


# ---------------------------------------------------------------- the service's pushes

def dollar_frame(name, fields=None):
    """A "$gps", "$cre" or "$del" frame as (command, status, payload)."""
    if name not in ("$gps", "$cre", "$del"):
        raise ValueError("not a service push: %r" % name)
    return (name, 0, wire.format_fields(fields or {}))


# ---------------------------------------------------------------- commands

def _tell(service, session, frame, **decoded):
    fields = wire.parse_fields(frame.payload)
    event = {"event": "hosting", "command": frame.command, "session": session.id, "fields": fields}
    event.update(decoded)
    service.emit(event)
    return fields


def _params(fields):
    text = fields.get("PARAMS")
    if text is None:
        return None
    try:
        return game_params.params_words(text)
    except ValueError:
        return "invalid"


@command("move")
def move(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    _tell(service, session, frame)
    if fields.get("NAME") is None and fields.get("IDENT") == "0":
        return [("move", 0, wire.format_fields({"IDENT": 0}))]
    return _enter(service, session, "move", fields)


@command("gset")
def game_settings(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    _tell(service, session, frame, params=_params(fields))
    return [("gset", 0, b"")]


@command("gban")
def game_bans(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    names = []
    for key in ("BAN", "UNBAN", "BANLIST", "UNBANLIST"):
        if key in fields:
            names = fields[key].split(",") if key.endswith("LIST") else [fields[key]]
    _tell(service, session, frame, names=names, length=len(frame.text()))
    return [("gban", 0, b"")]


def _known_persona(service, persona):
    wanted = persona.lower()
    for other in service.sessions.values():
        if (getattr(other, "persona", None) or "").lower() == wanted:
            return other.persona, other.id
    for account in service.accounts.values():
        for name in account.get("personas", []):
            if name.lower() == wanted:
                return name, 0
    return None, None


@command("onln")
def online(service, session, frame):
    fields = _tell(service, session, frame)
    asked = fields.get("PERS", "")
    name, number = _known_persona(service, asked)
    if name is None:
        return [("onln", "imst", wire.format_fields({"PERS": asked}))]
    user = {"I": 100 + number, "N": name, "A": 0x7F000001}
    payload = wire.format_fields({"PERS": asked, "M": "member"}) + records.record(records.user_fields(user))
    return [("onln", 0, payload)]


@command("rank")
def rank(service, session, frame):
    text = frame.text()
    _tell(service, session, frame, tabs=text.count("\t"), blanks_outside_quotes=_blanks_outside(text))
    return [("rank", 0, b"")]


def _blanks_outside(text):
    count, quoted = 0, False
    for c in text:
        if c == '"':
            quoted = not quoted
        elif c in " \n" and not quoted:
            count += 1
    return count


@command("gpss")
def game_status(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    try:
        status = flag_bits(fields.get("STATUS", ""))
    except ValueError:
        status = None
    _tell(service, session, frame, status=status)
    return [("gpss", 0, b"")]
