"""A hosted server hosts session after session, through the real binary against the stand-in
in one private network namespace: a map of the rotation whose "level_a.str" is cut short ends
its session with that level's one ERROR line, and the server logs in again and hosts the next
map; a round that ends normally (rounds per map 1) goes on to the next map of the rotation.
The round end comes from the test builds' setting AGFX_TEST_ROUND_SECONDS (no player can play
a round yet), the same time-out end as the round clock's."""

import json
import subprocess
import sys
import time

from conftest import DEFAULT_TIMEOUT, ISOLATED, ROOT, RunningServer, agfx_binary
from test_online_server import ControlLog, frames

sys.path.insert(0, str(ROOT / "tools"))

from datagen import sample_data_set  # noqa: E402

PASSWORD = "rotation-secret-3"
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"


def lobby_lines(start_map):
    return ("SYSTEM:\tLogging in with account 'operator'\n"
            "SYSTEM:\tStarting server on port 3658\n"
            f"SYSTEM:\tStarting with map '{start_map}'\n")


def loaded(level):
    return f"TickLevelLoad - level '{level}' loaded"


def failed(level):
    return (f"ERROR:\tLevel '{level}' could not be loaded (its level stream is damaged); "
            "the server returns to its lobby\n")


def start_rotation(workdir, maps, cut=None, round_seconds=None):
    """The server of `maps` ("-rounds:1") beside the stand-in, as scripts/run-server starts
    them; the level `cut` gets a stream cut short."""
    sample_data_set.write(workdir)
    if cut is not None:
        stream = workdir / sample_data_set.level_folder(cut) / sample_data_set.LEVEL_STREAM
        stream.write_bytes(stream.read_bytes()[:300])
    accounts = workdir / "accounts.json"
    accounts.write_text(json.dumps({"@operator": {
        "pass": PASSWORD, "personas": ["operator", "@operator"], "tos": True, "share": True}}))
    sock = workdir / "standin.sock"
    settings = ["PRINT_CHANNEL=general"]
    if round_seconds is not None:
        settings.append(f"AGFX_TEST_ROUND_SECONDS={round_seconds}")
    command = [str(ISOLATED), "env", f"PYTHONPATH={ROOT / 'tools'}", *settings,
               "/usr/bin/python3", "-m", "standin", "run", "--control", f"unix:{sock}",
               "--accounts", str(accounts), "--login", "operator", "--", agfx_binary(),
               f"-mapList:{maps}", "-rounds:1", "-logging", "-skipporttest"]
    process = subprocess.Popen(command, cwd=workdir, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    return RunningServer(process), ControlLog(sock)


def wait_for_count(server, text, count, timeout=DEFAULT_TIMEOUT):
    """Until `text` appeared `count` times in the server's output."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if (server.stdout() + server.stderr()).count(text) >= count:
            return
        if server.process.poll() is not None:
            break
        time.sleep(0.05)
    raise AssertionError(f"{text!r} not {count} times; stdout={server.stdout()!r} "
                         f"stderr={server.stderr()!r}")


def wait_for_frames(control, command, count, timeout=DEFAULT_TIMEOUT):
    """Until the stand-in logged `count` incoming frames of `command`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if len(frames(control, command)) >= count:
            return
        control.read()
    raise AssertionError(f"{command} not {count} times; saw {control.commands()}")


def incoming(control):
    """The commands the server sent, in order."""
    return [e["command"] for e in control.events if e.get("event") == "frame" and e["dir"] == "in"]


def check_stopped_in_order(result):
    assert result.returncode == 0, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert "disconnected" not in result.stderr, result


def test_a_first_map_that_cannot_be_loaded_is_followed_by_the_next_map(tmp_path):
    server, control = start_rotation(tmp_path, "245,182", cut="2_245")
    try:
        server.wait_for_output(lobby_lines(245))
        server.wait_for_output(failed("2_245"))
        # A log-in of its own, on the rotation's next map, whose level loads.
        server.wait_for_output(lobby_lines(182))
        server.wait_for_output(loaded("2_182"))
        wait_for_frames(control, "gcre", 2)
        result = server.stop()
    finally:
        control.close()
    check_stopped_in_order(result)
    assert result.stderr == failed("2_245"), result
    commands = incoming(control)
    assert commands.count("@dir") == 2 and commands.count("gcre") == 2, commands
    # The first game was left before the second log-in.
    assert commands.index("@dir", commands.index("@dir") + 1) > commands.index("gdel"), commands
    assert loaded("2_245") not in result.stdout, result


def test_round_ends_and_a_map_that_fails_give_session_after_session(tmp_path):
    """182 plays its round and cycles to 245, whose stream is cut: its one ERROR line, a new
    log-in that hosts 182 again, which plays and ends its round again; then SIGTERM."""
    server, control = start_rotation(tmp_path, "182,245", cut="2_245", round_seconds=1)
    try:
        server.wait_for_output(lobby_lines(182))
        for session in (1, 2):
            wait_for_count(server, loaded("2_182"), session)
            wait_for_count(server, "SYSTEM:\tServer cycling to map 245\n", session)
            wait_for_count(server, failed("2_245"), session)
            wait_for_count(server, lobby_lines(182), session + 1)
        wait_for_count(server, loaded("2_182"), 3)
        wait_for_frames(control, "gcre", 3)
        result = server.stop()
    finally:
        control.close()
    check_stopped_in_order(result)
    assert result.stderr.count("ERROR:") >= 2, result
    assert set(result.stderr.splitlines(keepends=True)) == {failed("2_245")}, result
    commands = incoming(control)
    assert commands.count("gcre") >= 3, commands
    # The round's end published the next map of the running game before it failed to load.
    assert frames(control, "gset"), commands


def test_normal_round_ends_go_on_in_the_running_lobby_game(tmp_path):
    """Both maps load: each round end cycles to the next map without leaving the lobby game
    (one log-in, one game), which the service is told of each time."""
    server, control = start_rotation(tmp_path, "182,245", round_seconds=1)
    try:
        server.wait_for_output(lobby_lines(182))
        wait_for_count(server, loaded("2_182"), 1)
        wait_for_count(server, loaded("2_245"), 1)
        wait_for_count(server, loaded("2_182"), 2)
        wait_for_frames(control, "gset", 3)
        result = server.stop()
    finally:
        control.close()
    check_stopped_in_order(result)
    assert result.stderr == "", result
    assert "SYSTEM:\tServer cycling to map 245\n" in result.stdout, result
    assert "SYSTEM:\tServer cycling to map 182\n" in result.stdout, result
    commands = incoming(control)
    assert commands.count("@dir") == 1 and commands.count("gcre") == 1, commands
    # The start's publication, then one per round end.
    assert len(frames(control, "gset")) >= 3, commands
