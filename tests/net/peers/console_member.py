"""The link half of the test consoles: the scripted client's Member joined to the test's game
port on loopback, with seeded faults on its own sends."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))

from client.faults import Faults  # noqa: E402
from client.member import Member  # noqa: E402


def join_member(args):
    """`join HOSTPORT SEED LOSS DUP JMIN JMAX`'s arguments: a connected Member."""
    port, seed, loss, dup, low, high = args
    member = Member("127.0.0.1", int(port), address="127.0.0.1", port=0,
                    faults=Faults(int(seed), float(loss), float(dup), (float(low), float(high))))
    member.connected(30)
    return member
