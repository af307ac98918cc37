"""A console's end of one game connection for the C++ tests: the scripted client's Member
(tools/client/member.py) joined to the test's game port, with seeded faults on its sends, and
a gamepacket PeerConnection on its game link that acknowledges every packet it takes. Every
command answers one line:

  join HOSTPORT SEED LOSS DUP JMIN JMAX   joins 127.0.0.1:HOSTPORT; "state S" once connected
  widths NETID W...                       the field widths of that id's bodies; "ok"
  poll SECONDS                            takes what arrived within SECONDS (answering each
                                          packet with an acknowledgement); "seen PACKETS
                                          ID=VALUE/COUNT ..." (last first field, entries)
It ends at the end of its input.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))

from console_member import join_member, poll_link  # noqa: E402
from client import gamepacket as gp  # noqa: E402
from client.line_peer import serve  # noqa: E402


def main():
    member = None
    console = gp.PeerConnection()
    widths = {}
    values = {}
    entries = {}
    packets = 0

    def join(args):
        nonlocal member
        member = join_member(args)
        return "state %d" % member.engine.state

    def set_widths(args):
        widths[int(args[0])] = [int(w) for w in args[1:]]
        return "ok"

    def take(payload):
        nonlocal packets
        packet = console.receive(payload, lambda i: widths.get(i, ()))
        if packet is None:
            return None
        packets += 1
        for e in packet.entries:
            if e.fields:
                values[e.net_id] = e.fields[0][0]
            entries[e.net_id] = entries.get(e.net_id, 0) + 1
        return console.send([])

    def poll(args):
        poll_link(member, float(args[0]), take)
        return " ".join(["seen %d" % packets] + ["%d=%d/%d" % (i, values.get(i, -1), n)
                                                 for i, n in sorted(entries.items())])

    serve({"join": join, "widths": set_widths, "poll": poll})
    if member is not None:
        member.close()


if __name__ == "__main__":
    main()
