"""Members of a lobby game that find their links from the game's record, driven by lines on
standard input ("python3 -m client game"). Every command answers one line:

  join NAME PERSONA HOSTPORT RECORDHEX
          the member PERSONA of the game record ('+mgm' text, hex) on its own ADDR and the
          game port HOSTPORT, connecting to the host (HOST of the record) at its ADDR and the
          same port; "ok NAME LINKNAME"
  wait NAME SECONDS      "state S" once connected or the time is up
  send NAME KIND HEX     one game packet ("-" for none); "sent RESULT"
  recv NAME SECONDS      "recv KIND HEX" of the next packet, or "none"
  close NAME             disconnects and closes; "ok"
It ends at the end of its input.

The address names come from the record as the host's ConnApi makes them: a player's public
address is its ADDR and its private one its LADDR, and a description without an address name
is named "$%08x$%08x" of the two.
"""

from . import ident
from .line_peer import serve
from .member import Member


def _fields(text):
    """KEY=value lines of a record; values unquoted (the record's texts are plain here)."""
    fields = {}
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if sep:
            if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
                value = value[1:-1]
            fields[key.strip().upper()] = value
    return fields


def players(record):
    """(persona, public address, private address) of each player of a '+mgm' record."""
    fields = _fields(record) if isinstance(record, str) else record
    out = []
    for index in range(int(fields.get("COUNT", "0"))):
        persona = fields.get("OPPO%d" % index)
        if persona is None:
            break
        public = fields.get("ADDR%d" % index, "0.0.0.0")
        private = fields.get("LADDR%d" % index, public)
        out.append((persona, public, private))
    return out


def address_names(record):
    """{persona: address name} of the record's players."""
    return {persona: ident.address_name(public, private)
            for persona, public, private in players(record)}


def member_for(record, persona, host_port):
    """A Member of `persona` bound on its public address and the game port, connecting to the
    record's host."""
    fields = _fields(record)
    listed = {p: (public, private) for p, public, private in players(fields)}
    host = fields.get("HOST")
    if persona not in listed or host not in listed:
        raise ValueError("the record names no player %r or host %r" % (persona, host))
    host_public, host_private = listed[host]
    public, private = listed[persona]
    # Every side of a game uses the same game port, which the host's link expects.
    return Member(host_public, host_port, public, host_port, host_public=host_public,
                  host_private=host_private, public=public, private=private)


def member_commands(members):
    """The commands on joined members, {name: Member}, that every lobby-game peer answers."""
    def wait(args):
        member = members[args[0]]
        member.connected(float(args[1]))
        return "state %d" % member.engine.state

    def send(args):
        payload = bytes.fromhex(args[2]) if len(args) > 2 and args[2] != "-" else b""
        return "sent %d" % members[args[0]].send(int(args[1], 0), payload)

    def recv(args):
        got = members[args[0]].receive(float(args[1]))
        return "recv %d %s" % (got[0], got[1].hex() or "-") if got else "none"

    def close(args):
        members.pop(args[0]).disconnect()
        return "ok"

    return {"wait": wait, "send": send, "recv": recv, "close": close}


def main(lines=None, write=None):
    members = {}

    def join(args):
        name, persona, host_port, record = args
        member = member_for(bytes.fromhex(record).decode("latin-1"), persona, int(host_port))
        members[name] = member
        return "ok %s %s" % (name, member.link_name)

    serve(dict(member_commands(members), join=join), lines, write)
    for member in members.values():
        member.close()
