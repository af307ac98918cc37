"""The level-logic classes of tools/datagen/level_logic.py: the timer's and the counter's class
names hash to their node types, the dispatcher's is its own, and each class carries the
properties its node reads, by their hashes, as the server's tests write them by hand."""

import pathlib
import sys
import zlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import flexprop, level_logic  # noqa: E402

INT, LIST = level_logic.INT, level_logic.LIST


@pytest.mark.parametrize("make, type_hash, properties", [
    (level_logic.timer_class, 0xED7FCEBE,
     {"Group": LIST, "#77d103f9": INT, "#affbb6f6": INT, "#3543808e": INT, "#6672b460": INT,
      "#82196e4e": INT, "#a2456844": INT, "#34a6ba8a": LIST, "#42d59805": LIST}),
    (level_logic.counter_class, 0x16FE7A5E,
     {"Group": LIST, "#52b9821b": INT, "#affbb6f6": INT, "#3543808e": INT, "#8c0360fb": LIST,
      "#e3eb9ccd": LIST}),
    (level_logic.dispatcher_class, 0x4C80697C,
     {"Group": LIST, "#3543808e": INT, "#ca878b73": LIST, "#697377ce": LIST,
      "#01ea1752": LIST}),
    (level_logic.resupply_area_class, 0x4A72A63F,
     {"Group": LIST, "#64d20921": INT, "#7a20c702": INT, "#8f9e9e0b": INT, "#021aa0f3": 2}),
], ids=["timer", "counter", "dispatcher", "resupply"])
def test_each_node_class_is_found_by_its_type_and_carries_its_properties(make, type_hash,
                                                                         properties):
    cls = make("Base")
    assert zlib.crc32(cls["name"].encode()) == type_hash
    assert cls["parent"] == "Base"
    assert {p["name"]: p["type"] for p in cls["properties"]} == properties


def test_the_classes_make_a_database():
    description = {"classes": [level_logic.timer_class(), level_logic.counter_class(),
                               level_logic.dispatcher_class()],
                   "instances": [{"name": "t", "class": level_logic.timer_class_name(),
                                  "values": {level_logic.TIMER_SECONDS: 3,
                                             level_logic.TIMER_MESSAGES: [7]}}]}
    assert flexprop.build(description)
