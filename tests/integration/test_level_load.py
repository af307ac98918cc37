"""The server loading a level of the sample data set off-line: "level.ini" names a level whose
"level_a.str" the generator wrote; the load reaches its end and reports the clear colour that
the level data gave the main view, frames run until a signal ends the program in order. A
level whose stream is missing or cut short ends its session with one error, and the server
waits in its lobby."""

import pathlib
import re
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import anim, crc, rtc, sample_data_set  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
LEVEL_COUNT = 1 + len(sample_data_set.MULTIPLAYER_LEVELS) + len(sample_data_set.CAMPAIGN_LEVELS)
LEVEL = "2_182"
# What the world build of each level says, its mounted gun first as the world starts it
# (test_world_build.py looks at 2_182's closely).
BUILT = {
    "2_182": (f"CMountedGun - '{sample_data_set.MOUNTED_GUN_NAME}' active, definition "
              f"0x{crc.crc32(sample_data_set.MOUNTED_GUN_DEFINITION.encode()):08x} found\n"
              "World_BuildObjects - level '2_182': 21 entries, 10 by node type, 7 script objects, "
              "7 started\n"
              "GagRegistry - level '2_182': 1 gags, 4 actions (1 null), 2 nav points\n"),
    "2_245": ("World_BuildObjects - level '2_245': 1 entries, 0 by node type, 0 script objects, "
              "0 started\n"
              "GagRegistry - level '2_245': 0 gags, 0 actions (0 null), 0 nav points\n"),
}
# What each level's static object types come to, when its object pools are made, and then its
# smart-object types (test_smart_object_types.py looks at them closely).
STATIC_TYPES = {
    "2_182": ("StaticObjectType - level '2_182': 4 records, 2 thrown\n"
              "SmartObjectTypeManager - level '2_182': 2 types, 5 states, 3 transitions, "
              "0 dropped\n"),
    "2_245": ("StaticObjectType - level '2_245': 0 records, 0 thrown\n"
              "SmartObjectTypeManager - level '2_245': 0 types, 0 states, 0 transitions, "
              "0 dropped\n"),
}
# What each level's "Skybox" stage says of the sky box it makes (2_245's level data names no
# sky model: a sky box without layers).
SKY = {
    "2_182": "Skybox_AttachWith - sky box made: layers 2, at 0.00 0.00 50.00, rates 0.500 0.250\n",
    "2_245": "Skybox_AttachWith - sky box made: layers 0, at 0.00 0.00 0.00, rates 0.000 0.000\n",
}
# What 2_182's "AI" step says of its navigation regions (tools/datagen/navblock.py: 20 x 20) and
# its runtime rigs (tools/datagen/rigs.py); a level without rigs says so too.
RIGS = ("NavRegions_Load - level '2_182': 400 regions\n"
        "PrepareRigs - level '2_182': 2 definitions, 6 points (5 bound), 2 collections, "
        "3 static rigs in the regions\n")


def relocation_table_lines(level="2_182"):
    """What a level's two relocation tables make the server say, from the generator's records:
    the first held and the second not adopted as they are read, the first released at the
    "Unload Relocation" step (test_shapes_and_relocation_tables.py looks at them closely)."""
    first, second = sample_data_set.LEVEL_RELOCATION_TABLES[level]
    size = len(rtc.build(first["rtc"]))
    held = (f"RelocationTable - record {crc.key(first['name']):08x}: table of {size} bytes held, "
            f"{len(first['rtc']['entries'])} entries\n")
    refused = (f"RelocationTable - record {crc.key(second['name']):08x}: a table is held "
               f"already; this one of {len(rtc.build(second['rtc']))} bytes is not adopted\n")
    released = f"RelocationTable - the held table of {size} bytes is released\n"
    return held, refused, released


