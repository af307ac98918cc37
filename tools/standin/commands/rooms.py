"""Rooms with entry filters and the lobby room a log-in lands in.

A room's entry filter is its "C" numbers: a value and a mask compared with the user's first
attribute, the count of the conditions that follow, then the conditions (operand << 2 | kind;
kind 0 equal, 1 not equal) on attributes 3 and up. The control op

  room_setup {rooms: [{ident, name, capacity, filter: [numbers]}], replace, lobby: {ident, name},
              attributes: [numbers]}

replaces (or adds to) the room list; with "lobby" every 'sele' that asks for the rooms is
followed by the server's own user in that room with the given attributes ('+who' with RI),
which is what a client's room filters are evaluated against."""

from .. import records, wire
from . import HANDLERS
from .account import _lobby

_plain_select = HANDLERS["sele"]


def _select(service, session, frame):
    replies = _plain_select(service, session, frame)
    setup = getattr(service, "room_setup", None)
    fields = wire.parse_fields(frame.payload)
    if setup is None or setup.get("lobby") is None or fields.get("ROOMS") != "1":
        return replies
    lobby = setup["lobby"]
    user = {"I": 100 + session.id, "N": getattr(session, "persona", None) or "", "A": 0x7F000001,
            "F": records.USER_SELF}
    room = {"I": int(lobby["ident"]), "N": lobby.get("name", "Lobby"), "T": 1, "F": 0, "G": 0, "GC": 0}
    who = records.push_who(user, setup.get("attributes", [0]), room)
    # The own user and its room before the room list, so that the filters have their values.
    return replies[:1] + [("+who", 0, who.payload)] + replies[1:]


HANDLERS["sele"] = _select


def control(service, op, request):
    if op != "room_setup":
        return {"ok": False, "text": "unknown op"}
    model = _lobby(service)
    if request.get("replace"):
        model.rooms.clear()
    for room in request.get("rooms", []):
        more = {}
        if room.get("filter") is not None:
            more["C"] = [int(n) for n in room["filter"]]
        model.add_room(int(room["ident"]), room["name"], int(room.get("capacity", 10)), **more)
    service.room_setup = {"lobby": request.get("lobby"), "attributes": request.get("attributes", [0])}
    return {"ok": True}
