"""The computer soldiers' AI in the off-line session (level.ini naming 2_182 of the data set's
variant "soldiers_182": a spawner of each side, each asking for one armed soldier). Soldiers
and their AI exist only in games that are not networked, so no hosted game is run here.

- Each spawner's soldier gets the full AI from the AI's maker and steps it once a frame: the
  test build's line after 120 frames gives its side, its full and reduced updates (120 in
  all), the archetype key it asked for (its spawner's "Archetype_Resource"), its health (that
  archetype's, as the data set wrote it) and its target, an enemy soldier or the player.
- Under either backing of the memory pools (the tactics and the lists come from the AI pool;
  the level's lists name a tactic made at its first look-up, which lives to the program's end),
  SIGTERM ends the program with exit code 0 and nothing on standard error (the sanitizers
  of the test build say nothing either).
- On the variant "npc_182" (the spawner's one soldier dies in a blast, and its death ends the
  level, which the off-line session loads again) the AI says each death once, before the level
  end it brings: the spawner's name, the side, the archetype key the spawner asked for (the
  hash of "Archetype_Resource" itself) and the one hit."""

import pathlib
import re
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from test_npc_spawner import ENDED, MADE, wait_for_count  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
STEPPED = re.compile(r"CSoldierAI - soldier '([^']*)' of team (\d+) after (\d+) frames: "
                     r"(\d+) full and (\d+) reduced updates, archetype 0x([0-9a-f]{8}), "
                     r"health (\d+), target (\w+) of team (\d+)\n")
NO_ARCHETYPE = "WARNING: ArchetypeType - no record 0x"
DIED = re.compile(r"CSoldierAI - soldier '([^']*)' of team (\d+) died: archetype 0x([0-9a-f]{8}), "
                  r"(\d+) hits\n")


@pytest.mark.parametrize("backing", ["runtime", "pools"])
def test_both_sides_soldiers_step_their_ai_every_frame_off_line(agfx, monkeypatch, backing):
    ds.write(agfx.workdir, "soldiers_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_POOL_BACKING", backing)
    server = agfx.start(*ARGS)
    server.wait_for_output("' of team 1 after 120 frames: ")
    server.wait_for_output("' of team 2 after 120 frames: ")
    result = server.stop()
    assert result.returncode == 0, result
    # The off-line game's bots are soldiers too; the spawners' are named after them.
    stepped = [line for line in STEPPED.findall(result.stdout) if line[0].endswith("_spawner")]
    assert sorted((name, int(team)) for name, team, *_ in stepped) == [
        ("allied_spawner", 1), ("rifleman_spawner", 2)], result.stdout
    records = ds.LEVEL_ARCHETYPES["2_182"]
    # The session's default difficulty is 1.
    health = {ds.crc.crc32(a["name"]): a["health_1"] for a in records}
    for name, team, frames, full, reduced, archetype, hp, target, target_team in stepped:
        assert int(frames) == 120 and int(full) + int(reduced) == 120, stepped
        assert int(full) > 0, stepped
        # Each takes its archetype's health as the data set wrote it: the record of its key,
        # else the first record.
        assert int(hp) == health.get(int(archetype, 16), records[0]["health_1"]), stepped
        # Its target, once chosen, is an enemy: the other side's soldier or the level's player.
        assert target in ("none", "soldier", "player"), stepped
        if target != "none":
            assert int(target_team) not in (0, int(team)), stepped
    assert any(target != "none" for *_, target, _t in stepped), stepped
    assert NO_ARCHETYPE not in result.stdout, result.stdout
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_each_death_is_said_once_before_the_level_end_it_brings_off_line(agfx, monkeypatch):
    ds.write(agfx.workdir, "npc_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    wait_for_count(server, ENDED, 2)
    result = server.stop()
    assert result.returncode == 0, result
    # The stop shuts the running level down with the same line, so only the two levels seen
    # ending before it were ended by a death; a later one may be cut at any point.
    chunks = result.stdout.split(ENDED)
    levels, later = chunks[:2], chunks[2:]
    death = ("rifleman_spawner", "2", "%08x" % ds.crc.crc32("Archetype_Resource"), "1")
    assert len(chunks) >= 3, result.stdout
    for level in levels:
        assert len(MADE.findall(level)) == 1, level
        assert DIED.findall(level) == [death], level
    for level in later:
        assert DIED.findall(level) in ([], [death]), level
        assert len(DIED.findall(level)) <= len(MADE.findall(level)), level
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result
