"""The online service's port-test server, scripted for tests.

python3 -m standin.porttest --bind ADDRESS:PORT [--script SCRIPT] [--other ADDRESS]

Waits for 76-byte requests {packets, tested port, sequence, title[32], user[32]} (words
big-endian) and answers each, to the requester's address at the tested port, as the script
says:
  all          as many packets as requested, announcing that count
  fewer:N      N packets, announcing the requested count
  none         nothing
  wrongseq     every packet with the sequence number plus one
  other        every packet sent from the --other address instead
  announce:N   as many packets as requested, announcing N
Prints "port P" when listening, then "request PACKETS PORT SEQUENCE TITLE USER" for each
request, with the texts in hex, and "sent N" after answering. Ends at the end of its input.
"""

import argparse
import select
import socket
import struct
import sys

PACKET = struct.Struct(">III32s32s")


def encode(first, second, sequence, title=b"", user=b""):
    return PACKET.pack(first, second, sequence, title, user)


def decode(data):
    if len(data) != PACKET.size:
        return None
    return PACKET.unpack(data)


def answers(script, packets, sequence):
    """(count to send, announced count, sequence to put in them) for one request."""
    kind, _, value = script.partition(":")
    if kind == "all" or kind == "other":
        return packets, packets, sequence
    if kind == "fewer":
        return min(int(value), packets), packets, sequence
    if kind == "none":
        return 0, packets, sequence
    if kind == "wrongseq":
        return packets, packets, (sequence + 1) & 0xFFFFFFFF
    if kind == "announce":
        return packets, int(value), sequence
    raise ValueError("unknown script " + script)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True)
    parser.add_argument("--script", default="all")
    parser.add_argument("--other", default="127.0.0.3")
    args = parser.parse_args()
    host, _, port = args.bind.rpartition(":")
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((host, int(port)))
    sender = server
    if args.script == "other":
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.bind((args.other, 0))
    print("port", server.getsockname()[1], flush=True)
    while True:
        ready, _, _ = select.select([server, sys.stdin], [], [])
        if sys.stdin in ready and not sys.stdin.readline():
            return
        if server not in ready:
            continue
        data, source = server.recvfrom(2048)
        request = decode(data)
        if request is None:
            print("ignored", len(data), flush=True)
            continue
        packets, tested, sequence, title, user = request
        print("request", packets, tested, sequence, title.hex(), user.hex(), flush=True)
        count, announced, word = answers(args.script, packets, sequence)
        for _ in range(count):
            sender.sendto(encode(0, announced, word), (source[0], tested))
        print("sent", count, flush=True)


if __name__ == "__main__":
    main()
