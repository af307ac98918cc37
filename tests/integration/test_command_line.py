"""The server's command line as an operator meets it: refusals, messages and exit codes."""

import pytest

REFUSED = 2
ACCOUNT = ["-name:operator", "-pwd:secret"]

USAGE = ("Error: you must specify an Tamber nation account name and a password for your server\n"
         "usage: agfx.exe -name:[ACCOUNT NAME] -pwd:[ACCOUNT PASSWORD]\n"
         "       (do not include brackets)\n")


@pytest.mark.parametrize("args, expected_err", [
    ([], USAGE),
    (["-logging"], "ERROR:\tYou must specify a valid Tamber nation account name and password.\n" + USAGE),
    (ACCOUNT + ["-mapList:182,12", "-logging"], "ERROR:\tInvalid map selected: 12\nInvalid map selected: 12\n"),
    (ACCOUNT + ["-mapList:182", "-port:70000"], "Error: the value of -port: must be a number from 0 to 65505\n"),
    (ACCOUNT + ["-tamberserver", "-port:65476"],
     "Error: the value of -port: must be a number from 0 to 65475\n"),
    (ACCOUNT, "Error: you must specify the maps of your server with -mapList:\n"),
])
def test_refused_command_line_starts_nothing(agfx, args, expected_err):
    result = agfx.run(*args)
    assert result.returncode == REFUSED, result
    assert result.stderr == expected_err
    assert result.stdout == ""
    assert list(agfx.workdir.iterdir()) == []


def test_accepted_command_line_runs_and_shuts_down_in_order(agfx):
    server = agfx.start(*ACCOUNT, "-mapList:182", "-logging")
    server.wait_until_started("secret")
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.endswith("SYSTEM:\tServer is shutting down\n")
    assert "secret" not in result.stdout + result.stderr


def test_without_logging_the_console_stays_silent(agfx):
    server = agfx.start(*ACCOUNT, "-mapList:182")
    server.wait_until_started("secret")
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout == ""
