"""The generator's script-data blocks read back field by field from the stored layout: the root
at word 9, nodes in pre-order with their child offsets and flags, 56-byte cells with their
counts, box and list offsets, entry lists of u16, and the damaged forms that patches and cuts
make."""

import pathlib
import struct
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import scriptdata  # noqa: E402


def cell(entries, box=(0, 10, 0, 10, 0, 10), **more):
    return dict({"box": list(box), "entries": entries}, **more)


TREE = {"split": 5.0, "axis": 0,
        "left": cell([1, 0xC003], box=(0, 5, 0, 10, 0, 10), lists=[2, 0, 1], extra=True),
        "right": {"split": 2.0, "axis": 2, "left": cell([]), "right": cell([7])}}


def u32(block, at):
    return struct.unpack_from("<I", block, at)[0]


def test_root_nodes_and_cells_follow_the_stored_layout():
    block, places = scriptdata.layout({"tree": TREE})
    root = u32(block, 36)
    assert root == places["node:0"] == 40
    split, left, right, left_cell, right_cell, axis = struct.unpack_from("<fIIBBB", block, root)
    assert (split, left_cell, right_cell, axis) == (5.0, 1, 0, 0)
    assert left == places["cell:0"] and right == places["node:1"]
    # The inner node comes second in pre-order; its children are cells 1 and 2.
    _, l2, r2, lc2, rc2, axis2 = struct.unpack_from("<fIIBBB", block, right)
    assert (l2, r2, lc2, rc2, axis2) == (places["cell:1"], places["cell:2"], 1, 1, 2)
    assert places["cell:0"] == 40 + 2 * 16 and places["cell:1"] - places["cell:0"] == 56

    first = places["cell:0"]
    count, a, b, c = struct.unpack_from("<IHHH", block, first)
    assert (count, a, b, c) == (2, 2, 0, 1)
    assert struct.unpack_from("<6f", block, first + 12) == (0, 5, 0, 10, 0, 10)
    list_c, entries, list_a, list_b, extra = struct.unpack_from("<5I", block, first + 36)
    assert entries == places["entries:0"]
    assert struct.unpack_from("<2H", block, entries) == (1, 0xC003)
    assert list_b == 0, "an empty list has offset 0"
    for offset in (list_a, list_c, extra):
        assert 0 < offset < len(block)
    # The empty cell has no entry list.
    assert u32(block, places["cell:1"]) == 0 and u32(block, places["cell:1"] + 40) == 0


@pytest.mark.parametrize("patch, fmt, expected", [
    ({"at": "node:0", "plus": 14, "u8": 3}, "<B", 3),
    ({"at": "node:1", "plus": 4, "offset_of": "node:0"}, "<I", 40),
    ({"at": "cell:0", "u32": 65}, "<I", 65),
    ({"at": "entries:0", "plus": 2, "u16": 0}, "<H", 0),
    ({"at": "node:0", "f32": -1.5}, "<f", -1.5),
])
def test_patches_write_their_place(patch, fmt, expected):
    plain, places = scriptdata.layout({"tree": TREE})
    block, _ = scriptdata.layout({"tree": TREE, "patch": [patch]})
    at = places[patch["at"]] + patch.get("plus", 0)
    assert struct.unpack_from(fmt, block, at)[0] == expected
    size = struct.calcsize(fmt)
    assert block[:at] == plain[:at] and block[at + size:] == plain[at + size:]


def test_no_tree_leaves_word_9_zero():
    assert u32(scriptdata.build({"tree": None}), 36) == 0


def test_truncate_cuts_the_block():
    whole = scriptdata.build({"tree": TREE})
    assert scriptdata.build({"tree": TREE, "truncate": 50}) == whole[:50]


def test_a_cell_as_root_or_an_unknown_patch_is_refused():
    with pytest.raises(ValueError):
        scriptdata.build({"tree": cell([1])})
    with pytest.raises(ValueError):
        scriptdata.build({"tree": TREE, "patch": [{"at": "header", "i64": 1}]})


def test_the_sample_levels_tree_names_its_triggers_by_world_index():
    """2_182's tree lists, by world index, the two volumes of its database: each cell's entry is
    a trigger whose position lies in the cell's box. Read from the bytes, not the description."""
    from datagen import sample_data_set

    objects = sample_data_set.LEVEL_OBJECTS["2_182"]["instances"]
    block = scriptdata.build(sample_data_set.LEVEL_SCRIPT_DATA["2_182"])
    root = struct.unpack_from("<I", block, 4 * scriptdata.ROOT_WORD)[0]
    _, left, right, left_cell, right_cell = struct.unpack_from("<fIIBB", block, root)
    assert (left_cell, right_cell) == (1, 1)
    for offset in (left, right):
        count = struct.unpack_from("<I", block, offset)[0]
        box = struct.unpack_from("<6f", block, offset + 12)
        entries_at = struct.unpack_from("<I", block, offset + 40)[0]
        entries = struct.unpack_from(f"<{count}H", block, entries_at)
        assert count == 1
        instance = objects[entries[0] & 0x3FFF]
        assert instance["class"] == "BasicTrigger", instance
        x, y, z = instance["transform"][9:12]
        assert box[0] <= x <= box[1] and box[2] <= y <= box[3] and box[4] <= z <= box[5], instance
    assert len(objects) == 21


