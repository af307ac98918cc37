"""The server logs in to the stand-in of the online service and hosts its lobby game: both
run in one private network namespace, started as scripts/run-server starts them; the test
reads the stand-in's frame log over its control socket."""

import json
import pathlib
import socket
import subprocess
import sys
import time

from conftest import ISOLATED, ROOT, RunningServer, agfx_binary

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

    def __init__(self, path, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(str(path))
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(0.5)
        self.buffer = b""
        self.events = []

    def read(self):
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        self.buffer += data
        *lines, self.buffer = self.buffer.split(b"\n")
        self.events += [json.loads(line) for line in lines if line.strip()]

    def commands(self):
        return [e["command"] for e in self.events if e.get("event") == "frame"]

    def wait_for_commands(self, wanted, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(c in self.commands() for c in wanted):
                return
            self.read()
        raise AssertionError(f"{wanted} not all seen; saw {self.commands()}")

    def send(self, request):
        self.sock.sendall(json.dumps(request).encode() + b"\n")

    def close(self):
        self.sock.close()


def start_with_standin(workdir):
    sample_data_set.write(workdir)
    (workdir / "ban.txt").write_bytes(BAN_FILE.encode())
    accounts = workdir / "accounts.json"
    accounts.write_text(json.dumps({"@operator": {
        "pass": PASSWORD, "personas": ["operator", "@operator"], "tos": True, "share": True}}))
    sock = workdir / "standin.sock"
    command = [str(ISOLATED), "env", f"PYTHONPATH={ROOT / 'tools'}", "PRINT_CHANNEL=general",
               "/usr/bin/python3", "-m", "standin", "run", "--control", f"unix:{sock}",
               "--accounts", str(accounts), "--", agfx_binary(), *ARGS]
    process = subprocess.Popen(command, cwd=workdir, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    return RunningServer(process), ControlLog(sock)


def test_the_server_logs_in_hosts_and_shuts_down_in_order(tmp_path):
    server, control = start_with_standin(tmp_path)
    try:
        server.wait_for_output(LOBBY_LINES)
        control.wait_for_commands(["auth", "gcre", "gsta", "gban", "gset"])
        # The stand-in deciphered the log-in's PASS to the password.
        assert {"event": "password", "plain": PASSWORD}.items() <= next(
            e for e in control.events if e.get("event") == "password").items()
        # The live names of "ban.txt", in file order.
        gban = next(bytes.fromhex(e["payload"]) for e in control.events
                    if e.get("event") == "frame" and e["command"] == "gban" and e["dir"] == "in")
        assert b"BANLIST=live_one,live_two\n" in gban, gban
    finally:
        control.close()
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert "ERROR" not in result.stderr, result
    assert result.stdout.count("SYSTEM:") == 4, result
    for secret in (PASSWORD, ADMIN_PASSWORD):
        assert secret not in result.stdout + result.stderr
        assert secret not in (tmp_path / "ban.txt").read_text()
    # The list was read (live entries kept, the expired and the malformed ones dropped) and
    # written back at the end.
    written = (tmp_path / "ban.txt").read_text()
    assert written.startswith("Enter up to 400 accounts"), written
    assert "- live_one\n" in written
    assert "2099/05/01 8:00:00 live_two\n" in written  # the hour is not padded
    assert "expired" not in written and "bad,name" not in written
    assert "WARNING:\tban.txt line 5 ignored" in result.stdout

