"""The campaign mission 1_101 played off-line by the real program (level.ini naming it), as the
AI's server tests run it: a data-set variant written, the test build's report of the level
player's health at its Nth update, the run kept until the mission ends and the program goes on
to host its map list, then SIGTERM."""

import re

from conftest import Agfx

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
HOSTING = "SYSTEM:\tStarting with map '182'\n"
MISSION_ENDED = "AISystem_LevelShutdown - level '1_101'"
# A single-player life has no avatar body: the report names the health alone.
DAMAGE = re.compile(r"PlayerDamage - player 0: health ([-\d.e+]+), no body\n")
MAXIMUM = re.compile(r"PlayerUpdates - player 0: .*maximum health ([-\d.e+]+)\n")
# The test build's line of the player's first update dead.
DEATH = re.compile(r"PlayerDeath - player 0: dead at update \d+, health ([-\d.e+]+), "
                   r"maximum health ([-\d.e+]+)\n")


def play_mission_until_hosting(workdir, monkeypatch, variant, updates=200):
    """Writes the variant, plays 1_101 off-line until the program hosts, stops it; the result."""
    return play_mission(workdir, monkeypatch, variant, HOSTING, updates)


def play_mission(workdir, monkeypatch, variant, until, updates=200):
    """Writes the variant, plays 1_101 off-line until the program prints `until`, stops it;
    the result."""
    from datagen import sample_data_set as ds

    ds.write(workdir, variant)
    (workdir / "level.ini").write_text("[Params]\nlevel = 1_101\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", str(updates))
    server = Agfx(workdir).start(*ARGS)
    result = None
    try:
        server.wait_for_output(until)
        result = server.stop()
    finally:
        if result is None:
            server.stop()
    return result


def reported_health(out):
    """The player's health, its maximum and where the report stands in the output, of the
    first of the two reports: its death (a killed player's level may end before its N-th
    update) or its N-th update."""
    reports = []
    death = DEATH.findall(out)
    assert len(death) <= 1, out
    if death:
        reports.append((DEATH.search(out).start(), float(death[0][0]), float(death[0][1])))
    health, maximum = DAMAGE.findall(out), MAXIMUM.findall(out)
    assert len(health) == len(maximum) <= 1, out
    if health:
        reports.append((DAMAGE.search(out).start(), float(health[0]), float(maximum[0])))
    assert reports, out
    at, health, maximum = min(reports)
    return health, maximum, at
