"""The main loop as an operator meets it: the server waits in its lobby until told to stop."""

import signal
import time

import pytest

SECRETS = {"-pwd:": "secret", "-adminpwd:": "boss", "-gpwd:": "entry"}
ARGS = [option + value for option, value in SECRETS.items()] + [
    "-name:operator", "-mapList:182", "-logging"]
# Printed on the diagnostic "general" channel, never in the operator's log.
NO_LEVEL = "MainLoop - no level to load; the server returns to its lobby\n"
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_server_waits_in_its_lobby_until_a_signal_ends_it_in_order(agfx, monkeypatch, signum):
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    # Without game data there is no level to load, so the server goes to its lobby.
    server.wait_for_output(NO_LEVEL)
    time.sleep(1.0)
    assert server.process.poll() is None, "the lobby wait ended by itself"
    assert SHUTDOWN not in server.stdout()

    result = server.stop(signum)
    assert result.returncode == 0, result
    assert result.stdout.endswith(SHUTDOWN), result
    # No table of the world (scene queue and tables, detail clients) refused anything.
    assert "request refused" not in result.stdout, result
    # A server waiting for its lobby game has nothing to report to the operator.
    assert result.stderr == "", result


def test_secrets_do_not_show_in_the_process_list(agfx, monkeypatch):
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    server.wait_for_output(NO_LEVEL)
    arguments = server.cmdline()
    for option, value in SECRETS.items():
        assert not any(value.encode() in argument for argument in arguments), arguments
        # The option stays, its value is blanked in place.
        shown = [argument for argument in arguments if argument.startswith(option.encode())]
        assert shown == [option.encode()], arguments
    assert b"-name:operator" in arguments
    result = server.stop()
    assert result.returncode == 0, result
    for value in SECRETS.values():
        assert value not in result.stdout + result.stderr
