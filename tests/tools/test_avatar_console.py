"""The avatar console's readers (tools/client/avatar_console.py) against the writers of
avatar_messages.py and admin_messages.py, which test_avatar_messages.py and
test_admin_messages.py hold byte for byte to the server: every body reads back its fields and
ends where it was written; the message sender's fields carry a message's bits unchanged."""

import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import admin_messages as am  # noqa: E402
from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import gamepacket as gp  # noqa: E402
from client import join  # noqa: E402
from client import session as sn  # noqa: E402
from client.bitstream import BitStream  # noqa: E402

BOUNDS = ((-100.0, -100.0, 0.0), (100.0, 100.0, 5.0))


def stream_of(message):
    data, bits = message
    s = BitStream.from_bytes(data)
    s.data_end = bits
    return s, bits


@pytest.mark.parametrize("message, read, expected", [
    (av.player_info(class_value=5, team=3, team_change=True, name="Hauptmann"),
     lambda s: ac.read_player_info(s),
     {"class": 5, "team": 3, "team_change": True, "name": "Hauptmann", "uniform": None,
      "looks": False}),
    (av.player_info(uniform=0x4AE41C43, looks=True), lambda s: ac.read_player_info(s),
     {"class": None, "team": None, "team_change": False, "name": None, "uniform": 0x4AE41C43,
      "looks": True}),
    (av.life_registration(), ac.read_life, {"kind": "registration"}),
    (av.life_death(killer=0x02000013, at_point=6, directed=True, respawn_wait=None,
                   server=True), ac.read_life,
     {"kind": "death", "killer": 0x02000013, "damage_flag": False, "at_point": 6,
      "directed": True, "bullet": False, "respawn_wait": None}),
    (av.damage_event(100.0), lambda s: (lambda d: (d["kind"], round(d["amount"])))(
        ac.read_damage(s)), ("event", 100)),
    (av.damage_state(healing=7, damage=2047, bullet=(0x03000013, 5), self_flag=True,
                     directed=0x01000013), ac.read_damage,
     {"kind": "state", "enabled": True, "healing": 7, "damage": 2047,
      "bullet": (0x03000013, 5), "self": True, "point": None, "directed": 0x01000013}),
    (av.weapon_change(17), lambda s: ac.read_avatar(s, BOUNDS),
     (av.WEAPON_CHANGE, {"index": 17})),
    (av.weapon_action(), lambda s: ac.read_avatar(s, BOUNDS), (av.WEAPON_ACTION, {})),
])
def test_each_body_reads_back_its_fields_to_its_end(message, read, expected):
    s, bits = stream_of(message)
    assert read(s) == expected
    assert not s.read_error
    assert s.position == bits


def test_announcements_updates_and_server_commands_read_whole():
    s, bits = stream_of(av.avatar_announcement(0x13, 3, 7, 0x10, 0x11, False, 0x12, "Sergeant"))
    assert ac.read_announcement(s) == {"create": True, "avatar": 0x13, "team": 3, "uniform": 7,
                                       "info": 0x10, "life": 0x11, "alive": False,
                                       "damage": 0x12, "name": "Sergeant"}
    assert s.position == bits
    s, bits = stream_of(av.avatar_remove(0x13, 3, 7))
    assert ac.read_announcement(s) == {"create": False, "avatar": 0x13, "team": 3, "uniform": 7}
    assert s.position == bits
    s, bits = stream_of(av.update(BOUNDS, absolute=True, position=(10.0, 20.0, 1.0),
                                  angles=(0.5, 0.1)))
    kind, fields = ac.read_avatar(s, BOUNDS)
    assert kind == av.UPDATE and fields["absolute"] and s.position == bits
    assert fields["position"] == pytest.approx((10.0, 20.0, 1.0), abs=0.05)
    code = BitStream()
    code.write_bits(am.MAP_CODE, 8)
    code.write_compact_int(182)
    s, bits = stream_of((code.to_bytes(), code.position))
    assert ac.read_server_command(s) == {"sub": am.MAP_CODE, "value": 182}
    assert s.position == bits


