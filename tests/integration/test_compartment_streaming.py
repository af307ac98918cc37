"""The real server streams a level's compartments from its "asyncstr.rez": off-line and hosted,
each load of a level prints the streamer's one line (the base compartment's updates, the
triangles and box of its collision, the shared compartment's surfaces) before the load's end.
An archive without its stream document, with a cut component file or without its collision
database ends the level's session with one ERROR line that says why, and the server waits in
its lobby until SIGTERM ends it in order."""

import pathlib
import sys

import pytest

from test_level_load import (ARGS, LEVEL, SHUTDOWN, current, streamed, streamer_updates,
                             without_update_counts)
from test_session_after_session import (check_stopped_in_order, loaded, start_rotation,
                                        wait_for_count)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set  # noqa: E402
from datagen.__main__ import write_files  # noqa: E402

STREAMER_LINE = "CCompartmentStreamer - level "
LOBBY = "SYSTEM:\tStarting with map '182'\n"


def streamer_lines(text):
    return [line for line in text.splitlines(True) if line.startswith(STREAMER_LINE)]


def start_with_archive(agfx, monkeypatch, change=None, level=LEVEL):
    """The server on `level` off-line, its archive's entries passed through `change` first."""
    sample_data_set.write(agfx.workdir)
    if change is not None:
        archive = sample_data_set.level_archive(level)
        group = archive["groups"][0]
        group["entries"] = change(group["entries"])
        path = f"{sample_data_set.level_folder(level)}/{sample_data_set.LEVEL_ARCHIVE}"
        write_files({path: {"rez": archive}}, agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {level}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    return agfx.start(*ARGS)


def without(name_part):
    return lambda entries: [e for e in entries if name_part not in e["name"]]


def cut_component(entries):
    component = sample_data_set.component_entry(LEVEL)
    for entry in entries:
        if entry["name"] == component:
            entry["data"] = {"hex": entry["data"]["hex"][:2 * 60]}
    return entries


@pytest.mark.parametrize("level", sorted(sample_data_set.LOADABLE_LEVELS))
def test_each_off_line_load_prints_the_streamers_line_once(agfx, monkeypatch, level):
    server = start_with_archive(agfx, monkeypatch, level=level)
    server.wait_for_output(f"TickLevelLoad - level '{level}' loaded")
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result
    lines = streamer_lines(result.stdout)
    assert [without_update_counts(line) for line in lines] == [streamed(level)], result.stdout
    assert all(n >= 6 for n in streamer_updates(result.stdout)), result.stdout
    assert result.stdout.index(lines[0]) < result.stdout.index("TickLevelLoad - "), result.stdout


def test_each_hosted_load_prints_the_streamers_line_once(tmp_path):
    """182, 245 and 182 again, one round each in one lobby game: three loads, three lines."""
    server, control = start_rotation(tmp_path, "182,245", round_seconds=1)
    try:
        wait_for_count(server, loaded("2_182"), 1)
        wait_for_count(server, loaded("2_245"), 1)
        wait_for_count(server, loaded("2_182"), 2)
        result = server.stop()
    finally:
        control.close()
    check_stopped_in_order(result)
    assert result.stderr == "", result
    out = result.stdout
    # Every load's line comes before its end; a load still running at SIGTERM has no end yet.
    ends = [line for line in out.splitlines(True) if line.startswith("TickLevelLoad - level ")]
    lines = streamer_lines(out)
    assert len(ends) >= 3 and len(lines) in (len(ends), len(ends) + 1), out
    for line, end in zip(lines, ends):
        level = end.split("'")[1]
        assert without_update_counts(line) == streamed(level), out
        assert out.index(line) < out.index(end), out
        out = out[out.index(end) + len(end):]


@pytest.mark.parametrize("change, reason, detail", [
    (without(sample_data_set.COMP_STREAM_DATA), "Can't find level, is it actually built?", None),
    # What was wrong with the file goes to the general channel; the ERROR line stays short.
    (cut_component, "the base component file is damaged",
     "the component file of 60 bytes is shorter than its header"),
    (without(sample_data_set.collision_entry(LEVEL)), "its archive has no 2_182_C_C0.cdb", None),
], ids=["no stream document", "cut component file", "no collision database"])
def test_an_archive_that_cannot_be_streamed_sends_the_server_back_to_its_lobby(
        agfx, monkeypatch, change, reason, detail):
    error = (f"ERROR:\tLevel '{LEVEL}' could not be loaded ({reason}); "
             "the server returns to its lobby\n")
    server = start_with_archive(agfx, monkeypatch, change)
    server.wait_for_output(error)
    server.wait_for_output(current("1_99"))
    server.wait_for_output(LOBBY)
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == error, result
    assert "TickLevelLoad" not in result.stdout, result
    expected = [] if detail is None else [f"{STREAMER_LINE}'{LEVEL}': {reason}: {detail}\n"]
    assert streamer_lines(result.stdout) == expected, result
