"""The stand-in of the online service: its RC4 against RFC 6229, its tickets' lifetime and
layout, and the `run` launcher (settings passed to the command, its exit code returned, signals
forwarded), the launcher inside tools/netns/isolated."""

import json
import os
import pathlib
import signal
import socket
import struct
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOLS = ROOT / "tools"
ISOLATED = TOOLS / "netns" / "isolated"
sys.path.insert(0, str(TOOLS))

from standin import wire  # noqa: E402
from standin.client import Client  # noqa: E402


# RFC 6229, keystream at the given offsets.
@pytest.mark.parametrize("key, offset, expected", [
    ("0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"),
    ("0102030405", 16, "6982944f18fc82d589c403a47a0d0919"),
    ("0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"),
    ("0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"),
    ("0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"),
])
def test_rc4_keystream_matches_rfc_6229(key, offset, expected):
    stream = wire.Rc4(bytes.fromhex(key)).apply(bytes(offset + 16))
    assert stream[offset:].hex() == expected


def test_ticket_lives_an_hour_and_not_before_its_issue():
    secret = bytes(range(32))
    issued = 1_700_000_000
    key_pair, ticket = wire.issue_ticket(secret, "someone", issued)
    assert len(key_pair) == 32 and len(ticket) == 52
    assert key_pair[:16] == wire.md5(b"send-someone-send")
    assert ticket[:16] == wire.md5(b"iv-someone-iv")
    for now, opens in [(issued, True), (issued + 3600, True), (issued + 3601, False),
                       (issued - 1, False)]:
        assert (wire.open_ticket(secret, ticket, now) == key_pair) is opens, now
    assert wire.open_ticket(bytes(32), ticket, issued) is None or \
        wire.open_ticket(bytes(32), ticket, issued) != key_pair
    # The issue time is sealed least significant byte first behind the key pair.
    clear = wire.Rc4(secret + ticket[:16] + secret).apply(ticket[16:])
    assert clear[:32] == key_pair
    assert struct.unpack("<I", clear[32:]) == (issued,)


def test_frame_crypt_mirror_reads_what_the_client_seals():
    key_pair = bytes(range(32))
    client, service = wire.ClientCrypt(key_pair), wire.MirrorCrypt(key_pair)
    for payload in [b"", b"NAME=x\0", b"A" * 1000]:
        sealed = wire.build_frame("skey", 0, payload, client)
        header = service.open_header(sealed[:12])
        assert wire.unpack_header(header)[2] == len(payload) + 20
        assert service.open_rest(header, sealed[12:]) == header + payload
    spoiled = bytearray(wire.build_frame("skey", 0, b"x", client))
    spoiled[-1] ^= 1
    header = service.open_header(bytes(spoiled[:12]))
    assert service.open_rest(header, bytes(spoiled[12:])) is None


def _frame(sock):
    data = b""
    while len(data) < 12:
        data += sock.recv(12 - len(data))
    command, status, length = wire.unpack_header(data)
    rest = b""
    while len(rest) < length - 12:
        rest += sock.recv(length - 12 - len(rest))
    return wire.code_text(command), status, rest


# The command `run` starts: it checks the settings, asks the redirector for a ticket and the
# lobby's address, opens the lobby, then ends with a code of its own.
CHILD = r"""
import os, socket, struct, sys, time
# The test's client first: on a quick machine the whole exchange would end, and the control
# socket go, before the client had connected.
go = os.environ["STANDIN_TEST_GO"]
deadline = time.monotonic() + 60
while not os.path.exists(go) and time.monotonic() < deadline:
    time.sleep(0.01)
host, port = os.environ["AGFX_SERVICE_HOST"], int(os.environ["AGFX_SERVICE_PORT"])
assert host == "localhost", host
def frame(s):
    d = b""
    while len(d) < 12: d += s.recv(12 - len(d))
    c, st, n = struct.unpack(">4sII", d)
    r = b""
    while len(r) < n - 12: r += s.recv(n - 12 - len(r))
    return c, st, r
s = socket.create_connection(("127.0.0.1", port))
s.sendall(struct.pack(">4sII", b"@tic", 0, 23) + b"RC4+MD5-V2\0")
c, st, r = frame(s)
assert c == b"@tic" and st == 0 and len(r) == 84, (c, st, len(r))
s.sendall(struct.pack(">4sII", b"@dir", 0, 12))
c, st, r = frame(s)
fields = dict(line.split("=", 1) for line in r.decode().split())
lobby = socket.create_connection((fields["ADDR"], int(fields["PORT"])))
if len(sys.argv) > 1:
    import time
    print("waiting", flush=True)
    time.sleep(60)
sys.exit(7)
"""