TABLES_READ = "".join(relocation_table_lines()[:2])
TABLE_RELEASED = relocation_table_lines()[2]
# What the animation data of each level says: 2_182 streams the avatar bodies' sets, the
# Locomotion and rig banks (its table holds the rig clips and the avatar bodies' clips too); both
# relocate their shared table of clips (after the object pools are made).
ANIMATION = {
    "2_182": ("".join(f"RegisterAnimationBank - '{bank}': "
                      f"{len(anim.AVATAR_BODY_CLIPS)} entries, 0 transitions\n"
                      for bank in anim.AVATAR_BODY_BANKS) +
              "RegisterAnimationBank - 'Locomotion': 28 entries, 2 transitions\n"
              "RegisterAnimationBank - 'Rigs': 5 entries, 0 transitions\n" + TABLES_READ +
              STATIC_TYPES["2_182"] + SKY["2_182"] + TABLE_RELEASED +
              "RelocateLevelAnimationTable: 46 animations\n" + RIGS),
    "2_245": (STATIC_TYPES["2_245"] + SKY["2_245"] + "RelocateLevelAnimationTable: 28 animations\n"
              "NavRegions_Load - level '2_245': 16 regions\n"
              "PrepareRigs - level '2_245': 0 definitions, 0 points (0 bound), 0 collections, "
              "0 static rigs in the regions\n"),
}

# A twin level (sample_data_set.TWIN_LEVELS) loads as its source does, under its own name.
for _twin, _source in sample_data_set.TWIN_LEVELS.items():
    for _table in (BUILT, STATIC_TYPES, SKY, ANIMATION):
        _table[_twin] = _table[_source].replace(_source, _twin)
# The objective levels place their two capture points, volumes with script objects, as well.
for _objective in ("2_115", "2_153"):
    BUILT[_objective] = BUILT[_objective].replace("21 entries", "23 entries").replace(
        "7 script objects, 7 started", "9 script objects, 9 started")


def streamed(level):
    """The streamer's line of a level's load, its update count written N (it depends on when
    the reads complete): the base database's triangles, its box with the mesh's 0.01 margin
    and the shared database's surfaces."""
    parts = sample_data_set.level_compartments(level)
    low_high = []
    for i, value in enumerate(parts["bounds"]):
        if parts["triangles"]:
            value += 0.01 if i % 2 else -0.01
        low_high.append(f"{value:.2f}")
    surfaces = 3 if parts["shared"] is not None else 0
    return (f"CCompartmentStreamer - level '{level}': base live after N updates, "
            f"{parts['triangles']} triangles, bounds x {low_high[0]}..{low_high[1]} "
            f"y {low_high[2]}..{low_high[3]} z {low_high[4]}..{low_high[5]}; "
            f"shared {surfaces} surfaces\n")


STREAMER_UPDATES = re.compile(r"(CCompartmentStreamer - level '[^']*': base live after )(\d+)( updates)")


def streamer_updates(text):
    """The update counts of the streamer's lines."""
    return [int(m.group(2)) for m in STREAMER_UPDATES.finditer(text)]


# The off-line game's bots are soldiers whose AI finds no archetype record: its warning comes
# whenever the first bot spawns, which is not the level load's matter.
NO_ARCHETYPE = re.compile(r"WARNING: ArchetypeType - no record 0x[0-9a-f]{8} for a soldier: .*\n")
# The first soldier's locomotion table names each of its states whose clip the sample data's
# Locomotion bank lacks (it holds 28 of them): that too comes with the first bot, not the load.
NO_LOCOMOTION_CLIP = re.compile(r"Locomotion state [0-9a-f]{8} left out: its clip is not registered\n")


def without_bot_lines(text):
    return NO_LOCOMOTION_CLIP.sub("", NO_ARCHETYPE.sub("", text))


def without_update_counts(text):
    return STREAMER_UPDATES.sub(r"\1N\3", without_bot_lines(text))


def current(name):
    return f"LevelList::MakeCurrent - {name}, {LEVEL_COUNT} levels known\n"


