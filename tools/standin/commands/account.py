"""Log-in commands: 'auth', 'lath', 'acct', 'pass', 'pers', 'sele', 'move', 'room', 'snap'.

Accounts come from the service's account table (name -> {"pass": text, "personas": [...]}),
filled by --accounts FILE or the control op "account". PASS arrives as "~" and 30 enciphered
characters, deciphered with the session's SKEY; a PASS without "~" is taken as sent.
Options of an account, checked after the password in this order:
  down: TEXT   the service is down: 'down' with DOWN = TEXT
  dash: true   the account is not validated: 'dash'
  tos: true    the terms must be accepted: 'tosa' until the request carries TOS=1
  share: true  the mail options must be given: 'shar' until the request carries SHARE
An account without personas is answered with an empty PERSONAS.

'lath' logs in with NAME and LKEY, the key that the account's last 'pers' reply gave; a key
that is not that one is 'pass'. Every log-in request is recorded as a "fields" event with
the SHARE, SPAM, TOS, MAC, LKEY and PERS fields it carried (never PASS).

Natural errors: 'miss' NAME or PASS missing, 'imst' unknown account, 'pass' wrong password,
'logn' the account is logged in on another session, 'pers' unknown persona (or no log-in),
'auth' a request that needs a log-in, 'room' unknown room. Other statuses come by rule."""

import os

from .. import keepalive, records, wire
from . import command


def _lobby(service):
    # One room model per service, with a main room that every log-in sees.
    model = getattr(service, "lobby_model", None)
    if model is None:
        model = records.LobbyModel()
        model.add_room(1, "Main Hall", 50)
        model.add_room(2, "Side Room", 10)
        service.lobby_model = model
        service.logged_in = {}
    return model


def _password(session, value):
    if value.startswith("~"):
        if session.session_key is None:
            return None
        return wire.password_decode(value[1:], session.session_key)
    return value


RECORDED = ("SHARE", "SPAM", "TOS", "MAC", "LKEY", "PERS", "MULTIPERS")


def _record(service, session, command_name, fields):
    seen = {k: fields[k] for k in RECORDED if k in fields}
    service.emit({"event": "fields", "session": session.id, "command": command_name,
                  "fields": seen})


def _account_rules(account, fields, reply_command):
    """The options' answer, or None when the log-in goes through."""
    if account.get("down") is not None:
        return [(reply_command, "down", wire.format_fields({"DOWN": account["down"]}))]
    if account.get("dash"):
        return [(reply_command, "dash", b"")]
    if account.get("tos") and fields.get("TOS") != "1":
        return [(reply_command, "tosa", b"")]
    if account.get("share") and "SHARE" not in fields:
        return [(reply_command, "shar", b"")]
    return None


def _log_in(service, session, fields, reply_command):
    _lobby(service)
    _record(service, session, reply_command, fields)
    name = fields.get("NAME")
    given = fields.get("LKEY") if reply_command == "lath" else fields.get("PASS")
    if not name or given is None:
        return [(reply_command, "miss", b"")]
    account = service.accounts.get(name)
    if account is None:
        return [(reply_command, "imst", b"")]
    if reply_command == "lath":
        keys = getattr(service, "login_keys", {})
        if given != keys.get(name):
            return [(reply_command, "pass", b"")]
    else:
        plain = _password(session, given)
        service.emit({"event": "password", "session": session.id, "command": reply_command,
                      "plain": plain})
        if plain != account.get("pass"):
            return [(reply_command, "pass", b"")]
    refused = _account_rules(account, fields, reply_command)
    if refused:
        return refused
    other = service.logged_in.get(name)
    if other is not None and other != session.id and other in service.sessions:
        return [(reply_command, "logn", b"")]
    service.logged_in[name] = session.id
    session.account = name
    personas = ",".join(account.get("personas", []))
    return [(reply_command, 0, wire.format_fields(
        {"NAME": name, "ADDR": session.peer_host, "PERSONAS": personas}))]


