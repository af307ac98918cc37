"""2_182's shape records and relocation tables reach the real server. The stream carries the
sky's models and its static types' models as shape records with parts and texture tracks, and
two "FileTypeRelocationTable" records after the level data. The server holds the first table,
does not adopt the second (one "general" line each) and releases the held one at the level's
"Unload Relocation" step; it binds every shape record without a warning. Off-line, and then
hosted with a console in the round, which times out so that the level ends and the next map
(2_245, with no tables) loads; a signal ends the server with exit code 0 and nothing on its
error output (the sanitizer builds report leaks there)."""

import os
import pathlib
import signal
import struct
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from game_members import MEMBERS  # noqa: E402
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, joined  # noqa: E402
from test_level_load import relocation_table_lines  # noqa: E402
from test_online_server import (check_logged_in_and_hosted, start_peer_host,  # noqa: E402
                                start_with_standin)
from test_session_after_session import wait_for_count  # noqa: E402

from client import scripted_player as sp  # noqa: E402
from datagen import sample_data_set, shapes  # noqa: E402
from datagen.__main__ import write_files  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
LEVEL = "2_182"
LOADED = "TickLevelLoad - level '2_182' loaded"
NEXT_LOADED = "TickLevelLoad - level '2_245' loaded"
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
SHAPE_WARNING = "WARNING: a shape record"
ROUND_SECONDS = 20


def type_counts(path):
    """The stream's summary counts by type key, read with struct."""
    data = path.read_bytes()
    count = struct.unpack_from("<I", data, 20)[0]
    return dict(struct.unpack_from("<2I", data, 24 + 8 * i) for i in range(count))


def check_tables_once_and_in_order(out):
    held, refused, released = relocation_table_lines(LEVEL)
    for line in (held, refused, released):
        assert out.count(line) == 1, (line, out)
    assert out.index(held) < out.index(refused) < out.index(released) < out.index(LOADED), out
    # The release is the only one: nothing else of the tables' lines (a refused block, a
    # record without data) and no shape record bound as damaged.
    assert out.count("RelocationTable - ") == 3, out
    assert SHAPE_WARNING not in out, out


def test_an_offline_load_holds_the_first_table_refuses_the_second_and_releases(agfx,
                                                                              monkeypatch):
    write_files(sample_data_set.description(), agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    stream = agfx.workdir / sample_data_set.level_folder(LEVEL) / sample_data_set.LEVEL_STREAM
    counts = type_counts(stream)
    assert counts.get(zlib.crc32(b"FileTypeRelocationTable")) == 2, counts
    records = sample_data_set.LEVEL_SHAPES[LEVEL]
    assert counts.get(zlib.crc32(shapes.TYPE_NAME.encode())) == len(records), counts
    # The static types' models have texture tracks, one of them a first block too.
    assert all(shape.get("tracks") for shape in records if shape["name"].endswith("_mesh"))

    server = agfx.start(*ARGS)
    server.wait_for_output(LOADED)
    result = server.stop()
    assert result.returncode == 0, result
    check_tables_once_and_in_order(result.stdout)
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_a_hosted_round_with_a_console_ends_and_the_next_map_holds_no_table(tmp_path,
                                                                           monkeypatch):
    monkeypatch.setenv("AGFX_TEST_ROUND_SECONDS", str(ROUND_SECONDS))
    # One round a map: the time-out cycles to the rotation's next map, 2_245.
    server, control = start_with_standin(tmp_path, ["-rounds:1"])
    players = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7")
        players = Players(control, holder, MEMBERS)
        console = joined(players, "a", server, 0)
        # The console's avatar joins the round: the level's frames (the sky's texture tracks
        # among them) run with a player in the scene until the round times out.
        players.join_round("a", sp.ScriptedPlayer(0, "Hauptmann", 3, THEATRE_ONE_UNIFORM,
                                                  BOUNDS))
        assert players.until("a", lambda c: c.round_ends(), 20 * ROUND_SECONDS), \
            console.messages[-4:]
        wait_for_count(server, NEXT_LOADED, 1, timeout=20 * ROUND_SECONDS)
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        if server.process.poll() is None:
            server.stop()
        control.close()
    assert result is not None and result.returncode == 0, result
    out = result.stdout
    check_tables_once_and_in_order(out)
    # 2_245 has no tables: nothing held or released after 2_182's end.
    assert out.rindex("RelocationTable - ") < out.index(NEXT_LOADED), out
    assert result.stderr == "", result