def start_on_level(agfx, monkeypatch, level=LEVEL, stream_bytes=None):
    sample_data_set.write(agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {level}\n")
    stream = agfx.workdir / sample_data_set.level_folder(level) / sample_data_set.LEVEL_STREAM
    if stream_bytes is not None:
        data = stream.read_bytes()
        stream.unlink()
        if stream_bytes > 0:
            stream.write_bytes(data[:stream_bytes])
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    return agfx.start(*ARGS)


@pytest.mark.parametrize("level", sorted(sample_data_set.LOADABLE_LEVELS))
def test_a_generated_level_loads_to_its_end_and_frames_run_until_a_signal(
        agfx, monkeypatch, level):
    red, green, blue = sample_data_set.LOADABLE_LEVELS[level]
    loaded = f"TickLevelLoad - level '{level}' loaded, clear colour {red} {green} {blue}\n"
    server = start_on_level(agfx, monkeypatch, level)
    server.wait_for_output(loaded)
    time.sleep(1.0)
    assert server.process.poll() is None, "the session ended by itself"
    # Still in the level's session: the idle level has not come back.
    out = server.stdout()
    assert without_update_counts(out) == (current(level) + ANIMATION[level] + BUILT[level] +
                                           streamed(level) + loaded), out
    # A base compartment takes six updates at least, when every read completes at once.
    assert [n >= 6 for n in streamer_updates(out)] == [True], out

    result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.count(loaded) == 1, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result


@pytest.mark.parametrize("cut, reason, alerts", [
    (0, "data\\2\\2_182/level_a.str cannot be opened", 0),
    # The reader says on its alert channel what it refused.
    (300, "its level stream is damaged", 1),
], ids=["missing", "cut"])
def test_a_level_that_cannot_be_loaded_sends_the_server_back_to_its_lobby(
        agfx, monkeypatch, cut, reason, alerts):
    error = (f"ERROR:\tLevel '{LEVEL}' could not be loaded ({reason}); "
             "the server returns to its lobby\n")
    server = start_on_level(agfx, monkeypatch, stream_bytes=cut)
    server.wait_for_output(current("1_99"))
    server.wait_for_output("SYSTEM:\tStarting with map '182'\n")
    time.sleep(1.0)
    assert server.process.poll() is None, "the lobby wait ended by itself"
    assert "TickLevelLoad" not in server.stdout()

    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == error, result
    lines = result.stdout.splitlines(keepends=True)
    assert lines[0] == current(LEVEL), result
    # The lobby phase logs in and hosts: three SYSTEM lines before the shutdown.
    assert lines[-5] == current("1_99"), result
    assert [line.split("\t")[0] for line in lines[-4:-1]] == ["SYSTEM:"] * 3, result
    assert lines[-1] == SHUTDOWN, result
    refused = lines[1:-5]
    assert len(refused) == alerts, result
    assert all(line.startswith("RQ::ResourceManager - resource stream refused: ")
               for line in refused), result


def test_a_level_whose_bank_is_damaged_sends_the_server_back_to_its_lobby(agfx, monkeypatch):
    whole = anim.locomotion_bank()
    monkeypatch.setattr(anim, "locomotion_bank", lambda: whole[:len(whole) // 2])
    error = (f"ERROR:\tLevel '{LEVEL}' could not be loaded (its animation data is damaged); "
             "the server returns to its lobby\n")
    server = start_on_level(agfx, monkeypatch)
    server.wait_for_output(current("1_99"))
    server.wait_for_output("SYSTEM:\tStarting with map '182'\n")
    assert "TickLevelLoad" not in server.stdout()

    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == error, result
    # The level's rig bank is sound and registers; the Locomotion bank is refused.
    refused = [line for line in result.stdout.splitlines() if "RegisterAnimationBank - 'Locomotion'" in line]
    assert len(refused) == 1, result
    assert refused[0].startswith("RegisterAnimationBank - 'Locomotion': its animation data is damaged ("), result
    assert result.stdout.endswith(SHUTDOWN), result