@pytest.mark.parametrize("bits", [0, 1, 31, 32, 33, 70])
def test_a_messages_bits_go_unchanged_into_the_senders_fields(bits):
    value = (0xA5C3_5A3C_F00F_1234_5678 >> (80 - bits)) if bits else 0
    data = value.to_bytes((bits + 7) // 8, "little")
    fields = ac.fields_of((data, bits))
    assert all(0 < n <= 32 for _v, n in fields)
    assert sum(n for _v, n in fields) == bits
    s = BitStream()
    for v, n in fields:
        s.write_bits(v, n)
    assert s.position == bits and int.from_bytes(s.to_bytes(), "little") == value


# --- chat: free text and hand signals; what the console cannot read ---------------------------

SENDER = 0x03000013  # the avatar of player 3


@pytest.mark.parametrize("data, bits, expected", [
    # net id 15 | free-text bit | phrase index over 0..14: 4 bits
    (am.chat_hand_signal(SENDER, 9), 15 + 1 + 4, {"sender": SENDER, "signal": 9}),
    (am.chat_hand_signal(SENDER, 14), 15 + 1 + 4, {"sender": SENDER, "signal": 14}),
    (am.chat_hand_signal(SENDER, 0), 15 + 1 + 4, {"sender": SENDER, "signal": 0}),
    # net id 15 | free-text bit | team-only bit | length 8 | the bytes
    (am.chat_text(SENDER, "hi", team_only=True), 15 + 1 + 1 + 8 + 16,
     {"sender": SENDER, "team_only": True, "text": "hi"}),
    (am.chat_text(SENDER, "x" * 255), 15 + 1 + 1 + 8 + 8 * 255,
     {"sender": SENDER, "team_only": False, "text": "x" * 255}),
], ids=["signal 9", "signal 14", "signal 0", "team-only text", "255 characters"])
def test_a_chat_body_reads_back_to_its_end(data, bits, expected):
    s, _ = stream_of((data, bits))
    assert ac.read_chat(s) == expected
    assert not s.read_error and s.position == bits


def chat_bits(signal):
    s = BitStream()
    s.write_net_id(SENDER)
    s.write_bool(False)
    s.write_bits(signal, 4)
    return s.to_bytes(), s.position


def server_packet(server, sequences, targets_and_messages, start=None, states=()):
    """A server packet holding one message block (sequences from `sequences[0]`) and per-tick
    states (net id, message) after it."""
    messages = [sn.Message(q, target, ac.fields_of(message))
                for q, (target, message) in zip(sequences, targets_and_messages)]
    entries = [gp.Entry(sn.NET_SENDER_ID, sn.block_fields(
        sequences[0] if start is None else start, messages))]
    entries += [gp.Entry(net_id, ac.fields_of(message)) for net_id, message in states]
    return server.send(entries)


INFO = 0x02000010  # player 2's player info


def test_messages_after_a_hand_signal_arrive_and_the_next_block_is_in_step():
    console, server = ac.AvatarConsole(BOUNDS), gp.PeerConnection()
    named = av.player_info(name="Hauptmann")
    delivered = console.receive(server_packet(server, [0, 1, 2], [
        (ac.CHAT_ID, chat_bits(5)), (INFO, named), (ac.CHAT_ID, chat_bits(13))]))
    assert [(t, f) for t, f, _ in delivered] == [(ac.CHAT_ID, am.CHAT), (INFO, av.PLAYER_INFO),
                                                 (ac.CHAT_ID, am.CHAT)]
    assert [m["signal"] for m in console.messages_to(ac.CHAT_ID)] == [5, 13]
    assert console.messages_to(INFO)[0]["name"] == "Hauptmann"
    # The next block starts where this one ended: taken, not skipped.
    delivered = console.receive(server_packet(server, [3], [(INFO, named)]))
    assert len(delivered) == 1 and console.client.receiver.skipped_blocks == 0
    assert console.unknown == []


def test_the_joins_acknowledgements_and_game_events_arrive_read_whole():
    console, server = ac.AvatarConsole(BOUNDS), gp.PeerConnection()
    state = {"level": 182, "teams": (0, 0), "time_limit": 10, "frag_limit": 0, "mode_limit": 0,
             "ticks_left": 600.0, "mode": 1, "timers": False, "spawns": [],
             "players": [{"owner": 2, "weapon": 1, "kills": 3, "deaths": 0}]}
    console.receive(server_packet(server, [0, 1, 2, 3, 4], [
        (ac.JOIN_HANDSHAKE_ID, join.stage(5)),
        (ac.GAME_EVENTS_ID, join.snapshot(state, 0, BOUNDS)),
        (ac.JOIN_HANDSHAKE_ID, join.stage(7)),
        (ac.GAME_EVENTS_ID, join.player_names([(0x02000013, "Hauptmann")], 0)[0]),
        (ac.GAME_EVENTS_ID, join.level_code(182))]))
    assert console.acknowledged() == [5, 7]
    snapshot = console.game_events(join.SNAPSHOT)[0]
    assert snapshot["players"] == [{"owner": 2, "weapon": 1, "kills": 3, "deaths": 0}]
    assert console.game_events(join.NAMES)[0]["names"] == [(2, "Hauptmann")]
    assert [m["level"] for m in console.game_events(join.LEVEL_CODE)] == [182]
    assert console.unknown == []


@pytest.mark.parametrize("packet", [
    # a message to a session singleton the console has no reader for (the round end)
    lambda server: server_packet(server, [0, 1], [(ac.CHAT_ID, chat_bits(1)),
                                                  (0xFF00000C, (b"\x01", 2))]),
    # a hand signal's phrase index out of its range
    lambda server: server_packet(server, [0], [(ac.CHAT_ID, chat_bits(15))]),
    # a per-tick state of a family without a reader, after a readable block
    lambda server: server_packet(server, [0], [(ac.CHAT_ID, chat_bits(1))],
                                 states=[(0x0100002E, (b"\x03", 3))]),
], ids=["unknown message family", "phrase index 15", "unknown state family"])
def test_what_the_console_cannot_read_fails_and_is_not_acknowledged(packet):
    console, server = ac.AvatarConsole(BOUNDS), gp.PeerConnection()
    sent = server.next_sequence
    with pytest.raises(ac.UnreadableEntry):
        console.receive(packet(server))
    assert console.unknown and console.messages == []
    # Its answer does not report the packet as arrived.
    answer = server.receive(console.client.packet(), read_body=lambda _i, _s: None)
    assert answer is not None and not answer.window.marks(sent)
    assert server.acked.latest != sent
