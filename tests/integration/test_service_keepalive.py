"""The real server kept alive by the stand-in over time: the stand-in announces its shortest
IDLE (5000 ms, the client's floor) and pings at a third of it; the server echoes every ping
and stays logged in and hosting for more than three IDLEs, then stops in order on SIGTERM.
Without the pings the server's idle deadline passes after one IDLE and it logs the lost
connection."""

import json
import subprocess
import sys
import time

from conftest import ISOLATED, ROOT, RunningServer, agfx_binary
from test_online_server import (ARGS, LEVEL_RUNNING, LOBBY_LINES, PASSWORD, SHUTDOWN,
                                ControlLog)

sys.path.insert(0, str(ROOT / "tools"))

from datagen import sample_data_set  # noqa: E402
from standin import keepalive  # noqa: E402

IDLE = keepalive.MIN_IDLE
# Pings echoed one by one: the last one sent more than three IDLEs after the first.
ECHOES = 3 * 3 + 2


def start(workdir, idle):
    sample_data_set.write(workdir)
    accounts = workdir / "accounts.json"
    accounts.write_text(json.dumps({"@operator": {
        "pass": PASSWORD, "personas": ["operator", "@operator"], "tos": True, "share": True}}))
    sock = workdir / "standin.sock"
    command = [str(ISOLATED), "env", f"PYTHONPATH={ROOT / 'tools'}", "PRINT_CHANNEL=general",
               "/usr/bin/python3", "-m", "standin", "run", "--control", f"unix:{sock}",
               "--accounts", str(accounts), "--idle", str(idle), "--", agfx_binary(), *ARGS]
    process = subprocess.Popen(command, cwd=workdir, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    return RunningServer(process), ControlLog(sock)


def events(control, kind):
    return [e for e in control.events if e.get("event") == kind]


def test_the_server_stays_hosting_over_three_idles_of_pings(tmp_path):
    server, control = start(tmp_path, IDLE)
    try:
        server.wait_for_output(LOBBY_LINES)
        server.wait_for_output(LEVEL_RUNNING)
        # Only the echoes mark the time: each came a third of an IDLE after the one before.
        hang = time.monotonic() + 40 * IDLE / 1000.0  # only a hang meets it
        while len(events(control, "echo")) < ECHOES:
            assert server.process.poll() is None, server.stderr()
            assert not events(control, "ping_timeout"), control.events
            assert time.monotonic() < hang, control.events
            control.read()
        echoes = events(control, "echo")
        assert all(e["matched"] for e in echoes), echoes
        # One lobby session, echoing every ping; the server never lost it.
        lobby = [e["session"] for e in events(control, "accept") if e["role"] == "lobby"]
        assert len(lobby) == 1 and {e["session"] for e in echoes} == set(lobby), control.events
        pings = [e for e in control.events if e.get("event") == "frame"
                 and e["command"] == "~png" and e["dir"] == "out"]
        assert len(pings) >= len(echoes)
        assert not events(control, "ping_timeout")
        assert "ERROR" not in server.stderr(), server.stderr()
        result = server.stop()
    finally:
        control.close()
    assert result.returncode == 0, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert "ERROR" not in result.stderr, result
