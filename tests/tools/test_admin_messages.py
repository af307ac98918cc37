"""Messages 15 and 147 encoded by the scripted client's admin_messages.py, run through the
server's handlers on a table of avatars (the server test program's script runner), and the
server's replies decoded again in Python."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import admin_messages as am  # noqa: E402

BINARY = os.environ.get("AGFX_SERVER_TESTS", str(ROOT / "build" / "test" / "tests" / "test_server"))
ALL = 0xFFFFFFFF  # every player: the message sender packs it for those connected


def net_id(owner, serial=0):
    return (owner << 24) | (20 + owner if serial == 0 else serial)


class Steps:
    """What the server did after each script line."""

    def __init__(self, steps):
        self.steps = steps

    def sent(self, step):
        out = []
        for kind, *rest in self.steps[step]:
            if kind == "sent":
                message_id, mask, data = int(rest[0]), int(rest[1]), bytes.fromhex(rest[2])
                if message_id == am.ADMIN_COMMAND:
                    out.append((am.decode_server_command(data), mask))
                elif message_id == am.CHAT:
                    out.append((am.decode_chat(data), mask))
        return out

    def subs(self, step):
        return [(m["sub"], mask) for m, mask in self.sent(step) if "sub" in m]

    def lines(self, step, kind):
        return [" ".join(rest) for k, *rest in self.steps[step] if k == kind]

    def admin(self, step, owner):
        for k, *rest in self.steps[step]:
            if k == "admin" and int(rest[0], 16) >> 24 == owner:
                return int(rest[1])
        return None


def run(lines, tmp_path):
    if not os.path.exists(BINARY):
        pytest.fail(f"test_server not found at {BINARY}; build it or set AGFX_SERVER_TESTS")
    script = tmp_path / "script.txt"
    replies = tmp_path / "replies.txt"
    script.write_text("\n".join(lines) + "\n")
    env = dict(os.environ, AGFX_ADMIN_SCRIPT=str(script), AGFX_ADMIN_REPLIES=str(replies))
    done = subprocess.run([BINARY, "--gtest_filter=AdminFixture.RunsThePythonClientsScript"],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "SKIPPED" not in done.stdout
    steps, current = [], []
    for line in replies.read_text().splitlines():
        if line == "end":
            steps.append(current)
            current = []
        else:
            current.append(line.split())
    assert len(steps) == len(lines)
    return Steps(steps), done.stdout


def msg15(sender, data):
    return f"msg15 {sender} {data.hex() or '-'}"


def msg147(sender, data):
    return f"msg147 {sender} {data.hex() or '-'}"


def avatar(owner, name, persona=None):
    return f"avatar {net_id(owner):x} {name}" + (f" {persona}" if persona else "")


@pytest.mark.parametrize("configured, sent, answer", [
    ("sesame", "sesame", am.LOGIN_ACCEPTED),
    ("sesame", "wrong", am.LOGIN_REFUSED),
    ("-", "", am.LOGIN_REFUSED),
    ("-", "sesame", am.LOGIN_REFUSED),
])
def test_log_in_answers_the_sender_alone(tmp_path, configured, sent, answer):
    lines = [f"password {configured}", avatar(2, "me"), avatar(3, "other"),
             msg15(2, am.login(sent)), msg15(7, am.login(sent))]
    steps, out = run(lines, tmp_path)
    assert steps.subs(3) == [(answer, 1 << 2)]
    assert steps.admin(3, 2) == (1 if answer == am.LOGIN_ACCEPTED else 0)
    assert steps.admin(3, 3) == 0
    assert steps.subs(4) == []  # player 7 has no avatar
    if answer == am.LOGIN_ACCEPTED:
        assert "ADMIN:\tAdministrator 'me' has logged in\n" in out
    else:
        assert "ADMIN:\tPlayer 'me' denied administrator rights. Password does not match\n" in out
    assert "sesame" not in out


def test_ban_ladder_from_first_to_sixth_ban(tmp_path):
    lines = ["password sesame", avatar(0, "boss"), msg15(0, am.login("sesame"))]
    for _ in range(6):
        lines += [avatar(1, "rogue", "rogueacct"), msg15(0, am.kick(1, "rogue", ban=True)),
                  f"leave {net_id(1):x}"]
    steps, out = run(lines, tmp_path)
    expected = [(1, "1"), (2, "7"), (3, "30"), (4, "0"), (4, None), (4, None)]
    for n, (code, days) in enumerate(expected):
        step = 4 + 3 * n
        assert [(m, mask) for m, mask in steps.sent(step)] == [({"sub": am.BANNED, "code": code}, 2)]
        assert steps.lines(step, "ban") == ([f"rogueacct {days}"] if days else [])
    assert out.count("PLAYER:\tPlayer 'rogue' has been kicked from the server\n") == 6
    for days in (1, 7, 30):
        assert f"PLAYER:\tPlayer 'rogueacct' has been banned from the server for {days} days\n" in out
    assert out.count("has been banned from the server permanently") == 1


def test_ban_without_lobby_account_only_kicks(tmp_path):
    lines = ["password sesame", avatar(0, "boss"), msg15(0, am.login("sesame")),
             avatar(1, "anon"), msg15(0, am.kick(1, "anon", ban=True))]
    steps, _ = run(lines, tmp_path)
    assert steps.subs(4) == [(am.KICKED, 2)]
    assert steps.lines(4, "ban") == []


@pytest.mark.parametrize("command", [
    am.kick(0, "boss"),               # himself
    am.kick(1, "someone"),            # index 1 is another name
    am.kick(5, "ghost"),              # no avatar
    am.kick(1, "victim", ban=True)[:-1],  # cut short
])
def test_refused_kicks_send_nothing(tmp_path, command):
    lines = ["password sesame", avatar(0, "boss", "bossacct"), avatar(1, "victim", "vacct"),
             msg15(0, am.login("sesame")), msg15(0, command)]
    steps, _ = run(lines, tmp_path)
    assert steps.sent(4) == [] and steps.lines(4, "ban") == []


def test_commands_of_a_player_who_is_no_administrator_do_nothing(tmp_path):
    lines = ["password sesame", avatar(0, "plain"), avatar(1, "victim"),
             msg15(0, am.kick(1, "victim")), msg15(0, am.change_map("245")),
             msg15(0, am.bare(7)), msg15(0, am.bare(13)), msg15(0, am.map_code_request(5000))]
    steps, _ = run(lines, tmp_path)
    for step in range(2, len(lines)):
        assert steps.sent(step) == [] and steps.lines(step, "level") == []


def vote_script(yes, no):
    lines = ["tick 100000"] + [avatar(i, f"p{i}") for i in range(5)]
    lines.append(msg15(0, am.call_map_vote("245")))
    voters = [True] * yes + [False] * no
    for index, choice in enumerate(voters):
        lines.append(msg15(index, am.cast_vote(choice)))
    lines += ["tick 130000", "update", "tick 130001", "update"]
    return lines


@pytest.mark.parametrize("yes, no, passed", [(2, 2, False), (1, 0, True), (0, 0, False), (3, 1, True)])
def test_vote_tally(tmp_path, yes, no, passed):
    lines = vote_script(yes, no)
    steps, out = run(lines, tmp_path)
    call = 6
    assert steps.sent(call) == [({"sub": am.VOTE_STARTED, "type": am.VOTE_MAP, "subject": "245"}, ALL)]
    assert steps.sent(len(lines) - 3) == []  # at the deadline itself the vote still runs
    assert steps.sent(len(lines) - 1) == [({"sub": am.VOTE_ENDED, "passed": passed}, ALL)]
    assert steps.lines(len(lines) - 1, "level") == (["2_245"] if passed else [])
    assert "VOTE:\tVote to change map to 245 started\n" in out
    word = "successful" if passed else "unsuccessful"
    assert f"VOTE:\tVote to change map to 245 {word}\n" in out


def test_double_vote_counts_once_and_second_call_within_a_minute_is_ignored(tmp_path):
    lines = ["tick 100000"] + [avatar(i, f"p{i}") for i in range(3)] + [
        msg15(1, am.cast_vote(True)),          # no vote yet: forgotten
        msg15(0, am.call_kick_vote(2, "p2")),
        msg15(0, am.cast_vote(True)),
        msg15(0, am.cast_vote(True)),          # twice
        msg15(1, am.cast_vote(False)),
        msg15(2, am.cast_vote(False)),
        "tick 130001", "update",               # 1 yes, 2 no: fails
        "tick 159999", msg15(1, am.call_map_vote("132")),   # 59999 ms after the first start
        "tick 160000", msg15(1, am.call_map_vote("132")),
    ]
    steps, out = run(lines, tmp_path)
    assert steps.sent(5)[0][0] == {"sub": am.VOTE_STARTED, "type": am.VOTE_KICK, "subject": "p2"}
    assert steps.sent(11) == [({"sub": am.VOTE_ENDED, "passed": False}, ALL)]
    assert steps.sent(13) == []
    assert steps.sent(15) == [({"sub": am.VOTE_STARTED, "type": am.VOTE_MAP, "subject": "132"}, ALL)]
    assert "VOTE:\tVote to kick player 'p2' unsuccessful\n" in out


@pytest.mark.parametrize("command", [
    am.call_kick_vote(0, "p0"),     # the caller himself
    am.call_kick_vote(1, "p2"),     # index 1 is not p2
    am.call_kick_vote(6, "p6"),     # nobody there
    am.call_map_vote("245")[:-2],   # cut short
    am.bare(am.CALL_VOTE),
])
def test_refused_vote_calls_broadcast_nothing(tmp_path, command):
    lines = [avatar(i, f"p{i}") for i in range(3)] + [msg15(0, command)]
    steps, _ = run(lines, tmp_path)
    assert steps.sent(3) == []


def test_passing_kick_vote_kicks_and_the_kick_timer_removes_a_console_that_stays(tmp_path):
    lines = ["tick 5000"] + [avatar(i, f"p{i}") for i in range(3)] + [
        msg15(0, am.call_kick_vote(2, "p2")), msg15(0, am.cast_vote(True)),
        "tick 35001", "update", "tick 38000", "update", "tick 38001", "update"]
    steps, _ = run(lines, tmp_path)
    assert steps.subs(7) == [(am.VOTE_ENDED, ALL), (am.KICKED, 1 << 2)]
    assert steps.lines(9, "removed") == []
    assert steps.lines(11, "removed") == ["2"]


def test_pooled_avatar_does_not_keep_administrator_rights(tmp_path):
    lines = ["password sesame", avatar(4, "boss"), msg15(4, am.login("sesame")),
             f"leave {net_id(4):x}", avatar(5, "next"), avatar(6, "victim"),
             msg15(5, am.kick(6, "victim"))]
    steps, _ = run(lines, tmp_path)
    assert steps.admin(2, 4) == 1
    assert steps.admin(4, 5) == 0
    assert steps.sent(6) == []


def test_chat_goes_to_the_filter_only_from_the_senders_own_avatar(tmp_path):
    me = net_id(3, 19)
    lines = [f"avatar {me:x} talker", avatar(1, "other"),
             msg147(3, am.chat_text(me, "hi", team_only=True)),
             msg147(1, am.chat_text(me, "spoofed")),
             msg147(3, am.chat_text(me, "")),
             msg147(3, am.chat_text(me, "x" * 255)),
             msg147(3, am.chat_hand_signal(me, 9)),
             msg147(1, am.chat_hand_signal(me, 9)),
             "filter-reply 103000013 h*"]
    steps, _ = run(lines, tmp_path)
    assert steps.lines(2, "filter") == ["103000013 hi"]
    assert steps.lines(3, "filter") == [] and steps.lines(4, "filter") == []
    assert steps.lines(5, "filter") == ["003000013 " + "x" * 255]
    assert steps.sent(6) == [({"sender": me, "signal": 9}, ALL)]
    assert steps.sent(7) == []
    # Team-only: the consoles of the sender's team (both avatars are of team 1).
    assert steps.sent(8) == [({"sender": me, "team_only": True, "text": "h*"},
                              (1 << 3) | (1 << 1))]


def test_avatar_announcement_round_trip():
    data = am.avatar_create(net_id(2, 5), 1, 0xDEADBEEF, net_id(2, 6), net_id(2, 7), True,
                            net_id(2, 8), "soldier")
    assert am.decode_avatar(data) == {
        "create": True, "net_id": net_id(2, 5), "team": 1, "uniform": 0xDEADBEEF,
        "info_id": net_id(2, 6), "life_id": net_id(2, 7), "alive": True,
        "damage_id": net_id(2, 8), "name": "soldier"}
    removal = am.avatar_remove(net_id(2, 5), 3, 7)
    # 1 + 15 + 2 + 32 bits.
    assert len(removal) == 7
    assert am.decode_avatar(removal) == {"create": False, "net_id": net_id(2, 5), "team": 3,
                                         "uniform": 7}
