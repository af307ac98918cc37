"""Property classes of the level-logic node types: the basic trigger's switches and message
lists, and the score-limit game modes, whose classes are known by their type hash alone (the
class name is a printable name with that CRC-32).

    trigger_class(name, parent)   the basic trigger's properties on a class of that name
    mode_class(kind, parent)      a class whose name hashes to the mode's type ("deathmatch",
                                  "team_deathmatch", "passive"), with the outcome values
"""

from . import crc

# Type hashes of the modes; the factory is found by the CRC-32 of the class name.
MODE_TYPES = {"deathmatch": 0x2A5E9D83, "team_deathmatch": 0xF6AC2D55, "passive": 0xFE0B6C49}

# The basic trigger's properties by hash: three switches and four message lists.
STARTS_ACTIVE, ONE_SHOT, GROUP_FILTER = "#3543808e", "#6672b460", "#d6942629"
PLAYER_ENTER, PLAYER_LEAVE = "#3e7f4c73", "#93264b9f"
CHARACTER_ENTER, CHARACTER_LEAVE = "#300737b0", "#30d5ba97"
# The values the round end plays: Allied won, Axis won, no winner.
OUTCOME_VALUES = ("#b7b0c46a", "#f8c3eebb", "#474ebce8")

INT, LIST = 3, 6


def mode_class_name(kind):
    """A printable class name whose CRC-32 is the mode's type hash."""
    name = crc.preimage(MODE_TYPES[kind], "MODE")
    assert crc.crc32(name) == MODE_TYPES[kind]
    return name


def trigger_class(name, parent=None):
    properties = [{"name": p, "type": INT} for p in (STARTS_ACTIVE, ONE_SHOT, GROUP_FILTER)]
    properties += [{"name": p, "type": LIST}
                   for p in (PLAYER_ENTER, PLAYER_LEAVE, CHARACTER_ENTER, CHARACTER_LEAVE)]
    return {"name": name, "parent": parent, "properties": properties}


def mode_class(kind, parent=None):
    return {"name": mode_class_name(kind), "parent": parent,
            "properties": [{"name": p, "type": INT} for p in OUTCOME_VALUES]}
