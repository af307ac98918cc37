"""Members of a lobby game for the ConnApi tests, driven by lines on stdin. A joined member is
the scripted client's Member (tools/client/member.py), which works out its link name and
identifier by itself; a listening host is a game link on a listening UDP comm record, for a
ConnApi that joins. Each binds its own 127.0.0.x address. Every command answers one line:

  join NAME ADDR PORT HOSTADDR HOSTPORT HOSTPUB HOSTPRIV PUB PRIV
                         a Member on ADDR:PORT connecting to the host; "ok NAME LINKNAME"
                         (addresses dotted; the four of the address names as the lobby has them)
  host NAME ADDR PORT OWN PEER PEERADDR PEERPORT
                         listens on ADDR:PORT for PEERADDR:PEERPORT under "OWN-PEER"; "ok NAME"
  wait NAME SECONDS      "state S" once connected or the time is up
  send NAME KIND HEX     one game packet ("-" for none); "sent RESULT"
  recv NAME SECONDS      "recv KIND HEX" of the next packet, or "none"
  take SECONDS           every packet waiting at any member, once one is there or the time is
                         up: "took", then " NAME KIND HEX" for each packet in arrival order
                         per member
  mute NAME [KIND HEX]   sends nothing more (after one last game packet, when given); "ok"
  close NAME             disconnects (a UDP comm disconnect) and closes; "ok"
It ends at the end of its input.
"""

import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))

from client import commudp, gamelink, ident  # noqa: E402
from client.faults import Faults  # noqa: E402
from client.game import member_commands  # noqa: E402
from client.line_peer import serve  # noqa: E402
from client.member import Member, now_ms  # noqa: E402


class Host(Member):
    """The listening side: the same loop as a Member on a listening record."""

    def __init__(self, address, port, own, peer, peer_address, peer_port):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, port))
        self.socket.settimeout(0.005)
        self.address, self.port = self.socket.getsockname()
        self.link_name = ident.link_name(own, peer)
        self.engine = commudp.CommUdp()
        self.link = gamelink.GameLink(self.engine, now_ms())
        self.faults = None
        self.lock = threading.Condition()
        with self.lock:
            self.engine.listen("%s:%d:%d#%s" % (peer_address, port, peer_port, self.link_name),
                               now_ms())
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()


# How often a take looks at the members while none has a packet.
TAKE_POLL_SECONDS = 0.002


def take(members, seconds):
    """(name, kind, payload) of every packet waiting at the members, once at least one is
    there or the seconds are up."""
    deadline = time.monotonic() + seconds
    while True:
        got = []
        for name, member in members.items():
            while (item := member.receive(0)) is not None:
                got.append((name, item[0], item[1]))
        if got or time.monotonic() >= deadline:
            return got
        time.sleep(TAKE_POLL_SECONDS)


def run(lines=None, write=None):
    members = {}

    def join(args):
        name, address, port, host, host_port, host_public, host_private, public, private = args
        member = Member(host, int(host_port), address, int(port),
                        host_public=host_public, host_private=host_private,
                        public=public, private=private)
        members[name] = member
        return "ok %s %s" % (name, member.link_name)

    def host(args):
        name, address, port, own, peer, peer_address, peer_port = args
        members[name] = Host(address, int(port), own, peer, peer_address, int(peer_port))
        return "ok %s" % name

    def took(args):
        return "took" + "".join(" %s %d %s" % (name, kind, payload.hex() or "-")
                                for name, kind, payload in take(members, float(args[0])))

    def mute(args):
        member = members[args[0]]
        # One hold of the lock: nothing the member sends can follow the last packet.
        with member.lock:
            if len(args) > 2:
                member.send(int(args[1], 0), bytes.fromhex(args[2]))
            member.set_faults(Faults(1, 1.0))
        return "ok"

    serve(dict(member_commands(members), join=join, host=host, take=took, mute=mute), lines, write)
    for member in members.values():
        member.close()


if __name__ == "__main__":
    run()
