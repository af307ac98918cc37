"""The smart-object types of a generated level reach the server: 2_182's stream carries two
types (a barrel with its 100 % and 0 % thresholds, a hatch whose opening plays a clip) over
five states and three transitions; the hosted load links them and says so once, with nothing
dropped, and a signal ends the server cleanly with nothing on its error output (the
sanitizer builds report there)."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set, smartobjtypes  # noqa: E402
from test_session_after_session import start_rotation, wait_for_count  # noqa: E402

LEVEL = "2_182"
LOADED = "TickLevelLoad - level '2_182' loaded"
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"


def summary_line(level):
    """What the server prints for the level, counted from the generator's records."""
    types, states, transitions, dropped = sample_data_set.smart_objects_summary(level)
    return (f"SmartObjectTypeManager - level '{level}': {types} types, {states} states, "
            f"{transitions} transitions, {dropped} dropped\n")


def test_the_generators_count_is_the_sample_levels():
    # The summary's own oracle: the barrel's and the hatch's records as the data set lists them.
    assert summary_line(LEVEL) == ("SmartObjectTypeManager - level '2_182': 2 types, 5 states, "
                                   "3 transitions, 0 dropped\n")
    # A name no record has is counted as dropped, once per listing.
    assert smartobjtypes.summary({"types": [{"name": "t", "states": ["none", "s"]}],
                                  "states": [{"name": "s", "transitions": ["gone"]}]}) == (
        1, 1, 0, 2)


def test_a_hosted_load_links_its_smart_object_types_once_and_ends_cleanly(tmp_path):
    server, _ = start_rotation(tmp_path, "182")
    try:
        wait_for_count(server, LOADED, 1)
        wait_for_count(server, summary_line(LEVEL), 1)
    finally:
        result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.count(summary_line(LEVEL)) == 1, result
    # Linked and counted before the level reports itself loaded.
    assert result.stdout.index(summary_line(LEVEL)) < result.stdout.index(LOADED), result
    assert "WARNING: SmartObjectType" not in result.stdout, result
    assert "WARNING: SOB" not in result.stdout, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result