def test_the_capture_the_flag_levels_tree_names_its_bases():
    """The data set's variant "ctf_124": its tree lists each base trigger, by world index, in
    the cell that holds it; each base's group and its flag spawn's group name the mode's base
    id, and the mode's class name hashes to its type."""
    import zlib

    from datagen import sample_data_set

    variant = sample_data_set.LEVEL_VARIANTS["ctf_124"]["2_124"]
    objects = variant["objects"]["instances"]
    block = scriptdata.build(variant["script"])
    root = struct.unpack_from("<I", block, 4 * scriptdata.ROOT_WORD)[0]
    _, left, right, _, _ = struct.unpack_from("<fIIBB", block, root)
    bases = []
    for offset in (left, right):
        count = struct.unpack_from("<I", block, offset)[0]
        box = struct.unpack_from("<6f", block, offset + 12)
        entries_at = struct.unpack_from("<I", block, offset + 40)[0]
        [entry] = struct.unpack_from(f"<{count}H", block, entries_at)
        base = objects[entry & 0x3FFF]
        x, y, z = base["transform"][9:12]
        assert box[0] <= x <= box[1] and box[2] <= y <= box[3] and box[4] <= z <= box[5], base
        bases.append(base)
    [mode] = [o for o in objects if o["class"] == "ObjectiveCTF"]
    assert zlib.crc32(b"ObjectiveCTF") == 0xC1CDC185
    for base, key in zip(bases, ("#d979551d", "#78712ca7")):
        [base_id] = mode["values"][key]
        assert base["values"]["Group"][0] == base_id, base
        [spawn] = [o for o in objects if o["class"] == "FlagSpawn"
                   and o["values"].get("Group") == [base_id]]
        assert spawn["transform"][9:12] == base["transform"][9:12]
    # The default data set keeps its team deathmatch on 2_124.
    assert not any(o["class"] == "ObjectiveCTF"
                   for o in sample_data_set.LEVEL_OBJECTS["2_124"]["instances"])


def test_the_objective_levels_trees_name_their_capture_points():
    """Levels 2_115 and 2_153 and the variant "objective_timer_124": each tree lists both
    capture points, by world index, in the cell that holds it; the points are volumes of the
    multiplayer point's trigger class, and the mode's class name hashes to its type with the
    level's victory kind."""
    import zlib

    from datagen import level_logic, sample_data_set

    levels = [(sample_data_set.LEVEL_OBJECTS["2_115"], sample_data_set.LEVEL_SCRIPT_DATA["2_115"],
               0),
              (sample_data_set.LEVEL_OBJECTS["2_153"], sample_data_set.LEVEL_SCRIPT_DATA["2_153"],
               2)]
    timer = sample_data_set.LEVEL_VARIANTS["objective_timer_124"]["2_124"]
    levels.append((timer["objects"], timer["script"], 1))
    for level_objects, script, kind in levels:
        objects = level_objects["instances"]
        block = scriptdata.build(script)
        root = struct.unpack_from("<I", block, 4 * scriptdata.ROOT_WORD)[0]
        _, left, right, _, _ = struct.unpack_from("<fIIBB", block, root)
        points = []
        for offset in (left, right):
            count = struct.unpack_from("<I", block, offset)[0]
            box = struct.unpack_from("<6f", block, offset + 12)
            entries_at = struct.unpack_from("<I", block, offset + 40)[0]
            [entry] = struct.unpack_from(f"<{count}H", block, entries_at)
            point = objects[entry & 0x3FFF]
            x, y, z = point["transform"][9:12]
            assert box[0] <= x <= box[1] and box[2] <= y <= box[3] and box[4] <= z <= box[5]
            assert point["values"]["TriggerClass"] == "MPFlagCaptureTrigger", point
            assert point["values"][level_logic.SCORING_KIND] == kind, point
            points.append(point["values"]["Group"][0])
        assert points == list(sample_data_set.OBJECTIVE_POINT_IDS)
        [mode] = [o for o in objects if o["class"] == level_logic.objective_mode_class_name()]
        assert zlib.crc32(mode["class"].encode()) == 0x054B2517
        assert mode["values"][level_logic.VICTORY_KIND] == kind
        assert mode["values"][level_logic.OBJECTIVE_TOTAL] == 2
