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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))

from console_member import join_member, poll_link  # noqa: E402
from client.line_peer import serve  # noqa: E402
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

    def join(args):
        nonlocal member
        member = join_member(args)
        return "state %d" % member.engine.state

    def target(args):
        widths[int(args[0])] = int(args[1])
        return "ok"

    def take(payload):
        delivered = client.receive(payload)
        if delivered is None:
            return None
        values.extend(m.body for m in delivered)
        # Session info is not reliable: until the index comes the console asks for it again,
        # then reports its level with every answer.
        if client.player_index is None:
            client.ask_index()
        else:
            client.report_level(LEVEL_KNOWS_INDEX)
        return client.packet()

    def poll(args):
        poll_link(member, float(args[0]), take)
        index = -1 if client.player_index is None else client.player_index
        return "got %d %d" % (len(values), index)

    serve({"join": join, "target": target, "poll": poll,
           "list": lambda args: " ".join(["list"] + [str(v) for v in values])})
    if member is not None:
        member.close()


if __name__ == "__main__":
    main()
