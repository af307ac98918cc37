"""The host names of the online service's parts as the environment gives them: the service,
the address demangler and the port-test server are named by one rule, and a bad name is
refused like a bad command line (exit code 2, its message, nothing started), whichever of the
three it is."""

import pytest

REFUSED = 2
ARGS = ["-name:operator", "-pwd:secret", "-mapList:182"]
LONGEST = {"AGFX_SERVICE_HOST": 63, "AGFX_DEMANGLER_HOST": 47, "AGFX_PORT_TEST_HOST": 63}


@pytest.mark.parametrize("setting", sorted(LONGEST))
@pytest.mark.parametrize("value", ["", "two words", "host:80", "host/path", "evil\rCookie",
                                   "too-long"], ids=["empty", "blank", "port", "path", "CR",
                                                     "too-long"])
def test_a_bad_host_setting_is_refused_like_a_bad_command_line(agfx, monkeypatch, setting, value):
    if value == "too-long":
        value = "h" * (LONGEST[setting] + 1)
    monkeypatch.setenv(setting, value)
    result = agfx.run(*ARGS)
    assert result.returncode == REFUSED, result
    assert result.stderr.startswith(
        f"Error: {setting} must be a host name of 1 to {LONGEST[setting]} letters"), result
    assert result.stderr.count("\n") == 1, result
    assert result.stdout == "", result
    assert list(agfx.workdir.iterdir()) == []


@pytest.mark.parametrize("setting, accepted", [
    ("AGFX_SERVICE_HOST", True), ("AGFX_DEMANGLER_HOST", False), ("AGFX_PORT_TEST_HOST", False)])
def test_only_the_service_host_carries_the_secure_mark(agfx, monkeypatch, setting, accepted):
    monkeypatch.setenv(setting, "*lobby.example.test")
    if accepted:
        server = agfx.start(*ARGS)
        server.wait_until_started("secret")
        assert server.stop().returncode == 0
    else:
        result = agfx.run(*ARGS)
        assert result.returncode == REFUSED, result
        assert result.stderr.startswith(f"Error: {setting} must be a host name"), result


@pytest.mark.parametrize("setting", sorted(LONGEST))
def test_the_longest_good_host_name_starts_the_server(agfx, monkeypatch, setting):
    monkeypatch.setenv(setting, "h" * LONGEST[setting])
    server = agfx.start(*ARGS)
    server.wait_until_started("secret")
    result = server.stop()
    assert result.returncode == 0, result
    assert "ERROR" not in result.stderr, result
