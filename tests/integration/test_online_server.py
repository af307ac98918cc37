"""The server logs in to the stand-in of the online service and hosts its lobby game: both
run in one private network namespace, started as scripts/run-server starts them; the test
reads the stand-in's frame log over its control socket, and reaches into the namespace
(nsenter, as the namespace's owner) for the scripted member and for curl."""

import json
import os
import signal
import socket
import subprocess
import sys
import time

import pytest

from conftest import DEFAULT_TIMEOUT, ISOLATED, ROOT, RunningServer, agfx_binary, connect_unix

sys.path.insert(0, str(ROOT / "tools"))

from datagen import sample_data_set  # noqa: E402

PASSWORD = "op-secret-7"
ADMIN_PASSWORD = "admin-secret-9"
ARGS = ["-name:operator", f"-pwd:{PASSWORD}", f"-adminpwd:{ADMIN_PASSWORD}",
        "-mapList:182,245", "-logging", "-skipporttest"]
LOBBY_LINES = ("SYSTEM:\tLogging in with account 'operator'\n"
               "SYSTEM:\tStarting server on port 3658\n"
               "SYSTEM:\tStarting with map '182'\n")
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
BAN_FILE = ("Operator's notes\n"
            "- live_one\n"
            "2008/00/15 12:00:00 expired\r\n"
            "2099/05/01 08:00:00 live_two\r\n"
            "- bad,name\n")


