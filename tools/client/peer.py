"""A line protocol for C++ tests. Every command answers one line.

  listen TEXT                 an engine listening; "port N"
  connect TEXT                an engine connecting; "port N"
  bind PORT                   a bare socket (0: any port); "port N"
  faults SEED LOSS DUP JMIN JMAX   seeded faults on the engine's sends; "ok"
  send HEX | sendu HEX        a reliable or unreliable packet; "sent RESULT"
  recv SECONDS                "recv RELIABLE HEX" with the next packet, or "none"
  wait STATE SECONDS          "state S" once the engine reaches STATE or the time is up
  raw PORT WORD ACK HEX [APPENDED_HEX ...]   a hand-made datagram; "sent"
  capture SECONDS             on a bare socket: "datagram FROMPORT HEX", or "none"
  stats                       "stats NAME=VALUE ..."
  link listen TEXT | link connect TEXT   a game link on an engine; "port N"; then recv
                              answers "recv KIND HEX" and stats holds the link's figures
  lsend KIND HEX              a link packet of that kind (bit 6 asks for a trailer); "sent RESULT"
It ends at the end of its input.
"""

from . import commudp, gamelink, ident, net
from .faults import Faults
from .line_peer import serve


class _Peer:
    def __init__(self):
        self.endpoint = None

    def commands(self):
        return {"listen": lambda args: self.replace(lambda: net.listen(args[0])),
                "connect": lambda args: self.replace(lambda: net.connect(args[0])),
                "bind": lambda args: self.replace(lambda: net.Endpoint(int(args[0]))),
                "link": lambda args: self.replace(lambda: _link(args[0], args[1])),
                "lsend": self.link_send, "faults": self.faults,
                "send": lambda args: self.send(args, True), "sendu": lambda args: self.send(args, False),
                "recv": self.recv, "wait": self.wait, "raw": self.raw, "capture": self.capture,
                "stats": self.stats}

    def replace(self, make):
        """A new endpoint in place of the last one, which is closed first."""
        if self.endpoint is not None:
            self.endpoint.close()
        self.endpoint = make()
        return "port %d" % self.endpoint.port

    def link_send(self, args):
        kind = int(args[0], 0)
        payload = bytes.fromhex(args[1]) if len(args) > 1 and args[1] != "-" else b""
        endpoint = self.endpoint
        return "sent %d" % endpoint.call(lambda: _link_send(endpoint, kind, payload))

    def faults(self, args):
        seed, loss, duplicate, low, high = args
        self.endpoint.set_faults(Faults(int(seed), float(loss), float(duplicate),
                                        (float(low), float(high))))
        return "ok"

    def send(self, args, reliable):
        payload = bytes.fromhex(args[0]) if args else b""
        endpoint = self.endpoint
        return "sent %d" % endpoint.call(lambda: endpoint.engine.send(payload, reliable, net.now_ms()))

    def recv(self, args):
        item = []
        endpoint = self.endpoint
        endpoint.wait(lambda: bool(item) or _take(endpoint, item), float(args[0]))
        return "recv %d %s" % (int(item[0][0]), item[0][1].hex()) if item else "none"

    def wait(self, args):
        state = int(args[0])
        endpoint = self.endpoint
        endpoint.wait(lambda: endpoint.engine.state == state, float(args[1]))
        return "state %d" % endpoint.call(lambda: endpoint.engine.state)

    def raw(self, args):
        port, word, ack = int(args[0]), int(args[1], 0), int(args[2], 0)
        payload = bytes.fromhex(args[3]) if len(args) > 3 and args[3] != "-" else b""
        appended = [bytes.fromhex(a) for a in args[4:]]
        self.endpoint.raw(port, commudp.encode(word, ack, payload, appended))
        return "sent"

    def capture(self, args):
        endpoint = self.endpoint
        if not endpoint.wait(lambda: bool(endpoint.captured), float(args[0])):
            return "none"
        port, data = endpoint.call(lambda: endpoint.captured.pop(0))
        return "datagram %d %s" % (port, data.hex())

    def stats(self, args):
        stats = self.endpoint.call(lambda: dict(self.endpoint.engine.stats))
        return "stats " + " ".join("%s=%d" % kv for kv in sorted(stats.items()))


def main(lines=None, write=None):
    peer = _Peer()
    serve(peer.commands(), lines, write)
    if peer.endpoint is not None:
        peer.endpoint.close()


def _link(mode, text):
    if mode not in ("listen", "connect"):
        raise ValueError("link listen TEXT or link connect TEXT")
    engine = commudp.CommUdp()
    if mode == "connect":
        port = ident.connect_ports(text)[1]
    else:
        port = ident.split_address(text)[1]
    now = net.now_ms()
    link = gamelink.GameLink(engine, now)
    endpoint = net.Endpoint(port, link)
    with endpoint.lock:
        (engine.connect if mode == "connect" else engine.listen)(text, now)
    return endpoint


def _link_send(endpoint, kind, payload):
    now = net.now_ms()
    result = endpoint.engine.send(kind, payload, now)
    for data, destination in endpoint.engine.engine.poll(now):
        endpoint._send(data, destination, now)
    return result


def _take(endpoint, item):
    got = endpoint.engine.receive()
    if got is not None:
        item.append(got)
    return got is not None