def _launch(tmp_path, *extra):
    path = str(tmp_path / "control")
    go = tmp_path / "go"
    process = subprocess.Popen(
        [str(ISOLATED), sys.executable, "-m", "standin", "run", "--control", "unix:" + path, "--",
         sys.executable, "-c", CHILD, *extra],
        cwd=str(TOOLS), stdout=subprocess.PIPE, env=dict(os.environ, STANDIN_TEST_GO=str(go)))
    client = Client(path)
    go.touch()
    return process, client


def test_run_passes_the_settings_and_returns_the_exit_code(tmp_path):
    process, client = _launch(tmp_path)
    try:
        child = client.wait_event(lambda e: e.get("event") == "child")
        assert child["pid"] > 0
        frames = [client.wait_event(lambda e: e.get("event") == "frame" and e["dir"] == "in")
                  for _ in range(2)]
        assert [f["command"] for f in frames] == ["@tic", "@dir"]
        assert all(not f["crypt"] and not f["ssl"] for f in frames)
        client.wait_event(lambda e: e.get("event") == "accept" and e["role"] == "lobby")
    finally:
        client.close()
    assert process.wait(timeout=60) == 7


def test_run_forwards_sigterm_to_the_command(tmp_path):
    process, client = _launch(tmp_path, "wait")
    try:
        assert process.stdout.readline().strip() == b"waiting"
        client.wait_event(lambda e: e.get("event") == "child")
        # The launcher inside the namespace is the isolated script's process.
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=60) == 128 + signal.SIGTERM
    finally:
        client.close()


def test_run_without_a_command_is_refused():
    result = subprocess.run([sys.executable, "-m", "standin", "run", "--control", "unix:/nonexistent"],
                            cwd=str(TOOLS), capture_output=True)
    assert result.returncode == 2


# The tests below talk to the stand-in's ports, so they run in one private network with it:
# outside one, a single test runs them again under tools/netns/isolated.
INSIDE = os.environ.get("AGFX_STANDIN_ISOLATED") == "1"
inside_only = pytest.mark.skipif(not INSIDE, reason="run by test_network_cases_in_a_private_network")


