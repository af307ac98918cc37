"""A member of the server's hosted game on another host of the test LAN, whose first link
attempt never gets through (tools/client: Member with Faults(drop_first_attempt=True)).

  python3 lan_member.py HOST_ADDRESS PORT PERSONA RECORD_HEX

It takes the address names from the game record ('+mgm' text) as the host's ConnApi does, binds
its own public address (ADDR of PERSONA) and PORT, and connects to HOST_ADDRESS:PORT (the
host's address as this host reaches it). Prints {"link": NAME} once it runs; then, one JSON
line per input line:
  next                 the first attempt ends; {"next": true}
  wait SECONDS         {"connected": BOOL, "dropped": N} once linked or the time is up
It ends at the end of its input."""

import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from client.faults import Faults  # noqa: E402
from client.game import _fields, players  # noqa: E402
from client.member import Member  # noqa: E402


def say(value):
    print(json.dumps(value), flush=True)


def main():
    host_address, port, persona, record_hex = sys.argv[1:5]
    record = bytes.fromhex(record_hex).decode("latin-1")
    listed = {name: (public, private) for name, public, private in players(record)}
    host = _fields(record)["HOST"]
    faults = Faults(drop_first_attempt=True)
    public, private = listed[persona]
    member = Member(host_address, int(port), public, int(port), host_public=listed[host][0],
                    host_private=listed[host][1], public=public, private=private, faults=faults)
    say({"link": member.link_name})
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "next":
            with member.lock:
                faults.next_attempt()
            say({"next": True})
        elif words[0] == "wait":
            say({"connected": member.connected(float(words[1])),
                 "dropped": faults.counts["first_attempt"]})
    member.close()


if __name__ == "__main__":
    main()
