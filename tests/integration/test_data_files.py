"""The server reads its XML data files at start-up when they exist: "data/game.xml",
"data/version.xml" and "data/locks.xml", written here by the data-set generator. Each carries
a Havok shape root with one element outside that vocabulary, which the XML layer reports on
standard output, so the lines show that each file was parsed."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import xmlgen  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182", "-logging"]
# Printed on the diagnostic "general" channel, never in the operator's log.
NO_LEVEL = "MainLoop - no level to load; the server returns to its lobby\n"
START = "!!! Xml::HavokHandler::ElementStart: Unhandled element {}\n"
END = "!!! Xml::HavokHandler::ElementEnd: Unhandled element {}\n"


def probe(root, marker):
    """A document of the given root whose Havok part names the marker element."""
    return {"root": {"name": root, "children": [
        {"name": "@havok", "children": [{"name": marker}]}]}}


def test_start_up_parses_the_xml_data_files(agfx, monkeypatch):
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    files = {"data/game.xml": ("game", "GAME_FILE"),
             "data/version.xml": ("@version", "VERSION_FILE"),
             "data/locks.xml": ("@unlocks", "LOCKS_FILE")}
    for relative, (root, marker) in files.items():
        path = agfx.workdir / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        xmlgen.write(probe(root, marker), path)

    server = agfx.start(*ARGS)
    server.wait_for_output(NO_LEVEL)
    result = server.stop()
    assert result.returncode == 0, result
    expected = "".join(START.format(marker) + END.format(marker)
                       for marker in ("GAME_FILE", "VERSION_FILE", "LOCKS_FILE"))
    assert result.stdout.startswith(expected), result


def test_broken_and_missing_data_files_do_not_stop_the_start(agfx, monkeypatch):
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    (agfx.workdir / "data").mkdir()
    (agfx.workdir / "data" / "game.xml").write_text("<game><level NAME='2_182'>")
    (agfx.workdir / "data" / "locks.xml").write_bytes(b"\xff\xfe\x00garbage")
    server = agfx.start(*ARGS)
    server.wait_for_output(NO_LEVEL)
    result = server.stop()
    assert result.returncode == 0, result
    assert "!!!" not in result.stdout
