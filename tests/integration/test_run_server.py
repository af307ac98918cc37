"""scripts/run-server as an operator meets it, with the server already built (AGFX_BINARY) and
a scratch folder of the test's own (AGFX_RUN_DIR): one Ctrl-C at the terminal, or one SIGINT
or SIGTERM to the launcher's process group (what a supervisor sends), stops the server in its
normal order with exit code 0, and what the run leaves behind is there; a second signal still
ends it at once; the account's password is on no command line; --help starts nothing; the
second command (tools/client/join-players) brings scripted consoles from the run's second
host into its game, where they kill each other and leave, and the run stops as before."""

import fcntl
import os
import pathlib
import re
import signal
import subprocess
import termios
import threading
import time

import pytest

from conftest import DEFAULT_TIMEOUT, ROOT, RunningServer, agfx_binary
from test_online_server import ControlLog, check_stats_schema

RUN_SERVER = ROOT / "scripts" / "run-server"
JOIN_PLAYERS = ROOT / "tools" / "client" / "join-players"
PASSWORD = "operator-password"  # the launcher's account
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
LOBBY_LINES = ("SYSTEM:\tLogging in with account 'operator'\n"
               "SYSTEM:\tStarting server on port 3658\n"
               "SYSTEM:\tStarting with map '182'\n")
LEVEL_RUNNING = "TickLevelLoad - level '2_182' loaded"


def launcher_environment(run_dir):
    return dict(os.environ, AGFX_BINARY=agfx_binary(), AGFX_RUN_DIR=str(run_dir),
                PRINT_CHANNEL="general")


