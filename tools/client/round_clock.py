"""The round end (family 12, on the singleton of owner 255 and serial 12) and the session clock
(family 13, the fixed net id 0xFF00000D). Written from the wire format over the bit stream of
bitstream.py, independently of the server.

The round end, server to every console: the winning team (2 bits); a bit and, when set, the
winner's avatar net id; the delay in ticks (a raw float); four bits, the pending level change's
flags (freeze, outcome, change map, restart); the next map as a compact integer.

The clock's state (each packet's entry for it) and a console's clock message carry the same
three optional parts, each behind a bit: the clock jump (one raw float); a ping (two raw
floats: on the server's side now and latency + now, on a console's its send time and its
estimate); an answer (three raw floats: the console's send time, its estimate less the
server's receive time, and the server's now less the receive time). A console's answer to the
server's ping and its jump are read and ignored; the server answers its own ping for ten
seconds from its arrival.
"""

from client.bitstream import BitStream, bits_float, float_bits

ROUND_END = 12
CLOCK = 13
ROUND_END_ID = (255 << 24) | ROUND_END
CLOCK_ID = 0xFF00000D
TEAM_BITS = 2


def _float(s, v):
    s.write_u32(float_bits(v))


def _read_float(s):
    v = s.read_u32()
    return None if v is None else bits_float(v)


def write_round_end(s, team, winner, delay, flags, next_map):
    """`winner`: an avatar net id or None; `flags`: four truths."""
    s.write_bits(team, TEAM_BITS)
    if s.write_bool(winner is not None):
        s.write_net_id(winner)
    _float(s, delay)
    for flag in flags:
        s.write_bool(bool(flag))
    s.write_compact_int(next_map)


def round_end(team, winner, delay, flags, next_map):
    s = BitStream()
    write_round_end(s, team, winner, delay, flags, next_map)
    return s.to_bytes(), s.position


def read_round_end(s):
    out = {"team": s.read_bits(TEAM_BITS), "winner": None}
    if s.read_bool():
        out["winner"] = s.read_net_id()
    out["delay"] = _read_float(s)
    out["flags"] = tuple(s.read_bool() for _ in range(4))
    out["next_map"] = s.read_compact_int()
    return out


def clock_message(jump=None, ping=None, answer=None):
    """A console's clock message: each part a float, a pair or a triple, or None."""
    s = BitStream()
    if s.write_bool(jump is not None):
        _float(s, jump)
    if s.write_bool(ping is not None):
        for v in ping:
            _float(s, v)
    if s.write_bool(answer is not None):
        for v in answer:
            _float(s, v)
    return s.to_bytes(), s.position


def ping(send_time, estimate):
    return clock_message(ping=(send_time, estimate))


def read_clock(s):
    """The server's clock state or a console's message: {jump, ping, answer}, None for each
    part that is absent."""
    out = {"jump": None, "ping": None, "answer": None}
    if s.read_bool():
        out["jump"] = _read_float(s)
    if s.read_bool():
        out["ping"] = (_read_float(s), _read_float(s))
    if s.read_bool():
        out["answer"] = (_read_float(s), _read_float(s), _read_float(s))
    return out
