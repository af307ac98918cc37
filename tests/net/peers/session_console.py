"""A console in a game session for the C++ tests: the scripted client's Member
(tools/client/member.py) joined to the test's game port, with seeded faults on its sends, and
a SessionClient (tools/client/session.py) on its game link that answers every packet it takes
with its own (its acknowledgements, and a request for its index until it has it, then
level 1). Every command answers one line:

  join HOSTPORT SEED LOSS DUP JMIN JMAX   joins 127.0.0.1:HOSTPORT; "state S" once connected
  target NETID BITS                       messages to NETID carry one BITS-bit value; "ok"
  poll SECONDS                            takes what arrived within SECONDS; "got COUNT INDEX"
                                          (messages delivered so far, player index or -1)
  list                                    "list V..." the values delivered, in order
It ends at the end of its input.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))

from console_member import join_member  # noqa: E402
from client import gamepacket as gp  # noqa: E402
from client.session import LEVEL_KNOWS_INDEX, SessionClient  # noqa: E402


def main():
    member = None
    widths = {}

    def read_message(target, stream):
        bits = widths.get(target)
        if bits is None:
            return None
        return stream.read_bits(bits)

    client = SessionClient(read_message)
    values = []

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
            elif command == "target":
                widths[int(args[0])] = int(args[1])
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
                    delivered = client.receive(payload)
                    if delivered is None:
                        continue
                    values.extend(m.body for m in delivered)
                    # Session info is not reliable: until the index comes the console asks
                    # for it again, then reports its level with every answer.
                    if client.player_index is None:
                        client.ask_index()
                    else:
                        client.report_level(LEVEL_KNOWS_INDEX)
                    member.send(gp.LINK_KIND, client.packet())
                    deadline = min(deadline, time.monotonic() + 0.001)
                index = -1 if client.player_index is None else client.player_index
                answer("got %d %d" % (len(values), index))
            elif command == "list":
                answer(" ".join(["list"] + [str(v) for v in values]))
            else:
                answer("error unknown command")
        except Exception as error:  # a bad line is answered, never the end of the console
            answer("error %s" % error)
    if member is not None:
        member.close()


if __name__ == "__main__":
    main()
