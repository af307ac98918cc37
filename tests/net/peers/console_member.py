"""The link half of the test consoles: the scripted client's Member joined to the test's game
port on loopback, with seeded faults on its own sends."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))

from client import gamepacket as gp  # noqa: E402
from client.faults import Faults  # noqa: E402
from client.member import Member  # noqa: E402


def join_member(args):
    """`join HOSTPORT SEED LOSS DUP JMIN JMAX`'s arguments: a connected Member."""
    port, seed, loss, dup, low, high = args
    member = Member("127.0.0.1", int(port), address="127.0.0.1", port=0,
                    faults=Faults(int(seed), float(loss), float(dup), (float(low), float(high))))
    member.connected(30)
    return member


def poll_link(member, seconds, answer):
    """Hands `answer` each game link packet that arrives within the seconds; it returns the
    packet that answers it, or None for one it did not take. Once one is answered, only what
    has already arrived is taken."""
    deadline = time.monotonic() + seconds
    while True:
        got = member.receive(max(0.0, deadline - time.monotonic()))
        if got is None:
            return
        kind, payload = got
        if kind != gp.LINK_KIND:
            continue
        reply = answer(payload)
        if reply is None:
            continue
        member.send(gp.LINK_KIND, reply)
        deadline = min(deadline, time.monotonic() + 0.001)
