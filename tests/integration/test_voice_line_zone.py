"""A voice-line zone in the real server's off-line session (level.ini naming 2_182 of the data
set's variant "voice_182"). Soldiers and their AI exist only in games that are not networked,
so no hosted game is run here: the level's player starts inside the zone (the test build's
scripted pad turns him about where he stands), and the spawner beside him makes a soldier of
his team (1) there.

- With the player and the soldier inside, the soldier speaks the zone's alias after the zone's
  delay (1 s); the empty audio layer plays nothing, so the line counts as 600 ticks, after
  which the zone's line-over list sends EndLevel to the level end: the level ends, not before
  11 s of session time, and the off-line session loads it again.
- The session's end line of the audio layer counts the line's lookup: the alias once, nothing
  started.
- SIGTERM ends the program with exit code 0 and nothing on standard error.
"""

import pathlib
import re
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from conftest import Agfx  # noqa: E402
from datagen import crc  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402
from test_npc_spawner import ENDED, wait_for_count  # noqa: E402
from test_voice_events import sessions  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
SPEAKS = re.compile(r"VoiceLineZone - 'voice_zone' speaks 0x([0-9a-f]{8}) at ([\d.]+) s\n")
OVER = re.compile(r"VoiceLineZone - 'voice_zone' line over at ([\d.]+) s\n")
SILENT_LINE_SECONDS = 600 / 59.94
# The level's player looks about on the test build's scripted pad, and stays where he is.
PAD_SCRIPT = """# Turn right, then left, then stand.
0 yaw=0.5
40 yaw=-0.5
80 yaw=0
"""


@pytest.fixture(scope="module")
def voice_run(tmp_path_factory):
    """The server's output once the voice line has ended the level and its session has said
    its counts, stopped on SIGTERM."""
    workdir = tmp_path_factory.mktemp("voice")
    agfx = Agfx(workdir)
    ds.write(workdir, "voice_182")
    (workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    pad = workdir / "pad_script.txt"
    pad.write_text(PAD_SCRIPT)
    with pytest.MonkeyPatch.context() as env:
        env.setenv("PRINT_CHANNEL", "general")
        env.setenv("AGFX_TEST_PAD_SCRIPT", str(pad))
        env.setenv("AGFX_TEST_SOUND_ALIASES", "1")
        server = agfx.start(*ARGS)
    wait_for_count(server, ENDED, 1)
    server.wait_for_output("RQAudio - session:")
    return server.stop()


def test_the_soldiers_line_runs_its_course_then_ends_the_level(voice_run):
    out = voice_run.stdout
    first_level = out.split(ENDED)[0]
    [(alias, spoke_at)] = SPEAKS.findall(first_level)
    [over_at] = OVER.findall(first_level)
    assert int(alias, 16) == crc.crc32(ds.VOICE_LINE_ALIAS), out
    # The timers run on the frames' ticks, which a slow frame caps below the session clock's
    # step: the clock can only be ahead of them. The delay runs from both being inside, at the
    # session's start at the earliest; the silent line's 600 ticks from the speaking frame.
    slack = 0.005  # the three decimals of the lines
    assert float(spoke_at) >= ds.VOICE_LINE_DELAY - slack, out
    assert float(over_at) - float(spoke_at) >= SILENT_LINE_SECONDS - slack, out
    assert float(over_at) >= 11.0, out


def test_the_sessions_audio_line_counts_the_lines_lookup(voice_run):
    first = sessions(voice_run.stdout)[0]
    assert first["aliases"].get(crc.crc32(ds.VOICE_LINE_ALIAS)) == 1, voice_run.stdout
    assert first["started"] == 0, voice_run.stdout


def test_sigterm_ends_the_program_cleanly(voice_run):
    assert voice_run.returncode == 0, voice_run
    assert voice_run.stderr == "", voice_run
    assert voice_run.stdout.endswith(SHUTDOWN), voice_run
