"""The voice events in the real server, one server per test.

- Hosted (map 245, a team map): two consoles of the Allied team, through the join handshake,
  send hand signals 0, 13 and 14 by chat. Every console gets each signal back; the server
  voices 0 ("Affirmative") and 13 ("Negative_GRM") through the NPC vocals, whose alias the
  audio layer looks up and finds nothing for, and nothing for 14, which names no sound: the
  session's end counts the two lookups, one of each alias, and no start. No computer soldier
  exists there.
- Off-line, 2_182 of the data set's variant "npc_182": the spawner's soldier, of the axis
  officers' voice set, dies in the blast the spawner sets off; its death notice makes it cry
  out, GE_OFC_DETH looked up once in the level's session (a blast is no thrown touch, so no
  hit grunt).
- Off-line, 1_101 of the variant "gun_101": the generator's rifle shot hits the level's player,
  who grunts: US_OFC_HITS looked up once, nothing started.
- SIGTERM ends each server normally: exit code 0 and nothing on standard error.

The test build's AGFX_TEST_SOUND_ALIASES adds to the session's end line how often each alias
was looked up, so that one sound is told from another (footsteps are looked up too).
"""

import os
import re
import signal
import sys

import pytest

from conftest import ROOT
from game_members import MEMBERS
from test_avatars_in_match import THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_join_team_round import BOUNDS
from test_online_server import start_peer_host, start_with_standin

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from datagen import crc  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402

SESSION_LINE = re.compile(r"RQAudio - session: (\d+) sound events looked up, (\d+) started\n")
ALIAS_LINE = re.compile(r"RQAudio - session: alias 0x([0-9a-f]{8}) looked up (\d+) times\n")
ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
MAP = 245
ALLIED = 1
NAMES = {"a": "Hauptmann", "b": "Feldwebel"}
PLAYERS = dict(a=MEMBERS["a"], b=MEMBERS["b"])
# The signals each console sends, in order.
SIGNALS = {"a": [0, 14], "b": [13]}


def sessions(out):
    """Each session's end: its counts of lookups and starts, and its lookups by alias."""
    found = []
    for line in out.splitlines(keepends=True):
        counts = SESSION_LINE.fullmatch(line)
        if counts:
            found.append({"looked up": int(counts[1]), "started": int(counts[2]), "aliases": {}})
            continue
        alias = ALIAS_LINE.fullmatch(line)
        if alias:
            assert found, line
            found[-1]["aliases"][int(alias[1], 16)] = int(alias[2])
    return found


def chats(console):
    return console.messages_to(ac.CHAT_ID)


@pytest.fixture(scope="module")
def hosted(tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("hand_signals")
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("AGFX_TEST_SOUND_ALIASES", "1")
        server, control = start_with_standin(tmp_path, [f"-mapList:{MAP}"])
    players = None
    holder = None
    try:
        server.wait_for_output(f"SYSTEM:\tStarting with map '{MAP}'\n")
        server.wait_for_output(f"TickLevelLoad - level '2_{MAP}' loaded")
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder, PLAYERS)
        consoles = {}
        for index, name in enumerate("ab"):
            consoles[name] = joined(players, name, server, index)
            players.join_round(name, sp.ScriptedPlayer(index, NAMES[name], ALLIED,
                                                       THEATRE_ONE_UNIFORM, BOUNDS))
        sent = []
        for index, name in enumerate("ab"):
            sender = avatar_id(index, av.AVATAR)
            for phrase in SIGNALS[name]:
                consoles[name].send(ac.CHAT_ID, av.hand_signal(sender, phrase))
                players.flush(name, players.send(name))
                sent.append({"sender": sender, "signal": phrase})
        for name in "ab":
            assert players.until(name, lambda c: all(s in chats(c) for s in sent)), \
                (name, chats(consoles[name]))
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        if server.process.poll() is None:
            server.stop()
        control.close()
    return result


def test_the_hosted_server_voices_signals_0_and_13_and_nothing_for_14(hosted):
    assert SESSION_LINE.findall(hosted.stdout) == [("2", "0")], hosted.stdout
    assert sessions(hosted.stdout)[0]["aliases"] == {
        crc.crc32("Affirmative"): 1, crc.crc32("Negative_GRM"): 1}, hosted.stdout


def test_the_hosted_server_stops_cleanly(hosted):
    assert hosted.returncode == 0, hosted
    assert hosted.stderr == "", hosted


def run_off_line(agfx, monkeypatch, variant, level, until):
    ds.write(agfx.workdir, variant)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {level}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_SOUND_ALIASES", "1")
    server = agfx.start(*ARGS)
    until(server)
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
    assert result.stdout.endswith(SHUTDOWN), result
    return result.stdout


def test_the_soldier_cries_out_once_when_it_dies_off_line(agfx, monkeypatch):
    ended = "AISystem_LevelShutdown - level '2_182'"

    def first_session_over(server):
        server.wait_for_output(ended)
        server.wait_for_output("RQAudio - session:")

    out = run_off_line(agfx, monkeypatch, "npc_182", "2_182", first_session_over)
    first = sessions(out)[0]
    assert first["aliases"].get(crc.crc32("GE_OFC_DETH")) == 1, out
    assert crc.crc32("GE_OFC_HITS") not in first["aliases"], out
    assert first["started"] == 0, out


def test_the_level_player_grunts_once_when_the_generators_shot_hits_it(agfx, monkeypatch):
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", "20")
    out = run_off_line(agfx, monkeypatch, "gun_101", "1_101",
                       lambda server: server.wait_for_output("PlayerDamage - player 0:"))
    found = sessions(out)
    assert len(found) == 1, out
    assert found[0]["aliases"] == {crc.crc32("US_OFC_HITS"): 1}, out
    assert (found[0]["looked up"], found[0]["started"]) == (1, 0), out