def test_network_cases_in_a_private_network():
    if INSIDE:
        pytest.skip("already inside")
    result = subprocess.run(
        [str(ISOLATED), sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", __file__,
         "-k", "network_"],
        env=dict(os.environ, AGFX_STANDIN_ISOLATED="1"), capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.fixture
def served(tmp_path):
    """`serve` with its control on a Unix socket."""
    path = str(tmp_path / "control")
    process = subprocess.Popen([sys.executable, "-m", "standin", "serve",
                                "--control", "unix:" + path], cwd=str(TOOLS))
    client = Client(path)
    yield client
    try:
        client.request("quit")
    finally:
        client.close()
        process.wait(timeout=30)


def _exchange(port, command, payload=b"\0", reads=1):
    """Sends one frame; the frames read back (None for a close) and the raw bytes."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.sendall(wire.build_frame(command, 0, payload))
    raw = b""
    frames = []
    try:
        for _ in range(reads):
            frames.append(_frame_raw(sock, raw_sink := []))
            raw += b"".join(raw_sink)
    except (ConnectionError, EOFError, socket.timeout):
        frames.append(None)
    sock.close()
    return frames


def _frame_raw(sock, sink):
    def take(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        sink.append(data)
        return data
    command, status, length = wire.unpack_header(take(12))
    # A length the fault made up is not read behind.
    return wire.code_text(command), status, length, take(length - 12) if 12 <= length <= 4096 else b""


@pytest.mark.parametrize("action, command, check", [
    ({"status": 0x646f776e}, "news", lambda f: f[0][1] == 0x646f776e),
    ({"fields": {"TEXT": "a b"}}, "news", lambda f: wire.parse_fields(f[0][3]) == {"TEXT": "a b"}),
    ({"fields": {"DOWN": "maintenance"}}, "@dir",
     lambda f: wire.parse_fields(f[0][3])["ADDR"] == "0" and wire.parse_fields(f[0][3])["DOWN"] == "maintenance"),
    ({"fields": {"DIRECT": "1"}}, "@dir", lambda f: wire.parse_fields(f[0][3])["DIRECT"] == "1"),
    ({"reply": False, "close": "after"}, "news", lambda f: f == [None]),
    ({"close": "before"}, "news", lambda f: f == [None]),
    ({"length": 11}, "news", lambda f: f[0][2] == 11),
    ({"length": 32769}, "news", lambda f: f[0][2] == 32769),
    ({"close_after_bytes": 5}, "news", lambda f: f == [None]),
    ({"ticket": "expired"}, "@tic", lambda f: f[0][1] == 0 and len(f[0][3]) == 84),
])
@inside_only
def test_network_fault_rules_shape_the_reply(served, action, command, check):
    port = served.request("listen", role="redirector")["port"]
    served.request("listen", role="lobby")
    served.request("rule", trigger={"on": "command", "command": command}, action=action)
    frames = _exchange(port, command, b"RC4+MD5-V2\0" if command == "@tic" else b"NAME=client.cfg\0")
    assert check(frames), frames
    # The rule fired once: the next request is answered as usual.
    assert _exchange(port, command, b"RC4+MD5-V2\0")[0] is not None


@inside_only
def test_network_tic_other_than_the_crypt_is_not_supported_and_bad_tickets_close(served):
    port = served.request("listen", role="lobby")["port"]
    [(command, status, length, payload)] = _exchange(port, "@tic", b"RC4-OTHER\0")
    assert (command, status, length, payload) == ("@tic", wire.code("supp"), 12, b"")
    stale = served.request("ticket", age=3601)
    assert _exchange(port, "?tic", bytes.fromhex(stale["ticket"])) == [None]
    fresh = served.request("ticket")
    assert len(bytes.fromhex(fresh["key_pair"]) + bytes.fromhex(fresh["ticket"])) == 84


@inside_only
def test_network_hold_keeps_replies_until_release_and_batch_joins_them(served):
    port = served.request("listen", role="lobby")["port"]
    served.request("rule", trigger={"on": "command", "command": "addr"}, action={"hold": True})
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.sendall(wire.build_frame("addr", 0, b"\0") + wire.build_frame("news", 0, b"NAME=x\0"))
    served.wait_event(lambda e: e.get("event") == "frame" and e["dir"] == "out" and e["command"] == "news")
    sock.settimeout(0.2)
    with pytest.raises(socket.timeout):
        sock.recv(1)
    session = served.request("sessions")["sessions"][0]["session"]
    assert served.request("release", session=session)["ok"]
    sock.settimeout(10)
    assert [_frame_raw(sock, [])[0] for _ in range(2)] == ["addr", "news"]
    sock.close()


# --- the keep-alive of lobby sessions, on the stand-in's clock ---------------------------------

class LobbySession:
    """A client of the stand-in's lobby listener that has logged in and chosen its persona."""

    def __init__(self, served, port):
        served.request("account", name="alice", **{"pass": "pw"}, personas=["Ali"])
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.send("auth", wire.format_fields({"NAME": "alice", "PASS": "pw"}))
        assert self.frame()[:2] == ("auth", 0)
        self.send("pers", wire.format_fields({"PERS": "Ali"}))
        command, status, _length, payload = self.frame()
        assert (command, status) == ("pers", 0)
        self.idle = int(wire.parse_fields(payload)["IDLE"])

    def send(self, command, payload):
        self.sock.sendall(wire.build_frame(command, 0, payload.encode() + b"\0"))

    def frame(self):
        return _frame_raw(self.sock, [])

    def closed(self):
        try:
            return self.sock.recv(1) == b""
        except ConnectionError:
            return True

    def close(self):
        self.sock.close()


def _pings_out(events):
    return [e for e in events if e.get("event") == "frame" and e["dir"] == "out"
            and e["command"] == "~png"]


def _advance(served, ms):
    """Moves the stand-in's clock on; the events its pings and closes gave, in order."""
    served.events.clear()
    assert served.request("clock", advance=ms)["ok"]
    return list(served.events)


@pytest.mark.parametrize("idle", [5000, 90000])
@inside_only
def test_network_a_lobby_session_is_pinged_before_its_announced_idle_runs_out(served, idle):
    """Pinged at a third of the IDLE its 'pers' reply announced; echoed pings keep it for
    many IDLEs, each echo answering its ping."""
    assert served.request("keepalive", idle=idle)["ok"]
    _advance(served, 0)  # the clock is the test's from here
    port = served.request("listen", role="lobby")["port"]
    client = LobbySession(served, port)
    try:
        assert client.idle == idle
        period = idle // 3
        assert _pings_out(_advance(served, period - 1)) == []
        for n in range(10):  # over three IDLEs
            events = _advance(served, period if n else 1)
            assert len(_pings_out(events)) == 1, events
            command, status, _length, payload = client.frame()
            assert (command, status) == ("~png", 0)
            fields = wire.parse_fields(payload)
            assert set(fields) == {"REF"}
            client.send("~png", wire.format_fields(dict(fields, TIME=n + 1)))
            echo = served.wait_event(lambda e: e.get("event") == "echo")
            assert (echo["ref"], echo["time"], echo["matched"]) == (fields["REF"], n + 1, True)
            assert not any(e.get("event") in ("ping_timeout", "closed") for e in events)
    finally:
        client.close()


@pytest.mark.parametrize("answer", [None, "1999.1.1-0:00:00"], ids=["silent", "another REF"])
@inside_only
def test_network_a_session_that_does_not_echo_is_closed_after_its_idle(served, answer):
    """No echo, or an echo that does not carry the ping's REF: the session goes when its first
    unanswered ping is older than the IDLE, not a millisecond before."""
    idle = 6000
    assert served.request("keepalive", idle=idle)["ok"]
    _advance(served, 0)
    port = served.request("listen", role="lobby")["port"]
    client = LobbySession(served, port)
    try:
        _advance(served, idle // 3)
        assert client.frame()[0] == "~png"
        if answer is not None:
            client.send("~png", wire.format_fields({"REF": answer, "TIME": 1}))
            echo = served.wait_event(lambda e: e.get("event") == "echo")
            assert echo["matched"] is False
        for _ in range(3):  # the later pings still go out while it waits
            events = _advance(served, idle // 3)
            assert len(_pings_out(events)) == 1 and not any(
                e.get("event") == "ping_timeout" for e in events), events
            assert client.frame()[0] == "~png"
        events = _advance(served, 1)
        assert [e["event"] for e in events if e.get("event") == "ping_timeout"] == ["ping_timeout"]
        served.wait_event(lambda e: e.get("event") == "closed")
        assert client.closed()
    finally:
        client.close()


def test_an_idle_below_the_clients_floor_is_refused(tmp_path):
    for mode in (["serve", "--control", "stdio"],
                 ["run", "--control", "unix:" + str(tmp_path / "s"), "--", "/bin/true"]):
        done = subprocess.run([sys.executable, "-m", "standin", mode[0], "--idle", "4999",
                               *mode[1:]], cwd=str(TOOLS), capture_output=True, text=True,
                              timeout=60, stdin=subprocess.DEVNULL)
        assert done.returncode == 2 and "5000" in done.stderr, done


@inside_only
def test_network_a_control_client_that_goes_with_events_unread_leaves_the_service_serving(
        tmp_path):
    """The consoles' command reads the control channel only for its replies: when it ends,
    the events since are unread and its socket is reset. The stand-in carries on, silent."""
    path = str(tmp_path / "control")
    process = subprocess.Popen([sys.executable, "-m", "standin", "serve", "--control",
                                "unix:" + path], cwd=str(TOOLS), stderr=subprocess.PIPE)
    first = Client(path)
    try:
        leaving = socket.socket(socket.AF_UNIX)
        leaving.connect(path)
        for _ in range(3):  # events it never reads
            assert first.request("listen", role="lobby")["ok"]
        leaving.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        leaving.close()
        assert first.request("sessions")["ok"]
        first.request("quit")
    finally:
        first.close()
    _, errors = process.communicate(timeout=30)
    assert process.returncode == 0 and errors == b"", errors.decode()
