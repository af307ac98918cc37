"""A small data set that a server can start in: the level list of "data/game.xml" (the idle
level "1_99", a few multiplayer levels and two campaign missions), the unlocks of
"data/locks.xml", the debug INI "debug_REMOVE_FROM_FINAL.ini" and a "level.ini" that starts
the server on the idle level, where it waits in its lobby.

    python3 -m datagen.sample_data_set FOLDER      (with tools/ on PYTHONPATH)

Other tests and scripts build on description() and the level names below.
"""

import sys

from .__main__ import write_files

IDLE_LEVEL = "1_99"
MULTIPLAYER_LEVELS = ["2_182", "2_245", "2_121", "2_131"]
# Campaign 0 (numbers 100 to 199), missions counted from 1 as the file writes them.
CAMPAIGN_LEVELS = {"1_101": 1, "1_102": 2}
START_LEVEL = IDLE_LEVEL


def _level(name, level_type, mission=None):
    children = [{"name": "@level.type", "attributes": {"@value": level_type}}]
    if mission is not None:
        children.append({"name": "@level.mission", "attributes": {"@value": mission}})
    return {"name": "level", "attributes": {"NAME": name}, "children": children}


def game_xml():
    levels = [_level(IDLE_LEVEL, "@level_type.shell")]
    levels += [_level(name, "@level_type.multiplayer") for name in MULTIPLAYER_LEVELS]
    levels += [_level(name, "#d75d02b1", mission) for name, mission in CAMPAIGN_LEVELS.items()]
    return {"root": {"name": "game", "attributes": {"@game.level_count": len(levels)},
                     "children": levels}}


def locks_xml():
    # An unlock by its name key, an award per appearance column, each with a condition.
    unlock = {"name": "@unlock", "attributes": {"@unlock.name": "#c851fbf9", "@unlock.number": 1},
              "children": [{"name": "@counts", "attributes": {
                  "@counts.kind": "Normal", "@counts.first": "any", "@counts.second": 3}}]}
    melee_award = {"name": "@award", "attributes": {"@unlock.name": "#e8e01e3b"}, "children": [
        {"name": "@group", "attributes": {"@value": 1, "@counts.second": "any"}, "children": [
            {"name": "@condition", "attributes": {"@condition.kind": "#9d92650f",
                                                  "@condition.item": "Melee"}}]}]}
    simple_award = {"name": "@award", "attributes": {"@unlock.name": "#4ae41c43"},
                    "children": [{"name": "@simple", "attributes": {"@simple.index": "#9cce6fc5"}}]}
    return {"root": {"name": "@unlocks", "children": [unlock, melee_award, simple_award]}}


DEBUG_INI = """[controls]
invertYAxis = false
[audio]
enableSound = false
[Multiplayer]
bMultiplayer = false
bTeamDM = true
NumPlayers = 1
FriendlyFireType = 0
TimeLimit = 10
"""

LEVEL_INI = f"""[Params]
level = {START_LEVEL}
"""


def description():
    """The files of the data set, as datagen's "files" command takes them."""
    return {
        "data/game.xml": {"xml": game_xml()},
        "data/locks.xml": {"xml": locks_xml()},
        "debug_REMOVE_FROM_FINAL.ini": {"text": DEBUG_INI},
        "level.ini": {"text": LEVEL_INI},
    }


def write(folder):
    write_files(description(), folder)


def main(argv):
    if len(argv) != 1:
        print("usage: python3 -m datagen.sample_data_set FOLDER", file=sys.stderr)
        return 2
    write(argv[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
