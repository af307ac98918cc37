"""The service endpoint settings as an operator meets them: a bad value is refused like a bad
command line, before anything starts; good values let the server start."""

import pytest

REFUSED = 2
ARGS = ["-name:operator", "-pwd:secret", "-mapList:182"]


@pytest.mark.parametrize("settings, named", [
    ({"AGFX_SERVICE_HOST": ""}, "AGFX_SERVICE_HOST"),
    ({"AGFX_SERVICE_HOST": "*"}, "AGFX_SERVICE_HOST"),
    ({"AGFX_SERVICE_HOST": "a" * 64}, "AGFX_SERVICE_HOST"),
    ({"AGFX_SERVICE_HOST": "host;rm"}, "AGFX_SERVICE_HOST"),
    ({"AGFX_SERVICE_PORT": "0"}, "AGFX_SERVICE_PORT"),
    ({"AGFX_SERVICE_PORT": "65536"}, "AGFX_SERVICE_PORT"),
    ({"AGFX_SERVICE_PORT": "12x"}, "AGFX_SERVICE_PORT"),
    # The default host is secure, reached on the port plus 1.
    ({"AGFX_SERVICE_PORT": "65535"}, "AGFX_SERVICE_PORT"),
])
def test_bad_setting_is_refused(agfx, monkeypatch, settings, named):
    for key, value in settings.items():
        monkeypatch.setenv(key, value)
    result = agfx.run(*ARGS)
    assert result.returncode == REFUSED, result
    assert result.stderr.startswith("Error: " + named), result
    assert result.stderr.count("\n") == 1
    assert result.stdout == ""
    assert list(agfx.workdir.iterdir()) == []


@pytest.mark.parametrize("settings", [
    {"AGFX_SERVICE_HOST": "a" * 63, "AGFX_SERVICE_PORT": "1"},
    {"AGFX_SERVICE_HOST": "localhost", "AGFX_SERVICE_PORT": "65535"},
    {"AGFX_SERVICE_HOST": "*lobby-1.example.test", "AGFX_SERVICE_PORT": "65534"},
])
def test_good_settings_start_the_server(agfx, monkeypatch, settings):
    for key, value in settings.items():
        monkeypatch.setenv(key, value)
    server = agfx.start(*ARGS)
    server.wait_until_started("secret")
    result = server.stop()
    assert result.returncode == 0, result