def start_launcher(run_dir):
    """run-server in a session and process group of its own, as a terminal's shell starts it."""
    process = subprocess.Popen([str(RUN_SERVER)], env=launcher_environment(run_dir),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    return RunningServer(process)


def wait_for_session(server, run_dir):
    """Until the lobby game's level runs; the stand-in's control log from then on."""
    server.wait_for_output(LOBBY_LINES)
    server.wait_for_output(LEVEL_RUNNING)
    return ControlLog(run_dir / "standin.sock")


def server_pid(control):
    deadline = time.monotonic() + DEFAULT_TIMEOUT
    while time.monotonic() < deadline:
        for event in control.events:
            if event.get("event") == "child":
                return event["pid"]
        control.read()
    raise AssertionError("no child event")


def check_orderly(result, run_dir):
    assert result.returncode == 0, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stdout.count(SHUTDOWN) == 1, result
    assert "ERROR" not in result.stderr, result
    # The session's end wrote the ban list; the run's log holds what the terminal saw.
    assert (run_dir / "ban.txt").read_text().startswith("Enter up to 400 accounts"), result
    log = (run_dir / "server.log").read_text()
    assert LOBBY_LINES in log and log.endswith(SHUTDOWN), log
    assert PASSWORD not in log + result.stdout + result.stderr
    # The launcher took its control socket with it.
    assert not (run_dir / "standin.sock").exists()


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_one_signal_to_the_launchers_group_stops_the_server_in_order(tmp_path, signum):
    server = start_launcher(tmp_path)
    control = None
    try:
        control = wait_for_session(server, tmp_path)
        os.killpg(server.process.pid, signum)
        result = server.wait()
        # The game's end reached the service before the server logged out.
        control.wait_for_commands(["gdel"])
    finally:
        if control is not None:
            control.close()
        if server.process.poll() is None:
            os.killpg(server.process.pid, signal.SIGKILL)
    check_orderly(result, tmp_path)


def test_one_ctrl_c_at_the_terminal_stops_the_server_in_order(tmp_path):
    """The launcher on a terminal of its own, in its foreground: the terminal's interrupt
    character goes to the whole foreground group. With "stty tostop" a background writer
    would stop, so the server's lines prove that it may still write."""
    main, terminal = os.openpty()
    attributes = termios.tcgetattr(terminal)
    attributes[3] |= termios.TOSTOP
    termios.tcsetattr(terminal, termios.TCSANOW, attributes)

    def take_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    process = subprocess.Popen([str(RUN_SERVER)], env=launcher_environment(tmp_path),
                               stdin=terminal, stdout=terminal, stderr=terminal,
                               preexec_fn=take_terminal)
    os.close(terminal)
    seen = []
    lock = threading.Lock()

    def read():
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:
                return
            if not chunk:
                return
            with lock:
                seen.append(chunk)

    def text():
        with lock:
            return b"".join(seen).decode(errors="replace").replace("\r\n", "\n")

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while LEVEL_RUNNING not in text():
            assert process.poll() is None and time.monotonic() < deadline, text()
            time.sleep(0.05)
        os.write(main, b"\x03")  # Ctrl-C
        code = process.wait(DEFAULT_TIMEOUT)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    reader.join(10)
    os.close(main)
    output = text()
    assert code == 0, output
    assert output.rstrip().endswith(SHUTDOWN.rstrip()), output
    assert output.count(SHUTDOWN) == 1, output
    assert "ERROR" not in output, output
    assert not (tmp_path / "standin.sock").exists()


def signals_pending(pid):
    """The signals waiting for the process (its own and its threads' shared set)."""
    mask = 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(("SigPnd:", "ShdPnd:")):
                mask |= int(line.split()[1], 16)
    return {signum for signum in (signal.SIGINT, signal.SIGTERM) if mask & (1 << (signum - 1))}


def all_threads_stopped(pid):
    states = []
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            states.append((task / "stat").read_text().rsplit(")", 1)[1].split()[0])
        except OSError:
            pass
    return bool(states) and all(state in ("T", "t") for state in states)


def test_a_second_signal_still_ends_the_server_at_once(tmp_path):
    """The server is held stopped while the group gets an interrupt and a termination, so
    that both wait for it: one each, and the second ends it without the orderly shutdown."""
    server = start_launcher(tmp_path)
    control = None
    try:
        control = wait_for_session(server, tmp_path)
        pid = server_pid(control)
        os.kill(pid, signal.SIGSTOP)
        try:
            # A stop takes effect when the threads next run; a signal sent before that would
            # be taken first (the lower number) and start the orderly shutdown.
            deadline = time.monotonic() + DEFAULT_TIMEOUT
            while not all_threads_stopped(pid):
                assert time.monotonic() < deadline, "the server did not stop"
                time.sleep(0.05)
            os.killpg(server.process.pid, signal.SIGINT)
            os.killpg(server.process.pid, signal.SIGTERM)
            deadline = time.monotonic() + DEFAULT_TIMEOUT
            while signals_pending(pid) != {signal.SIGINT, signal.SIGTERM}:
                assert time.monotonic() < deadline, signals_pending(pid)
                time.sleep(0.05)
        finally:
            os.kill(pid, signal.SIGCONT)
        result = server.wait()
    finally:
        if control is not None:
            control.close()
        if server.process.poll() is None:
            os.killpg(server.process.pid, signal.SIGKILL)
    assert result.returncode in (128 + signal.SIGINT, 128 + signal.SIGTERM), result
    assert SHUTDOWN not in result.stdout, result


def run_family(root):
    """The process `root` and all its descendants (other tests may run beside this one)."""
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            parent = int(stat.rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(entry.name))
    family, todo = [], [root]
    while todo:
        pid = todo.pop()
        family.append(pid)
        todo.extend(children.get(pid, []))
    return family


def test_the_password_is_on_no_command_line(tmp_path):
    server = start_launcher(tmp_path)
    control = None
    try:
        control = wait_for_session(server, tmp_path)
        pid = server_pid(control)
        # The server blanks its own copy as soon as it has read its command line.
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read().split(b"\0")
        assert b"-name:operator" in arguments and b"-pwd:" in arguments, arguments
        family = run_family(server.process.pid)
        assert pid in family, family
        shown = []
        for member in family:
            try:
                if PASSWORD.encode() in pathlib.Path(f"/proc/{member}/cmdline").read_bytes():
                    shown.append(member)
            except OSError:
                pass
        assert shown == [], shown
        # Only the run's owner may read the account file.
        assert (tmp_path / "accounts.json").stat().st_mode & 0o077 == 0
        os.killpg(server.process.pid, signal.SIGTERM)
        result = server.wait()
    finally:
        if control is not None:
            control.close()
        if server.process.poll() is None:
            os.killpg(server.process.pid, signal.SIGKILL)
    assert result.returncode == 0, result


def test_help_prints_the_usage_and_starts_nothing(tmp_path):
    for option in ("--help", "-h"):
        done = subprocess.run([str(RUN_SERVER), option], env=launcher_environment(tmp_path),
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done
        assert done.stdout.startswith("Usage: scripts/run-server"), done
        assert "Ctrl-C" in done.stdout and "PRINT_CHANNEL=general" in done.stdout, done
        assert done.stderr == "", done
    assert list(tmp_path.iterdir()) == []


def test_the_stand_in_refuses_to_log_in_an_account_it_does_not_have(tmp_path):
    accounts = tmp_path / "accounts.json"
    accounts.write_text('{"@operator": {"pass": "x", "personas": ["operator"]}}')
    done = subprocess.run(
        ["/usr/bin/python3", "-m", "standin", "run", "--control", f"unix:{tmp_path / 's.sock'}",
         "--accounts", str(accounts), "--login", "nobody", "--", "/bin/true"],
        cwd=ROOT / "tools", capture_output=True, text=True, timeout=60)
    assert done.returncode == 2, done
    assert "--login nobody" in done.stderr, done
    assert not (tmp_path / "s.sock").exists()


def test_scripted_consoles_join_the_run_kill_each_other_and_leave(tmp_path):
    """Three consoles (a pair and one beside them) play until the first kill, then the
    command is interrupted as an operator would stop it: they leave, the first leave's
    "stats.xml" shows the kill, and one SIGINT still stops the run in order."""
    server = start_launcher(tmp_path)
    control = None
    players = None
    try:
        control = wait_for_session(server, tmp_path)
        players = subprocess.Popen(
            [str(JOIN_PLAYERS), "3", "--seconds", "600"],
            env=dict(os.environ, AGFX_RUN_DIR=str(tmp_path)), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, start_new_session=True,
            # As a supervisor may start it: an inherited ignored SIGINT still stops it.
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        # Only a hang meets it: the consoles kill within seconds of standing.
        watchdog = threading.Timer(300, lambda: os.killpg(players.pid, signal.SIGKILL))
        watchdog.start()
        lines = []
        try:
            for line in players.stdout:  # until the first kill
                lines.append(line)
                if " was killed by console" in line:
                    break
        finally:
            watchdog.cancel()
        assert any(" was killed by console" in line for line in lines), (lines, players.stderr)
        players.send_signal(signal.SIGINT)
        rest, errors = players.communicate(timeout=DEFAULT_TIMEOUT)
        output = "".join(lines) + rest
        assert players.returncode == 0, (output, errors)
        assert errors == "", errors
        for n in (1, 2, 3):
            server.wait_for_output(f"PLAYER:\tPlayer 'console{n}' has joined the server\n")
            server.wait_for_output(f"PLAYER:\tPlayer 'console{n}' has left the server\n")
            assert f"console{n} left\n" in output, output
        assert output.count(" joined as player ") == 3 and "stopped" not in output, output
        # The first leave's file, as the command read it: the players still in, the kill.
        [stats_line] = [line for line in output.splitlines() if line.startswith("stats.xml: ")]
        kills = [int(k) for k in re.findall(r"console\d (\d+) kills", stats_line)]
        assert len(kills) == 2 and sum(kills) >= 1, stats_line
        check_stats_schema(tmp_path / "stats.xml")
        os.killpg(server.process.pid, signal.SIGINT)
        result = server.wait()
    finally:
        if players is not None and players.poll() is None:
            os.killpg(players.pid, signal.SIGKILL)
            players.wait()
        if control is not None:
            control.close()
        if server.process.poll() is None:
            os.killpg(server.process.pid, signal.SIGKILL)
    check_orderly(result, tmp_path)
    assert result.stderr == "", result  # nothing went wrong in the stand-in either
    assert not (tmp_path / "lan" / "holder.pid").exists()


def test_the_consoles_command_needs_a_running_server(tmp_path):
    done = subprocess.run([str(JOIN_PLAYERS), "2"], env=dict(os.environ, AGFX_RUN_DIR=str(tmp_path)),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and "no scripts/run-server is running" in done.stderr, done
