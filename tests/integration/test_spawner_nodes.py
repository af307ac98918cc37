"""The spawner nodes of 2_182 (the data set's variant "spawners_182": the armed soldier, an
object respawner of a pickup, a debris spawner set off by a trigger at the player's start and
a territory trigger around that start), off-line (level.ini naming 2_182), on the real server.

- The respawner's pickup is made at the respawner, with its amount, and the spawned-object pool
  holds it. A timer stops the respawner (its pickup goes back to the pool) and another triggers
  it again: a second pickup is made, with still one object in the pool.
- The player begins inside the start's trigger: the debris spawner throws its whole burst once.
- The territory trigger shows the level's player its side; the start lies off the level's
  floor, so the player falls out of the trigger and is shown side 2, the one for leaving.
- The soldier stands armed beside them; SIGTERM ends the program with exit code 0 and nothing
  on standard error.
The test build reports each spawn, burst and shown side on "general"."""

import pathlib
import re
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import crc, sample_data_set as ds  # noqa: E402
from conftest import DEFAULT_TIMEOUT  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
LOADED = "TickLevelLoad - level '2_182' loaded"
RESPAWNED = re.compile(r"ObjectRespawner - 'pickup_respawner' spawned model 0x([0-9A-F]{8}) at "
                       r"\(([-\d.]+), ([-\d.]+), ([-\d.]+)\), amount (\d+), ([a-z ]+), "
                       r"(\d+) active\n")
THREW = re.compile(r"DebrisSpawner - 'rubble' threw (\d+) of (\d+) pieces\n")
SHOWN = re.compile(r"TerritoryTrigger - 'start_territory' shows player (\d+) side (\d+)\n")
SOLDIER = re.compile(r"CSoldier - '[^']+' made at \(([-\d.]+), ([-\d.]+), ([-\d.]+)\), "
                     r"weapon 0x([0-9A-F]{8}) at lt_hand\n")


def wait_for_count(server, text, count, limit=DEFAULT_TIMEOUT):
    deadline = time.monotonic() + limit
    while server.stdout().count(text) < count:
        assert time.monotonic() < deadline and server.process.poll() is None, server.stdout()
        time.sleep(0.05)


def test_the_respawner_debris_and_territory_act_off_line(agfx, monkeypatch):
    ds.write(agfx.workdir, "spawners_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    wait_for_count(server, "ObjectRespawner - 'pickup_respawner' spawned", 2)
    server.wait_for_output("DebrisSpawner - 'rubble' threw")
    server.wait_for_output("TerritoryTrigger - 'start_territory' shows player 0 side 2\n")
    server.wait_for_output(" at lt_hand\n")
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    assert out.count(LOADED) == 1, out

    spawns = RESPAWNED.findall(out)
    assert len(spawns) == 2, out
    for model, x, y, z, amount, held, active in spawns:
        assert int(model, 16) == crc.crc32("ammo_crate"), spawns
        assert (float(x), float(y), float(z)) == ds.RESPAWNER_AT, spawns
        assert int(amount) == ds.RESPAWNER_AMOUNT, spawns
        # Nothing else of this level is in the pool: the first pickup went before the second.
        assert held == "in the pool" and active == "1", spawns

    assert THREW.findall(out) == [(str(ds.DEBRIS_COUNT), str(ds.DEBRIS_COUNT))], out
    assert SHOWN.findall(out) == [("0", str(ds.TERRITORY_SIDE)), ("0", "2")], out

    soldiers = SOLDIER.findall(out)
    assert len(soldiers) == 1, out
    assert tuple(float(v) for v in soldiers[0][:3]) == ds.SOLDIER_SPAWNER_AT, soldiers

    for node in ("ObjectRespawner", "DebrisSpawner", "TerritoryTrigger", "CSoldier"):
        assert f"WARNING: {node}" not in out, out
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
