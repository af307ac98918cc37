"""The spawned-object pool and the spawned soldiers live with each level of a hosted game: the
real server cycles 2_182 and 2_245 with a scripted console joined, making and clearing the pool
at every level (under the sanitizers of the test build, whose reports go to the error output),
and a signal still ends it normally. A hosted game is networked, so it has no bots."""

import os
import signal

from test_online_server import start_peer_host
from test_session_after_session import (check_stopped_in_order, loaded, lobby_lines,
                                        start_rotation, wait_for_count)
from test_session_join import Consoles


def test_a_hosted_rotation_with_a_joined_console_makes_and_clears_the_pool_each_level(tmp_path):
    server, control = start_rotation(tmp_path, "182,245", round_seconds=1)
    consoles = None
    holder = None
    result = None
    try:
        server.wait_for_output(lobby_lines(182))
        wait_for_count(server, loaded("2_182"), 1)
        # The game is hosted (the console joins it) once the service has it.
        control.wait_for_commands(["auth", "gcre"])
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        consoles = Consoles(control, holder)
        consoles.join("a", server)
        # Two level changes with the console in the game: each ends one level's pool and
        # starts the next one's.
        wait_for_count(server, loaded("2_245"), 1)
        wait_for_count(server, loaded("2_182"), 2)
        result = server.stop()
    finally:
        if consoles is not None:
            consoles.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    check_stopped_in_order(result)
    assert result.stderr == "", result
    assert result.stdout.count("has joined the server") == 1, result
