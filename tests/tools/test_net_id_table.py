"""The server's table of live net ids against a model written here from its description: open
addressing, linear probing from id mod slot count, removal that empties the slot and inserts
the rest of its probe run again. The C++ test program writes its seeded operations and the
slots after each; the model replays them and must end every step with the same slots."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINARY = os.environ.get("AGFX_NET_TESTS", str(ROOT / "build" / "test" / "tests" / "test_net"))
EMPTY = -1


class IdTableModel:
    def __init__(self, slots):
        self.slots = [EMPTY] * slots

    def _probe(self, net_id):
        n = len(self.slots)
        return [(net_id % n + k) % n for k in range(n)]

    def insert(self, net_id):
        if net_id in self.slots:
            return False
        for i in self._probe(net_id):
            if self.slots[i] == EMPTY:
                self.slots[i] = net_id
                return True
        return False

    def remove(self, net_id):
        for i in self._probe(net_id):
            if self.slots[i] == net_id:
                break
            if self.slots[i] == EMPTY:
                return False
        else:
            return False
        self.slots[i] = EMPTY
        n = len(self.slots)
        j = (i + 1) % n
        while self.slots[j] != EMPTY and j != i:
            moved, self.slots[j] = self.slots[j], EMPTY
            self.insert(moved)
            j = (j + 1) % n
        return True


@pytest.fixture(scope="module")
def operations(tmp_path_factory):
    if not os.path.exists(BINARY):
        pytest.fail(f"test_net not found at {BINARY}; build it or set AGFX_NET_TESTS")
    out = tmp_path_factory.mktemp("idtable") / "ops.txt"
    run = subprocess.run([BINARY, "--gtest_filter=NetIdTable.SeededOperations*"],
                         env=dict(os.environ, AGFX_NET_ID_TABLE_FILE=str(out)),
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    return out.read_text().splitlines()


def test_the_model_ends_every_step_with_the_servers_slots(operations):
    model = None
    steps = tables = 0
    for line in operations:
        words = line.split()
        if words[0] == "table":
            model = IdTableModel(int(words[1]))
            tables += 1
            continue
        kind, net_id, expected = words[0], int(words[1]), [int(w) for w in words[3:]]
        getattr(model, kind)(net_id)
        assert model.slots == expected, "table %d, step %d: %s %d" % (tables, steps, kind, net_id)
        steps += 1
    assert tables == 20 and steps == 20 * 200


def test_the_model_itself_on_a_run_that_wraps():
    model = IdTableModel(53)
    for net_id in (52, 105, 158, 0, 53, 1):
        assert model.insert(net_id)
    assert model.remove(52)
    assert model.slots[52] == 105 and model.slots[:4] == [158, 0, 53, 1]
