"""A rig trigger taken by a soldier in cover ends the level, in the real program's off-line
session (the data set's variant "cover_trigger_101": the campaign mission 1_101, a level that
is not multiplayer, carrying 2_182's world; a rig trigger on the level's cover rig definition
with an escort squad's one point on it, a soldier of the rifleman's list, whose cover-point
tactic seeks cover once hit, and a projectile generator firing at the soldier's spot; the
trigger's taken list sends EndLevel to a level end, with its sound).

The soldier, hit, walks to the trigger's rig and takes it: the trigger relays its taken event,
the level ends (a campaign mission's end closes the off-line session, and the program goes on
to host its map list), and the relay's sound alias is looked up once, as the test build's
audio session says at the end. The test build says the soldier's first cover once, at the
trigger's rig, before the level ends. SIGTERM: exit code 0, nothing on standard error."""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from conftest import Agfx  # noqa: E402
from datagen import crc  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
MADE = "CSoldier - 'Smith' made at"
ENDED = "AISystem_LevelShutdown - level '1_101'"
HOSTING = "SYSTEM:\tStarting with map '182'\n"
TAKEN_SOUND = (f"RQAudio - session: alias 0x{crc.crc32(ds.RIG_TAKEN_SOUND.encode()):08x} "
               f"looked up 1 times\n")
COVER = re.compile(r"CSoldierAI - soldier '([^']*)' of team (\d+) takes cover at "
                   r"\(([-\d.]+), ([-\d.]+), ([-\d.]+)\)\n")


def test_the_soldier_in_cover_takes_the_rig_and_the_level_ends(tmp_path, monkeypatch):
    ds.write(tmp_path, "cover_trigger_101")
    (tmp_path / "level.ini").write_text("[Params]\nlevel = 1_101\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_SOUND_ALIASES", "1")
    server = Agfx(tmp_path).start(*ARGS)
    result = None
    try:
        server.wait_for_output(HOSTING)
        result = server.stop()
    finally:
        if result is None:
            server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    # The level ends with its soldier, before the program hosts; nothing else ends it.
    assert out.index(MADE) < out.index(ENDED) < out.index(HOSTING), out
    assert TAKEN_SOUND in out, out
    covers = COVER.findall(out)
    assert [(name, int(team)) for name, team, *_ in covers] == [("cover_spawner", 2)], out
    x, y, _z = (float(v) for v in covers[0][2:])
    assert (x, y) == ds.COVER_TRIGGER_AT[:2], covers
    assert out.index(MADE) < COVER.search(out).start() < out.index(ENDED), out
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
