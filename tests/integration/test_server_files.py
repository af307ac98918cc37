"""The files the server writes, through the real binary against the stand-in of the online
service: "ban.txt" keeps its mode and the operator's lines that could not be read, none of
which becomes a ban of another account, and what a crashed write left of "ban.txt" and
"stats.xml" is gone after the start."""

import json
import os
import stat
import subprocess
import sys

from conftest import ISOLATED, ROOT, RunningServer, agfx_binary
from test_online_server import ARGS, LOBBY_LINES, LEVEL_RUNNING, PASSWORD, ControlLog, frames

sys.path.insert(0, str(ROOT / "tools"))

from datagen import sample_data_set  # noqa: E402

# Lines 3 to 6 cannot be read: each names an account followed by more text, which must not
# ban the first word.
BAN_LINES = [
    b"Operator's notes",
    b"- live_one",
    b"- bob trailing words",
    b"- carol\tsee mail",
    b"- dave\0evil",
    b"2099/05/01 08:00:00 erin until may",
    b"2099/05/01 08:00:00 live_two\r",
]
STRAYS = ["ban.txt.tmpAb12Cd", "stats.xml.tmpEf34Gh"]


def start_server(workdir):
    sample_data_set.write(workdir)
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


def test_the_ban_file_keeps_its_mode_and_its_unreadable_lines_and_bans_no_prefix(tmp_path):
    ban = tmp_path / "ban.txt"
    ban.write_bytes(b"\n".join(BAN_LINES) + b"\n")
    os.chmod(ban, 0o640)
    for name in STRAYS:
        (tmp_path / name).write_text("half a file")
    server, control = start_server(tmp_path)
    try:
        server.wait_for_output(LOBBY_LINES)
        control.wait_for_commands(["gban"])
        gban = bytes.fromhex(frames(control, "gban")[0]["payload"])
        assert b"BANLIST=live_one,live_two\n" in gban, gban
        server.wait_for_output(LEVEL_RUNNING)
        for name in STRAYS:
            assert not (tmp_path / name).exists(), name
        result = server.stop()
    finally:
        control.close()
    assert result.returncode == 0, result
    for number in (3, 4, 5, 6):
        assert f"WARNING:\tban.txt line {number} ignored" in result.stdout, result
    # Written back at the session's end: the operator's mode, and every line it could not read
    # (his notes too) unchanged, where it stood.
    assert stat.S_IMODE(ban.stat().st_mode) == 0o640
    written = ban.read_bytes()
    assert written.startswith(b"Enter up to 400 accounts"), written
    body = written[written.index(b"HH:MM:SS account\n\n") + len(b"HH:MM:SS account\n\n"):]
    assert body == (b"Operator's notes\n- live_one\n" + b"\n".join(BAN_LINES[2:6]) + b"\n"
                    + b"2099/05/01 8:00:00 live_two\r\n"), written
    assert sorted(p.name for p in tmp_path.iterdir() if ".tmp" in p.name) == []