@command("auth")
def authenticate(service, session, frame):
    return _log_in(service, session, wire.parse_fields(frame.payload), "auth")


@command("lath")
def key_log_in(service, session, frame):
    return _log_in(service, session, wire.parse_fields(frame.payload), "lath")


@command("acct")
def create_account(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    name = fields.get("NAME")
    if name and name not in service.accounts and fields.get("PASS") is not None:
        plain = _password(session, fields["PASS"])
        service.accounts[name] = {"pass": plain, "personas": [name]}
    return _log_in(service, session, fields, "acct")


@command("pass")
def change_password(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    account = getattr(session, "account", None)
    if account is None:
        return [("pass", "auth", b"")]
    if fields.get("PASS") is None or fields.get("NEWPASS") is None:
        return [("pass", "miss", b"")]
    if _password(session, fields["PASS"]) != service.accounts[account].get("pass"):
        return [("pass", "pass", b"")]
    service.accounts[account]["pass"] = _password(session, fields["NEWPASS"])
    return [("pass", 0, b"")]


@command("pers")
def persona(service, session, frame):
    model = _lobby(service)
    account = getattr(session, "account", None)
    if account is None:
        return [("pers", "auth", b"")]
    asked = wire.parse_fields(frame.payload)
    _record(service, session, "pers", asked)
    wanted = asked.get("PERS", "")
    if wanted not in service.accounts[account].get("personas", []):
        return [("pers", "pers", b"")]
    session.persona = wanted
    user = {"I": 100 + session.id, "N": wanted, "A": 0x7F000001, "F": records.USER_SELF}
    key = os.urandom(8).hex()
    if not hasattr(service, "login_keys"):
        service.login_keys = {}
    service.login_keys[account] = key
    fields = {"PERS": wanted, "LKEY": key, "IDLE": keepalive.announce(service, session)}
    payload = wire.format_fields(fields) + records.record(records.user_fields(user))
    del model
    return [("pers", 0, payload)]


@command("sele")
def select(service, session, frame):
    model = _lobby(service)
    fields = wire.parse_fields(frame.payload)
    replies = [("sele", 0, wire.format_fields({"MORE": 1, "SLOTS": 4, "STATS": fields.get("STATS", "0")}))]
    if fields.get("ROOMS") == "1":
        for room in model.rooms.values():
            replies.append(("+rom", 0, records.push_room(room).payload))
    return replies


def _enter(service, session, reply_command, fields):
    model = _lobby(service)
    if getattr(session, "persona", None) is None:
        return [(reply_command, "auth", b"")]
    name = fields.get("NAME")
    room = None
    for candidate in model.rooms.values():
        if name is not None and candidate.get("N") == name:
            room = candidate
        elif name is None and str(candidate.get("I")) == fields.get("IDENT"):
            room = candidate
    if room is None:
        return [(reply_command, "room", b"")]
    entry = {"IDENT": room["I"], "NAME": room["N"], "COUNT": room.get("T", 0) + 1,
             "FLAGS": room.get("F", 0)}
    replies = [(reply_command, 0, wire.format_fields(entry))]
    user = {"I": 100 + session.id, "N": session.persona, "A": 0x7F000001,
            "F": records.USER_SELF}
    for other in list(model.users.values()):
        if other.get("room") == room["I"]:
            shown = {k: v for k, v in other.items() if k != "room"}
            replies.append(("+usr", 0, records.record(records.user_fields(shown))))
    replies.append(("+usr", 0, records.record(records.user_fields(user))))
    return replies


@command("move")
def move(service, session, frame):
    return _enter(service, session, "move", wire.parse_fields(frame.payload))


@command("room")
def room(service, session, frame):
    return _enter(service, session, "room", wire.parse_fields(frame.payload))


@command("snap")
def snapshot(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    chan = fields.get("CHAN", "0")
    return [("snap", 0, wire.format_fields({"CHAN": chan, "START": fields.get("START", "0")}))]