class ControlLog:
    """The stand-in's control socket: its history, then every event as it happens."""

    def __init__(self, path, timeout=DEFAULT_TIMEOUT):
        self.sock = connect_unix(path, timeout)
        self.sock.settimeout(0.5)
        self.buffer = b""
        self.events = []
        self.replies = []

    def read(self):
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        self.buffer += data
        *lines, self.buffer = self.buffer.split(b"\n")
        for line in lines:
            if line.strip():
                message = json.loads(line)
                (self.replies if "reply" in message else self.events).append(message)

    def commands(self):
        return [e["command"] for e in self.events if e.get("event") == "frame"]

    def wait_for_commands(self, wanted, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(c in self.commands() for c in wanted):
                return
            self.read()
        raise AssertionError(f"{wanted} not all seen; saw {self.commands()}")

    def wait_for_reply(self, ident, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for event in self.replies:
                if event.get("reply") == ident:
                    return event
            self.read()
        raise AssertionError(f"no reply {ident}")

    def send(self, request):
        self.sock.sendall(json.dumps(request).encode() + b"\n")

    def close(self):
        self.sock.close()


LEVEL_RUNNING = "TickLevelLoad - level '2_182' loaded"


def start_with_standin(workdir, extra_args=(), certs=None, variant=None):
    """The launcher of scripts/run-server: plain, or with `certs` through the SSL 3.0 proxy
    (the test build trusts the test authorities of `certs`); `variant` names one of the data
    set's variants (sample_data_set.LEVEL_VARIANTS)."""
    sample_data_set.write(workdir, variant)
    (workdir / "ban.txt").write_bytes(BAN_FILE.encode())
    accounts = workdir / "accounts.json"
    accounts.write_text(json.dumps({"@operator": {
        "pass": PASSWORD, "personas": ["operator", "@operator"], "tos": True, "share": True}}))
    sock = workdir / "standin.sock"
    secure = ["--secure", "--certs", str(certs)] if certs else []
    command = [str(ISOLATED), "env", f"PYTHONPATH={ROOT / 'tools'}", "PRINT_CHANNEL=general",
               "/usr/bin/python3", "-m", "standin", "run", "--control", f"unix:{sock}",
               "--accounts", str(accounts), *secure, "--", agfx_binary(), *ARGS, *extra_args]
    process = subprocess.Popen(command, cwd=workdir, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    return RunningServer(process), ControlLog(sock)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("certs")
    subprocess.run(["/usr/bin/python3", str(ROOT / "tools" / "ssl3_server" / "make_test_certs.py"),
                    str(folder)], check=True, capture_output=True, timeout=300)
    return folder


def in_namespace(control, command):
    """`command` inside the server's network namespace."""
    pid = next(e["pid"] for e in control.events if e.get("event") == "child")
    return ["nsenter", "-t", str(pid), "-U", "-n", "--preserve-credentials", *command]


def start_peer_host(tmp_path, control, *addresses):
    """A second host beside the server's namespace (10.0.0.1 there) holding the addresses; the
    pid of its holder process, whose namespaces the members enter. The caller ends it."""
    pair = tmp_path / "pair"
    subprocess.run(in_namespace(control, [str(ROOT / "tools" / "netns" / "pair"), str(pair),
                                          "10.0.0.1", *addresses]),
                   # The holder it leaves running keeps any pipe open: no capture.
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return int((pair / "holder.pid").read_text())


def check_stats_schema(stats):
    subprocess.run(["xmllint", "--noout", "--schema",
                    str(ROOT / "tests" / "server" / "data" / "stats.xsd"), str(stats)],
                   check=True, capture_output=True, timeout=60)


def frames(control, command, direction="in"):
    return [e for e in control.events
            if e.get("event") == "frame" and e["command"] == command and e["dir"] == direction]


def check_logged_in_and_hosted(server, control):
    server.wait_for_output(LOBBY_LINES)
    control.wait_for_commands(["auth", "gcre", "gsta", "gban", "gset"])
    # The stand-in deciphered the log-in's PASS to the password.
    assert {"event": "password", "plain": PASSWORD}.items() <= next(
        e for e in control.events if e.get("event") == "password").items()
    # The live names of "ban.txt", in file order.
    gban = bytes.fromhex(frames(control, "gban")[0]["payload"])
    assert b"BANLIST=live_one,live_two\n" in gban, gban
    # The lobby game started: its map is the session's level.
    server.wait_for_output(LEVEL_RUNNING)


def check_clean_shutdown(result, control, workdir):
    assert result.returncode == 0, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert "ERROR" not in result.stderr, result
    assert result.stdout.count("SYSTEM:") == 4, result
    # The shutdown let the game's end reach the service before it logged out.
    control.wait_for_commands(["gdel"])
    for secret in (PASSWORD, ADMIN_PASSWORD):
        assert secret not in result.stdout + result.stderr
        assert secret not in (workdir / "ban.txt").read_text()
    # The list was read (live entries kept, the expired one dropped, the malformed one kept
    # as the operator wrote it but out of the service's list) and written back at the end.
    written = (workdir / "ban.txt").read_text()
    assert written.startswith("Enter up to 400 accounts"), written
    assert "- live_one\n" in written
    assert "2099/05/01 8:00:00 live_two\n" in written  # the hour is not padded
    assert "expired" not in written and "- bad,name\n" in written
    assert "WARNING:\tban.txt line 5 ignored" in result.stdout


@pytest.mark.parametrize("path", ["plain", "ssl"])
def test_the_server_logs_in_hosts_and_shuts_down_in_order(tmp_path, path, request):
    server, control = start_with_standin(
        tmp_path, certs=request.getfixturevalue("certs") if path == "ssl" else None)
    try:
        check_logged_in_and_hosted(server, control)
        # The redirector was asked through the SSL proxy exactly on the secure path.
        assert {e["ssl"] for e in frames(control, "@dir")} == {path == "ssl"}
        result = server.stop()
        check_clean_shutdown(result, control, tmp_path)
    finally:
        control.close()


def test_a_dropped_connection_in_a_session_gives_one_error_and_exit_code_one(tmp_path):
    server, control = start_with_standin(tmp_path)
    try:
        check_logged_in_and_hosted(server, control)
        lobby = next(e["session"] for e in control.events
                     if e.get("event") == "accept" and e["role"] == "lobby")
        control.send({"op": "close", "session": lobby, "id": 7})
        result = server.wait()
    finally:
        control.close()
    assert result.returncode == 1, result
    assert result.stderr.count("ERROR:") == 1, result
    assert "ERROR:\tServer has been disconnected from Tamber Nation\n" in result.stderr, result


def test_a_scripted_member_joins_and_leaves(tmp_path):
    """The member is a second host beside the server's namespace (its game port is the
    server's, which only another address in another namespace can bind beside the server's
    wildcard socket); the stand-in pushes it into the hosted game."""
    server, control = start_with_standin(tmp_path)
    member = None
    holder = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7")
        member = subprocess.Popen(
            ["nsenter", "-t", str(holder), "-U", "-n", "--preserve-credentials", "/usr/bin/python3",
             str(ROOT / "tests" / "online" / "peers" / "conn_member.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

        def ask(line):
            member.stdin.write(line + "\n")
            return member.stdout.readline().strip()

        control.send({"op": "game_member", "persona": "joiner", "addr": "10.0.0.7", "id": 11})
        assert control.wait_for_reply(11)["ok"]
        # The host's address names are its lobby addresses (loopback), the member's its own.
        answer = ask("join j 10.0.0.7 3658 10.0.0.1 3658 127.0.0.1 127.0.0.1 10.0.0.7 10.0.0.7")
        assert answer.startswith("ok j"), answer
        assert ask("wait j 30").startswith("state"), "no link"
        server.wait_for_output("Player 'joiner' has joined the server")
        assert ask("close j") == "ok"
        control.send({"op": "game_drop", "persona": "joiner", "id": 12})
        server.wait_for_output("Player 'joiner' has left the server")
        result = server.stop()
    finally:
        if member is not None:
            member.stdin.close()
            member.wait(30)
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result.returncode == 0, result
    assert result.stdout.count("has joined the server") == 1, result
    assert result.stdout.count("has left the server") == 1, result
    # The leave rewrote the statistics file with the players still there.
    stats = tmp_path / "stats.xml"
    assert stats.exists(), result
    check_stats_schema(stats)


def test_the_maker_hosted_server_serves_its_status_page(tmp_path):
    server, control = start_with_standin(tmp_path, extra_args=["-tamberserver"])
    try:
        # Logged in and idle, waiting for the service's create request.
        control.wait_for_commands(["auth", "gpss"])
        page = None
        deadline = time.monotonic() + 60
        while page is None and time.monotonic() < deadline:
            fetched = subprocess.run(
                in_namespace(control, ["curl", "-sS", "--fail", "--max-time", "10",
                                       "http://127.0.0.1:3718/"]),
                capture_output=True, timeout=60)
            if fetched.returncode == 0:
                page = fetched.stdout
            else:
                time.sleep(0.2)
        assert page, fetched
        checked = subprocess.run(["xmllint", "--noout", "-"], input=page, capture_output=True,
                                 timeout=60)
        assert checked.returncode == 0, (page, checked.stderr)
        assert b"<linkport>3658</linkport>" in page and b"<adminport>3718</adminport>" in page, page
        result = server.stop()
    finally:
        control.close()
    assert result.returncode == 0, result
    assert "ERROR" not in result.stderr, result
