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

import sys

from . import commudp, gamelink, ident, net
from .faults import Faults


def main(lines=sys.stdin, write=print):
    endpoint = None

    def answer(text):
        write(text, flush=True)

    for line in lines:
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        try:
            if command in ("listen", "connect", "bind"):
                if endpoint is not None:
                    endpoint.close()
                if command == "bind":
                    endpoint = net.Endpoint(int(args[0]))
                else:
                    endpoint = (net.listen if command == "listen" else net.connect)(args[0])
                answer("port %d" % endpoint.port)
            elif command == "link":
                if endpoint is not None:
                    endpoint.close()
                endpoint = _link(args[0], args[1])
                answer("port %d" % endpoint.port)
            elif command == "lsend":
                kind = int(args[0], 0)
                payload = bytes.fromhex(args[1]) if len(args) > 1 and args[1] != "-" else b""
                result = endpoint.call(lambda: _link_send(endpoint, kind, payload))
                answer("sent %d" % result)
            elif command == "faults":
                seed, loss, duplicate, low, high = args
                endpoint.set_faults(Faults(int(seed), float(loss), float(duplicate),
                                           (float(low), float(high))))
                answer("ok")
            elif command in ("send", "sendu"):
                payload = bytes.fromhex(args[0]) if args else b""
                result = endpoint.call(lambda: endpoint.engine.send(payload, command == "send",
                                                                    net.now_ms()))
                answer("sent %d" % result)
            elif command == "recv":
                item = []
                endpoint.wait(lambda: bool(item) or _take(endpoint, item), float(args[0]))
                answer("recv %d %s" % (int(item[0][0]), item[0][1].hex()) if item else "none")
            elif command == "wait":
                state = int(args[0])
                endpoint.wait(lambda: endpoint.engine.state == state, float(args[1]))
                answer("state %d" % endpoint.call(lambda: endpoint.engine.state))
            elif command == "raw":
                port, word, ack = int(args[0]), int(args[1], 0), int(args[2], 0)
                payload = bytes.fromhex(args[3]) if len(args) > 3 and args[3] != "-" else b""
                appended = [bytes.fromhex(a) for a in args[4:]]
                endpoint.raw(port, commudp.encode(word, ack, payload, appended))
                answer("sent")
            elif command == "capture":
                got = endpoint.wait(lambda: bool(endpoint.captured), float(args[0]))
                if got:
                    port, data = endpoint.call(lambda: endpoint.captured.pop(0))
                    answer("datagram %d %s" % (port, data.hex()))
                else:
                    answer("none")
            elif command == "stats":
                stats = endpoint.call(lambda: dict(endpoint.engine.stats))
                answer("stats " + " ".join("%s=%d" % kv for kv in sorted(stats.items())))
            else:
                answer("error unknown command")
        except Exception as error:  # a bad line is answered, never the end of the peer
            answer("error %s" % error)
    if endpoint is not None:
        endpoint.close()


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
