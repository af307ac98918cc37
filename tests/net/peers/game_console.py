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
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))

from console_member import join_member  # noqa: E402
from client import gamepacket as gp  # noqa: E402


def main():
    member = None
    console = gp.PeerConnection()
    widths = {}
    values = {}
    entries = {}
    packets = 0

    def answer(text):
        print(text, flush=True)

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        try:
            if command == "join":
                member = join_member(args)
                answer("state %d" % member.engine.state)
            elif command == "widths":
                widths[int(args[0])] = [int(w) for w in args[1:]]
                answer("ok")
            elif command == "poll":
                deadline = time.monotonic() + float(args[0])
                while True:
                    got = member.receive(max(0.0, deadline - time.monotonic()))
                    if got is None:
                        break
                    kind, payload = got
                    if kind != gp.LINK_KIND:
                        continue
                    packet = console.receive(payload, lambda i: widths.get(i, ()))
                    if packet is None:
                        continue
                    packets += 1
                    for e in packet.entries:
                        if e.fields:
                            values[e.net_id] = e.fields[0][0]
                        entries[e.net_id] = entries.get(e.net_id, 0) + 1
                    member.send(gp.LINK_KIND, console.send([]))
                    deadline = min(deadline, time.monotonic() + 0.001)
                answer(" ".join(["seen %d" % packets] + ["%d=%d/%d" % (i, values.get(i, -1), n)
                                                         for i, n in sorted(entries.items())]))
            else:
                answer("error unknown command")
        except Exception as error:  # a bad line is answered, never the end of the console
            answer("error %s" % error)
    if member is not None:
        member.close()


if __name__ == "__main__":
    main()
