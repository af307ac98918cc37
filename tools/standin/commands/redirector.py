"""Redirector commands: '@tic' issues a session ticket, '@dir' names the lobby listener,
'?tic' presents a ticket and turns the frame crypt on.

'@tic' is ours to shape: the request "RC4+MD5-V2" is answered with status 0 and 84 raw bytes,
the client's send key and receive key (16 bytes each) and a 52-byte ticket issued for a random
name with the secret drawn at start (time least significant byte first); any other request is
answered with status 'supp' and no payload. '?tic' with a ticket that opens and is at most an
hour old turns the mirror crypt on for every later frame of the session; any other closes it."""

import os
import time

from .. import wire
from . import command


@command("@tic")
def issue_ticket(service, session, frame):
    # The reply carries 84 raw bytes: the client's send key, its receive key, the ticket.
    if frame.text() != wire.CRYPT_NAME:
        return [("@tic", "supp", b"")]
    key_pair, ticket = service.issue_ticket()
    return [("@tic", 0, key_pair + ticket)]


@command("@dir")
def direct(service, session, frame):
    fields = {}
    rule = frame.rule_fields
    if rule.get("DOWN") is not None:
        return [("@dir", 0, wire.format_fields({"ADDR": "0", "PORT": "0", "DOWN": rule["DOWN"]}))]
    port = service.lobby_port()
    fields["ADDR"] = "127.0.0.1"
    fields["PORT"] = port
    fields["SESS"] = str(int.from_bytes(os.urandom(4), "big") & 0x7FFFFFFF)
    fields["MASK"] = os.urandom(16).hex()
    if rule.get("DIRECT") is not None:
        fields["DIRECT"] = rule["DIRECT"]
    return [("@dir", 0, wire.format_fields(fields))]


@command("?tic")
def present_ticket(service, session, frame):
    key_pair = service.open_ticket(frame.payload, int(time.time()))
    if key_pair is None:
        session.close_after_reply = True
        return []
    session.crypt = wire.MirrorCrypt(key_pair)
    return []
