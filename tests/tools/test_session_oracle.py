"""The server's message sender and session info against tools/client/session.py: the C++ test
program runs the worked examples (a join at 40, masks, a lost block sent again, the 18-bit wrap)
with consoles written from the block rule, and writes every frame each console received and
what it took; here session.py's SessionClient reads the same frames and must learn the same
player index and take the same messages in the same order."""

import os
import random
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import gamepacket as gp  # noqa: E402
from client import session as sn  # noqa: E402

BINARY = os.environ.get("AGFX_NET_TESTS", str(ROOT / "build" / "test" / "tests" / "test_net"))
BODY_BITS = 12


@pytest.fixture(scope="module")
def oracle_cases(tmp_path_factory):
    if not os.path.exists(BINARY):
        pytest.fail(f"test_net not found at {BINARY}; build it or set AGFX_NET_TESTS")
    out = tmp_path_factory.mktemp("session") / "cases.txt"
    run = subprocess.run([BINARY, "--gtest_filter=SessionOracle.*"],
                         env=dict(os.environ, AGFX_SESSION_FILE=str(out)),
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "SKIPPED" not in run.stdout, run.stdout
    cases = {}
    current = None
    for line in out.read_text().splitlines():
        words = line.split()
        if words[0] == "case":
            current = {"player": int(words[2]), "frames": [], "want": []}
            cases[words[1]] = current
        elif words[0] == "frame":
            current["frames"].append(bytes.fromhex(words[1]))
        else:
            current["want"] = [int(w) for w in words[1:]]
    return cases


@pytest.mark.parametrize("name", ["join_at_40_player_0", "masks_player_1", "masks_player_2",
                                  "lost_then_resent", "across_the_wrap"])
def test_session_py_takes_what_the_server_sent(oracle_cases, name):
    case = oracle_cases[name]
    client = sn.SessionClient(lambda _target, stream: stream.read_bits(BODY_BITS))
    taken = []
    for data in case["frames"]:
        delivered = client.receive(gp.payload(data))
        assert delivered is not None, name
        taken.extend(m.body for m in delivered)
    assert client.player_index == case["player"]
    assert taken == case["want"]
    assert case["want"], name


TARGET = 0xFF000000 | 60  # the C++ test's object of its own family


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_a_session_py_console_sender_reaches_the_server_once_and_in_order(tmp_path, seed):
    """The console's sender numbers from 0 and sends every message not yet acknowledged from
    the first; no acknowledgement comes back here, the link loses, duplicates and reorders."""
    rng = random.Random(seed)
    client = sn.SessionClient(lambda _target, stream: stream.read_bits(BODY_BITS))
    values = []
    arriving = []
    held = None
    for step in range(12):
        for _ in range(3):
            value = rng.randrange(1 << BODY_BITS)
            client.sender.send(TARGET, [(value, BODY_BITS)])
            values.append(value)
        data = gp.unpayload(client.packet())
        roll = rng.random()
        if roll < 0.25:
            continue  # lost
        if roll < 0.4:
            arriving.extend([data, data])  # twice
        elif roll < 0.55 and held is None:
            held = data  # comes after the next one
            continue
        else:
            arriving.append(data)
        if held is not None:
            arriving.append(held)
            held = None
    # The last packet always arrives: it holds every message.
    arriving.append(gp.unpayload(client.packet()))
    lines = ["frame " + data.hex() for data in arriving] + ["want " + " ".join(map(str, values))]
    path = tmp_path / "peer.txt"
    path.write_text("\n".join(lines) + "\n")
    run = subprocess.run([BINARY, "--gtest_filter=NetSenderTest.ConsoleBlocksFromPython"],
                         env=dict(os.environ, AGFX_SESSION_PEER_FILE=str(path)),
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "SKIPPED" not in run.stdout, run.stdout
