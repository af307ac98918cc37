"""A small data set that a server can start in: the level list of "data/game.xml" (the idle
level "1_99", a few multiplayer levels and two campaign missions), the unlocks of
"data/locks.xml", the debug INI "debug_REMOVE_FROM_FINAL.ini", a "level.ini" that starts
the server on the idle level, where it waits in its lobby, and for each level in
LOADABLE_LEVELS, in its folder "data/<kind>/<name>", the level stream "level_a.str" and the
archive "asyncstr.rez" that the compartment streaming reads.

    python3 -m datagen.sample_data_set FOLDER      (with tools/ on PYTHONPATH)

Other tests and scripts build on description() and the level names below.
"""

import copy
import sys

from . import (anim, archetypes, cdb, collision, compartment, crc, firing_range, flexprop,
               level_logic, navblock, player_tuning, rigs, rtc, scriptdata, shapes, smartobjtypes,
               statictypes, stream, tactics, tracks, xmlgen)
from .__main__ import write_files

IDLE_LEVEL = "1_99"
MULTIPLAYER_LEVELS = ["2_182", "2_245", "2_121", "2_131", "2_124", "2_115", "2_153"]
# Campaign 0 (numbers 100 to 199), missions counted from 1 as the file writes them.
CAMPAIGN_LEVELS = {"1_101": 1, "1_102": 2}
START_LEVEL = IDLE_LEVEL
LEVEL_STREAM = "level_a.str"
LEVEL_ARCHIVE = "asyncstr.rez"
COMP_STREAM_DATA = "comp_stream_data.xml"
# The levels that have a level stream, with the clear colour (red, green, blue) each names.
LOADABLE_LEVELS = {"2_182": (40, 60, 90), "2_245": (200, 180, 150), "2_124": (90, 40, 60),
                   "2_115": (60, 90, 40), "2_153": (40, 90, 60)}
# Levels built from another's content: 2_124 (a team map of theatre 1, lobby mode 2, whose point
# limit is "-INFLimit:") is 2_182's world, bodies, weapons and compartments, with a team
# deathmatch in place of its deathmatch; 2_115 (lobby mode 1, held count) and 2_153 (mode 5,
# counter, "-BLLimit:") are its world with the objective mode and two capture points;
# 2_131 carries the bomb mode in the data set's variant "bomb_131" below.
# 1_101, a campaign mission (a level that is not multiplayer), carries 2_182's world in the
# variant "campaign_182" below, so that an off-line session on it is a single-player game.
TWIN_LEVELS = {"2_124": "2_182", "2_131": "2_182", "2_115": "2_182", "2_153": "2_182",
               "1_101": "2_182"}


def _content(name):
    """The level whose content a level's stream and archive carry."""
    return TWIN_LEVELS.get(name, name)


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


def level_folder(name):
    """The folder of a level named "<kind>_<number>"."""
    kind = name.split("_")[0]
    return f"data/{kind}/{name}"


def _field(key, field_type, **data):
    return {"key": key, "type": field_type, **data}


def _resource(name, size, seed):
    """An entry that no handler claims: the default handler keeps it by name."""
    return {"name": name, "type": "DefaultType",
            "fields": [_field("Data", 9, fill={"size": size, "seed": seed})]}


# The property names of the variable nodes, known by their hashes.
GAME_VAR_NAME = "#ca6cd6f0"
GAME_VAR_VALUE = "#9915028d"

# The properties of a "Player" start, known by their hashes.
PLAYER_START_GROUP = "#3912017a"
PLAYER_START_MEDKITS = "#8e883391"
LOADOUT_PRIMARY = "#2eac092a"
LOADOUT_PRIMARY_AMMO = "#620975a3"
LOADOUT_GRENADE = "#8e9071c6"
LOADOUT_GRENADES = "#a9ddbcd1"

# The placed objects of the levels that have them: the level's property database, a resource
# that the level data's field 0xC734EF5B names. A trigger keeps its volume in its first seven
# values (the first words of its value area, before those of its ancestor); Group lists name the groups an object receives messages under.
LEVEL_OBJECTS = {
    "2_182": {
        "classes": [
            {"name": "WorldObject", "properties": [
                {"name": "ID", "type": 3, "offset": 28}, {"name": "Group", "type": 6, "offset": 32}]},
            {"name": "BasicTrigger", "parent": "WorldObject", "properties": [
                {"name": "Shape", "type": 3, "offset": 0}, {"name": "Radius", "type": 4, "offset": 4},
                {"name": "Top", "type": 4, "offset": 8}, {"name": "Bottom", "type": 4, "offset": 12},
                {"name": "HalfX", "type": 4, "offset": 16}, {"name": "HalfY", "type": 4, "offset": 20},
                {"name": "HalfZ", "type": 4, "offset": 24}, {"name": "TriggerClass", "type": 2},
                {"name": "Targets", "type": 6}, {"name": "Messages", "type": 13}]},
            {"name": "FlagSpawn", "parent": "WorldObject", "properties": [
                {"name": "Model", "type": 8}, {"name": "Team", "type": 3}]},
            # A start's group and medical kits (its "ID" is the player index), and the single
            # player's loadout: weapon ids and their rounds.
            {"name": "Player", "parent": "WorldObject", "properties": [
                {"name": PLAYER_START_GROUP, "type": 3}, {"name": PLAYER_START_MEDKITS, "type": 3},
                {"name": LOADOUT_PRIMARY, "type": 3}, {"name": LOADOUT_PRIMARY_AMMO, "type": 3},
                {"name": LOADOUT_GRENADE, "type": 3}, {"name": LOADOUT_GRENADES, "type": 3}]},
            # The world build's node types, the AI's "Squad" and a class derived from it.
            {"name": "IntVariable", "properties": [
                {"name": GAME_VAR_NAME, "type": 2}, {"name": GAME_VAR_VALUE, "type": 3}]},
            {"name": "FloatVariable", "properties": [
                {"name": GAME_VAR_NAME, "type": 2}, {"name": GAME_VAR_VALUE, "type": 4}]},
            {"name": "BoolVariable", "properties": [
                {"name": GAME_VAR_NAME, "type": 2}, {"name": GAME_VAR_VALUE, "type": 3}]},
            {"name": "Squad", "parent": "WorldObject"},
            {"name": "AssaultSquad", "parent": "Squad"},
        ],
        "instances": [
            {"name": "player_start_axis", "class": "Player",
             "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 100.0, 200.0, 0.0],
             "values": {"ID": 1, "Group": [0x00010001], PLAYER_START_GROUP: 1,
                        PLAYER_START_MEDKITS: 1, LOADOUT_PRIMARY: 10, LOADOUT_PRIMARY_AMMO: 30,
                        LOADOUT_GRENADE: 30, LOADOUT_GRENADES: 2}},
            {"name": "flag_a", "class": "FlagSpawn",
             "transform": [0, 1, 0, -1, 0, 0, 0, 0, 1, 50.0, 60.0, 2.0],
             "values": {"ID": 2, "Group": [0x00020001, 0x00020002], "Team": 1,
                        "Model": "models\\flags\\flag_axis.mdl"}},
            {"name": "capture_zone_a", "class": "BasicTrigger",
             "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 50.0, 60.0, 0.0],
             "values": {"ID": 3, "Group": [0x00020003], "Shape": 1, "Radius": 8.0, "Top": 4.0,
                        "Bottom": -1.0, "TriggerClass": "Squad",
                        "Targets": [0x00020001, 0x00020002], "Messages": [0x51, 0x52]}},
            {"name": "reinforcements", "class": "IntVariable",
             "values": {GAME_VAR_NAME: "Reinforcements", GAME_VAR_VALUE: 12}},
            {"name": "bleed_rate", "class": "FloatVariable",
             "values": {GAME_VAR_NAME: "BleedRate", GAME_VAR_VALUE: 0.5}},
            {"name": "sudden_death", "class": "BoolVariable",
             "values": {GAME_VAR_NAME: "SuddenDeath", GAME_VAR_VALUE: 1}},
            {"name": "squad_alpha", "class": "Squad", "values": {"ID": 4}},
            {"name": "squad_bravo", "class": "AssaultSquad", "values": {"ID": 5}},
            {"name": "dormant_zone", "class": "BasicTrigger",
             "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0.0, -40.0, 0.0],
             "values": {"ID": 6, "Shape": 0, "Radius": 2.0, "TriggerClass": ""}},
            {"name": "player_start_allied", "class": "Player",
             "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, -100.0, -200.0, 0.0],
             "values": {"ID": 2, PLAYER_START_GROUP: 2}},
        ],
    },
    "2_245": {
        "classes": [{"name": "Player", "properties": [{"name": "ID", "type": 3},
                                                      {"name": PLAYER_START_GROUP, "type": 3}]}],
        "instances": [{"name": "player_start", "class": "Player",
                       "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0.0, 0.0, 0.0],
                       "values": {"ID": 1, PLAYER_START_GROUP: 1}}],
    },
}


# The navigation blocks of the levels that have them, in place of the level's navigation
# resource; their property databases are then of format 13. 2_182's regions cover its ground
# (10-unit squares over -100..100), 2_245's the play area round its start.
# The levels that carry 2_182's world carry its regions too.
NAV_BLOCKS = {"2_182": navblock.blob(20, 20, 10.0, (-100.0, -100.0, 0.0)),
              "2_245": navblock.blob(4, 4, 10.0, (-20.0, -20.0, 0.0))}
NAV_BLOCKS.update({twin: NAV_BLOCKS[world] for twin, world in TWIN_LEVELS.items()})


# The world build's free-for-all logic of 2_182: its deathmatch mode and a basic trigger that
# tells the mode's group when a player enters. Appended, so the world indices above stay.
LEVEL_LOGIC_GROUP = 0x00030001


def _add_level_logic(objects):
    objects["classes"] += [level_logic.mode_class("deathmatch", "WorldObject"),
                           level_logic.trigger_class("LogicTrigger", "BasicTrigger")]
    objects["instances"] += [
        {"name": "deathmatch", "class": level_logic.mode_class_name("deathmatch"),
         "values": {"ID": 7, "Group": [LEVEL_LOGIC_GROUP], "#b7b0c46a": 1, "#f8c3eebb": 2,
                    "#474ebce8": 3}},
        {"name": "entry_trigger", "class": "LogicTrigger",
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 20.0, 20.0, 0.0],
         "values": {"ID": 8, "Group": [LEVEL_LOGIC_GROUP], "Shape": 0, "Radius": 3.0,
                    "TriggerClass": "BasicTrigger", level_logic.STARTS_ACTIVE: 1,
                    level_logic.PLAYER_ENTER: [0x4F1066FB]}},
    ]


_add_level_logic(LEVEL_OBJECTS["2_182"])


def _add_intro_gag(objects):
    """Appends the scripted gag "Intro" (a message, a wait, the return and an action of a class
    without a maker, given out of index order) and two nav points. They go last, so the world
    indices of the objects before them stay."""
    step = [{"name": "GagName", "type": 2}, {"name": "ActionIndex", "type": 3}]
    objects["classes"] += [
        {"name": "Action_Message", "properties": step + [
            {"name": "Group", "type": 6}, {"name": "#22747cc0", "type": 6}]},
        {"name": "Action_Wait", "properties": step + [{"name": "#e06b307a", "type": 4}]},
        {"name": "Action_Return", "properties": step},
        {"name": "Action_Subtitle", "properties": step},
        {"name": "NavPoint", "properties": [{"name": "ID", "type": 3}]},
    ]
    objects["instances"] += [
        {"name": "intro_return", "class": "Action_Return",
         "values": {"GagName": "Intro", "ActionIndex": 2}},
        {"name": "intro_message", "class": "Action_Message",
         "values": {"GagName": "Intro", "ActionIndex": 0, "Group": [0x00020001],
                    "#22747cc0": [0x00000101]}},
        {"name": "intro_wait", "class": "Action_Wait",
         "values": {"GagName": "Intro", "ActionIndex": 1, "#e06b307a": 1.5}},
        {"name": "intro_subtitle", "class": "Action_Subtitle",
         "values": {"GagName": "Intro", "ActionIndex": 3}},
        {"name": "nav_bridge", "class": "NavPoint",
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 10.0, 20.0, 0.0], "values": {"ID": 4}},
        {"name": "nav_bridge_far", "class": "NavPoint",
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 12.0, 20.0, 0.0], "values": {"ID": 9}},
    ]


_add_intro_gag(LEVEL_OBJECTS["2_182"])


def _add_player_tuning(objects):
    """Appends 2_182's "PlayerTuning" node, read by the world build into the player tuning
    block: every key of its table, the class keys, values that need converting, and gaps. Last,
    so the world indices of the objects before it stay."""
    objects["classes"].append(player_tuning.tuning_class())
    objects["instances"].append(player_tuning.tuning_instance())


_add_player_tuning(LEVEL_OBJECTS["2_182"])

# 2_182's mounted gun: a level object of the gun's class (a preimage of its class hash) that
# starts active and names its mounted-gun definition (string property 0x276d2c08, found by the
# hash of its base name). Last, so the world indices of the objects before it stay.
MOUNTED_GUN_TYPE = 0x507D0D05
MOUNTED_GUN_NAME = "mounted_gun"
MOUNTED_GUN_DEFINITION = "mg42_definition"


def _add_mounted_gun(objects):
    objects["classes"].append(
        {"name": crc.preimage(MOUNTED_GUN_TYPE, "MOUNTEDGUN"), "parent": "WorldObject",
         "properties": [{"name": "#276d2c08", "type": 2}, {"name": "#3543808e", "type": 3}]})
    objects["instances"].append(
        {"name": MOUNTED_GUN_NAME, "class": objects["classes"][-1]["name"],
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 30.0, -30.0, 0.0],
         "values": {"#276d2c08": MOUNTED_GUN_DEFINITION, "#3543808e": 1}})


_add_mounted_gun(LEVEL_OBJECTS["2_182"])


# 2_182's placed smart object: the class the spawner factory is registered under (a name of
# that hash), its type named with folders and an extension, spawned as soon as the level arms
# it. It stands 4 m ahead of (10, 20), off the line between the players of the shot tests.
SMART_OBJECT_CLASS = crc.preimage(0x0D4B7D42, prefix="SmartObject")
SMART_OBJECT_SPAWN = {"name": "barrel_01", "type": "objects\\props/barrel.sob", "at": (12.0, 24.0, 0.0)}


def _add_placed_smart_objects(objects):
    """Appends the smart object's class and instance; last, so the world indices before it
    stay."""
    objects["classes"].append({"name": SMART_OBJECT_CLASS, "parent": "WorldObject", "properties": [
        {"name": "#6e167dd5", "type": 2}, {"name": "#3543808e", "type": 3}]})
    x, y, z = SMART_OBJECT_SPAWN["at"]
    objects["instances"].append(
        {"name": SMART_OBJECT_SPAWN["name"], "class": SMART_OBJECT_CLASS,
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
         "values": {"ID": 12, "#6e167dd5": SMART_OBJECT_SPAWN["type"], "#3543808e": 1}})


_add_placed_smart_objects(LEVEL_OBJECTS["2_182"])


def _team_deathmatch_twin(objects):
    """A copy of the placed objects with the deathmatch mode (its class and its object, in
    their places) made a team deathmatch."""
    twin = copy.deepcopy(objects)
    dm = level_logic.mode_class_name("deathmatch")
    tdm = level_logic.mode_class_name("team_deathmatch")
    for cls in twin["classes"]:
        if cls["name"] == dm:
            cls.update(level_logic.mode_class("team_deathmatch", cls["parent"]))
    modes = [o for o in twin["instances"] if o["class"] == dm]
    assert len(modes) == 1, modes
    modes[0].update({"name": "team_deathmatch", "class": tdm})
    return twin


LEVEL_OBJECTS["2_124"] = _team_deathmatch_twin(LEVEL_OBJECTS["2_182"])


# Capture the flag on 2_124 (the data set's variant "ctf_124"): the mode in the team
# deathmatch's place, and appended after the objects above, each team's base (a basic trigger
# that tells the mode of a player's entry and leave, under the base's id and the mode's group)
# with its flag spawn. The team starts are 2_182's.
CTF_TYPE = 0xC1CDC185   # "ObjectiveCTF"
CTF_ALLIED_BASES, CTF_AXIS_BASES = "#d979551d", "#78712ca7"
CTF_NO_AUTO_FLAGS, CTF_REMINDER_PERIOD, CTF_SCORE_LIMIT = "#566273c8", "#c8888d5e", "#236bade2"
CTF_ALLIED_BASE, CTF_AXIS_BASE = 0x00040001, 0x00040002
CTF_BASE_AT = {1: (-30.0, 0.0, 0.0), 2: (30.0, 0.0, 0.0)}
CTF_BASE_RADIUS = 3.0
CTF_FLAG_MODELS = {1: 0xB711E87F, 2: 0x651F5F95}
CTF_FLAG_KINDS = {1: 8, 2: 9}
TRIGGER_MESSAGE, STOP_MESSAGE = 0x4F1066FB, 0xB16BD083


def _ctf_twin(objects):
    twin = copy.deepcopy(objects)
    dm = level_logic.mode_class_name("deathmatch")
    for cls in twin["classes"]:
        if cls["name"] == dm:
            cls.update({"name": "ObjectiveCTF", "properties": [
                {"name": p, "type": level_logic.INT} for p in level_logic.OUTCOME_VALUES] + [
                {"name": CTF_ALLIED_BASES, "type": level_logic.LIST},
                {"name": CTF_AXIS_BASES, "type": level_logic.LIST},
                {"name": CTF_NO_AUTO_FLAGS, "type": level_logic.INT},
                {"name": CTF_REMINDER_PERIOD, "type": level_logic.INT},
                {"name": CTF_SCORE_LIMIT, "type": level_logic.INT}]})
    assert crc.crc32("ObjectiveCTF") == CTF_TYPE
    [mode] = [o for o in twin["instances"] if o["class"] == dm]
    mode.update({"name": "capture_the_flag", "class": "ObjectiveCTF"})
    mode["values"].update({CTF_ALLIED_BASES: [CTF_ALLIED_BASE], CTF_AXIS_BASES: [CTF_AXIS_BASE],
                           CTF_REMINDER_PERIOD: 30, CTF_SCORE_LIMIT: 3})
    for team, base, name in ((1, CTF_ALLIED_BASE, "allied"), (2, CTF_AXIS_BASE, "axis")):
        x, y, z = CTF_BASE_AT[team]
        twin["instances"].append(
            {"name": f"{name}_base", "class": "LogicTrigger",
             "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
             "values": {"Group": [base, LEVEL_LOGIC_GROUP], "Shape": 0, "Radius": CTF_BASE_RADIUS,
                        "TriggerClass": "BasicTrigger", level_logic.STARTS_ACTIVE: 1,
                        level_logic.PLAYER_ENTER: [TRIGGER_MESSAGE],
                        level_logic.PLAYER_LEAVE: [STOP_MESSAGE]}})
    for team, base, name in ((1, CTF_ALLIED_BASE, "allied"), (2, CTF_AXIS_BASE, "axis")):
        x, y, z = CTF_BASE_AT[team]
        twin["instances"].append(
            {"name": f"{name}_flag", "class": "FlagSpawn",
             "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
             "values": {"Group": [base], "Team": team}})
    return twin


def _ctf_variant():
    objects = _ctf_twin(LEVEL_OBJECTS["2_182"])
    index = {o["name"]: i for i, o in enumerate(objects["instances"])}
    return {"objects": objects,
            # The bases lie on either side of x = 0.
            "script": {"tree": {"split": 0.0, "axis": 0,
                                "left": {"box": [-100, 0, -100, 100, -5, 10],
                                         "entries": [index["allied_base"]]},
                                "right": {"box": [0, 100, -100, 100, -5, 10],
                                          "entries": [index["axis_base"]]}}}}


# A demolition round on 2_131 (the data set's variant "bomb_131", a team map of theatre 1 with
# lobby mode digit 3): 2_182's world with the bomb mode in the deathmatch's place (before the
# targets, whose code 4 the core then keeps) and two carried targets of the attacking team 1,
# each a volume the players' entries reach. The team starts are 2_182's, team 1's moved: it is
# where the bomb is laid when nobody of the team is there at the start.
BOMB_MODE_TYPE = 0x22055F28
BOMB_TARGET_TYPE = 0x5301FB45
BOMB_NAME, BOMB_TEAM, BOMB_ARM, BOMB_FUSE = "#be919bb4", "#3365e243", "#893bcfc8", "#55c45ec2"
BOMB_ROUND_END, BOMB_CARRIED, BOMB_SCORE = "#9e148976", "#8cd5b28b", "#695de26c"
BOMB_STATE_GROUP = "#0e95a860"
BOMB_TARGET_AT = {"bridge": (40.0, 0.0, 0.0), "depot": (40.0, 40.0, 0.0)}
BOMB_TARGET_RADIUS = 3.0
# Team 1's start, moved onto the floor inside the level's bounds.
BOMB_ALLIED_START = (20.0, -20.0, 0.0)
BOMB_PICKUP_MODEL = 0xD1048261
BOMB_PICKUP_KIND = 7
BOMB_TYPES = [{"model": BOMB_PICKUP_MODEL, "meshes": ["bomb_mesh"]}]


def _bomb_twin(objects):
    twin = copy.deepcopy(objects)
    dm = level_logic.mode_class_name("deathmatch")
    mode_class = crc.preimage(BOMB_MODE_TYPE, "MODE")
    target_class = crc.preimage(BOMB_TARGET_TYPE, "BOMB")
    assert crc.crc32(mode_class) == BOMB_MODE_TYPE and crc.crc32(target_class) == BOMB_TARGET_TYPE
    for cls in twin["classes"]:
        if cls["name"] == dm:
            cls.update({"name": mode_class, "properties": [
                {"name": p, "type": level_logic.INT} for p in level_logic.OUTCOME_VALUES]})
    twin["classes"].append({"name": "BombTarget", "parent": "BasicTrigger", "properties": [
        {"name": BOMB_NAME, "type": 2}, {"name": BOMB_TEAM, "type": level_logic.INT},
        {"name": BOMB_ARM, "type": 4}, {"name": BOMB_FUSE, "type": 4},
        {"name": BOMB_ROUND_END, "type": 4}, {"name": BOMB_CARRIED, "type": level_logic.INT},
        {"name": BOMB_SCORE, "type": level_logic.INT},
        {"name": BOMB_STATE_GROUP, "type": level_logic.LIST}]})
    [mode] = [o for o in twin["instances"] if o["class"] == dm]
    mode.update({"name": "demolition", "class": mode_class})
    [start] = [o for o in twin["instances"] if o["class"] == "Player" and o["values"]["ID"] == 1]
    start["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *BOMB_ALLIED_START]
    for name, (x, y, z) in BOMB_TARGET_AT.items():
        twin["instances"].append(
            {"name": f"{name}_target", "class": "BombTarget",
             "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
             "values": {"Group": [LEVEL_LOGIC_GROUP], "Shape": 0, "Radius": BOMB_TARGET_RADIUS,
                        "TriggerClass": target_class, BOMB_NAME: name.capitalize(),
                        BOMB_TEAM: 1, BOMB_ARM: 5.0, BOMB_FUSE: 30.0, BOMB_ROUND_END: 5.0,
                        BOMB_CARRIED: 1, BOMB_SCORE: 4,
                        BOMB_STATE_GROUP: [LEVEL_LOGIC_GROUP]}})
    return twin


def _bomb_variant():
    objects = _bomb_twin(LEVEL_OBJECTS["2_182"])
    index = {o["name"]: i for i, o in enumerate(objects["instances"])}
    return {"objects": objects,
            # The targets lie on either side of y = 20.
            "script": {"tree": {"split": 20.0, "axis": 1,
                                "left": {"box": [0, 100, -100, 20, -5, 10],
                                         "entries": [index["bridge_target"]]},
                                "right": {"box": [0, 100, 20, 100, -5, 10],
                                          "entries": [index["depot_target"]]}}},
            "colour": (60, 90, 40)}



# The objective mode on 2_182's world (levels 2_115 and 2_153, and the data set's variant
# "objective_timer_124" of 2_124): the mode in the deathmatch's place, held count of two
# objectives, and appended after the objects above two multiplayer capture points (volumes of
# 2 s capture) where the bases of capture the flag lie.
OBJECTIVE_POINT_IDS = (0x00050001, 0x00050002)
OBJECTIVE_POINT_AT = ((-30.0, 0.0, 0.0), (30.0, 0.0, 0.0))
OBJECTIVE_POINT_RADIUS = 3.0
OBJECTIVE_CAPTURE_SECONDS = 2


# The timer and counter kinds score by their points: time while held, or one count a second.
OBJECTIVE_COUNT_INTERVAL = 1


def _objective_twin(objects, kind=0, total=2, scoring=0):
    twin = copy.deepcopy(objects)
    dm = level_logic.mode_class_name("deathmatch")
    mode_class = level_logic.objective_mode_class_name()
    for cls in twin["classes"]:
        if cls["name"] == dm:
            cls.update(level_logic.objective_mode_class(cls["parent"]))
    twin["classes"].append(level_logic.capture_point_class("CapturePoint", "BasicTrigger"))
    [mode] = [o for o in twin["instances"] if o["class"] == dm]
    mode.update({"name": "objective", "class": mode_class})
    mode["values"].update({level_logic.VICTORY_KIND: kind, level_logic.OBJECTIVE_TOTAL: total})
    for i, (point_id, (x, y, z)) in enumerate(zip(OBJECTIVE_POINT_IDS, OBJECTIVE_POINT_AT)):
        twin["instances"].append(
            {"name": f"point_{i + 1}", "class": "CapturePoint",
             "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
             "values": {"Group": [point_id], "Shape": 0, "Radius": OBJECTIVE_POINT_RADIUS,
                        "TriggerClass": "MPFlagCaptureTrigger",
                        level_logic.CAPTURE_SECONDS: OBJECTIVE_CAPTURE_SECONDS,
                        level_logic.SCORING_KIND: scoring,
                        level_logic.COUNT_INTERVAL: OBJECTIVE_COUNT_INTERVAL,
                        level_logic.COUNT_AMOUNT: 1}})
    return twin


def _objective_variant(kind=0):
    # Held count needs no scoring; the timer scores time (1), the counter counts (2).
    objects = _objective_twin(LEVEL_OBJECTS["2_182"], kind=kind, scoring=kind)
    index = {o["name"]: i for i, o in enumerate(objects["instances"])}
    return {"objects": objects,
            "script": {"tree": {"split": 0.0, "axis": 0,
                                "left": {"box": [-100, 0, -100, 100, -5, 10],
                                         "entries": [index["point_1"]]},
                                "right": {"box": [0, 100, -100, 100, -5, 10],
                                          "entries": [index["point_2"]]}}}}


# The level nodes on 2_182 (the data set's variant "nodes_182"), appended after its objects:
# a damage volume that starts inactive; a basic trigger inside it that starts the scripted
# entity there, whose gag sends the volume its trigger message, waits a random while and
# explodes; and a level switch to map 245 across x = 0.
NODES_BURN_AT = (-20.0, -20.0, 0.0)
NODES_BURN_RADIUS = 4.0
NODES_BURN_PER_SECOND = 40.0        # a quarter of it every 15 ticks
NODES_GAG_TRIGGER_RADIUS = 2.0
NODES_GAG = "burn_gag"
NODES_GAG_WAIT = (0.5, 1.0)          # seconds
NODES_EXPLOSION = {"radius": 5.0, "damage": 33.0, "type": 1}
NODES_SWITCH_AT = (20.0, -20.0, 0.0)
NODES_SWITCH_RADIUS = 2.0
NODES_SWITCH_MAP = 245
NODES_BURN_GROUP, NODES_GAG_GROUP = 0x00050001, 0x00050002
# The scripted entity's type is known by its hash alone: its class is a printable name of it.
NODES_GAG_ENTITY_TYPE = 0x65A22CE4
NODES_GAG_ENTITY_CLASS = crc.preimage(NODES_GAG_ENTITY_TYPE, "GAGENTITY")
assert crc.crc32(NODES_GAG_ENTITY_CLASS) == NODES_GAG_ENTITY_TYPE


def _nodes_twin(objects):
    twin = copy.deepcopy(objects)
    step = [{"name": "GagName", "type": 2}, {"name": "ActionIndex", "type": 3}]
    twin["classes"] += [
        {"name": "DirectDamageTrigger", "parent": "BasicTrigger", "properties": [
            {"name": level_logic.STARTS_ACTIVE, "type": level_logic.INT},
            {"name": "#055e59c6", "type": level_logic.INT},
            {"name": "#a3503e39", "type": 4}]},
        {"name": NODES_GAG_ENTITY_CLASS, "parent": "BasicTrigger", "properties": [
            {"name": "#a4458b81", "type": 2}, {"name": level_logic.STARTS_ACTIVE, "type": 3}]},
        {"name": "SwitchLevelTrigger", "parent": "BasicTrigger", "properties": [
            {"name": "#ea0c9a57", "type": level_logic.INT}]},
        {"name": "Action_RandomWait", "properties": step + [
            {"name": "#eca06a44", "type": 4}, {"name": "#5586f135", "type": 4}]},
        {"name": "Action_Explosion", "properties": step + [
            {"name": "Radius", "type": 4}, {"name": "#1664515a", "type": 4},
            {"name": "#bd50b5ed", "type": level_logic.INT}]},
    ]
    x, y, z = NODES_BURN_AT
    at = [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z]
    twin["instances"] += [
        {"name": "burn_zone", "class": "DirectDamageTrigger", "transform": at,
         "values": {"Group": [NODES_BURN_GROUP], "TriggerClass": "DirectDamageTrigger",
                    "#055e59c6": 0, "Radius": NODES_BURN_RADIUS,
                    "#a3503e39": NODES_BURN_PER_SECOND}},
        {"name": "burn_gag_trigger", "class": "LogicTrigger", "transform": at,
         "values": {"Group": [NODES_GAG_GROUP], "Shape": 0,
                    "Radius": NODES_GAG_TRIGGER_RADIUS, "TriggerClass": "BasicTrigger",
                    level_logic.STARTS_ACTIVE: 1, level_logic.ONE_SHOT: 1,
                    level_logic.PLAYER_ENTER: [TRIGGER_MESSAGE]}},
        {"name": "burn_entity", "class": NODES_GAG_ENTITY_CLASS, "transform": at,
         "values": {"Group": [NODES_GAG_GROUP], "TriggerClass": NODES_GAG_ENTITY_CLASS,
                    "#a4458b81": NODES_GAG}},
        {"name": "burn_gag_message", "class": "Action_Message",
         "values": {"GagName": NODES_GAG, "ActionIndex": 0, "Group": [NODES_BURN_GROUP],
                    "#22747cc0": [TRIGGER_MESSAGE]}},
        {"name": "burn_gag_wait", "class": "Action_RandomWait",
         "values": {"GagName": NODES_GAG, "ActionIndex": 1, "#eca06a44": NODES_GAG_WAIT[0],
                    "#5586f135": NODES_GAG_WAIT[1]}},
        {"name": "burn_gag_explosion", "class": "Action_Explosion",
         "values": {"GagName": NODES_GAG, "ActionIndex": 2,
                    "Radius": NODES_EXPLOSION["radius"],
                    "#1664515a": NODES_EXPLOSION["damage"],
                    "#bd50b5ed": NODES_EXPLOSION["type"]}},
    ]
    x, y, z = NODES_SWITCH_AT
    twin["instances"].append(
        {"name": "exit_switch", "class": "SwitchLevelTrigger",
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
         "values": {"Shape": 0, "Radius": NODES_SWITCH_RADIUS,
                    "TriggerClass": "SwitchLevelTrigger",
                    "#ea0c9a57": crc.crc32(f"2_{NODES_SWITCH_MAP}")}})
    return twin


def _nodes_variant():
    objects = _nodes_twin(LEVEL_OBJECTS["2_182"])
    index = {o["name"]: i for i, o in enumerate(objects["instances"])}
    return {"objects": objects,
            "script": {"tree": {"split": 0.0, "axis": 0,
                                "left": {"box": [-100, 0, -100, 100, -5, 10],
                                         "entries": [index["burn_gag_trigger"]]},
                                "right": {"box": [0, 100, -100, 100, -5, 10],
                                          "entries": [index["exit_switch"]]}}}}


# An armed computer soldier on 2_182 (the data set's variant "soldier_182"): 2_182's world and a
# soldier spawner of team 2 that starts active and asks for one soldier of the armed record
# (SOLDIER_MESH's base name), holding the enemy rifle 0x2001 and dropping the helmet on death.
NPC_SPAWNER_TYPE = 0x2E780B72
SOLDIER_MESH = "characters\\npc_rifleman.msh"
SOLDIER_RECORD = 0x3B80BA75  # the CRC-32 of "npc_rifleman"
SOLDIER_SPAWNER_AT = (30.0, 10.0, 0.0)
SOLDIER_VOICE_SET = 0x92D261EE  # the CRC-32 of "GE_OFC"


def _soldier_variant():
    objects = copy.deepcopy(LEVEL_OBJECTS["2_182"])
    spawner_class = crc.preimage(NPC_SPAWNER_TYPE, "NPCSPAWNER")
    assert crc.crc32(spawner_class) == NPC_SPAWNER_TYPE
    objects["classes"].append(
        {"name": spawner_class, "parent": "WorldObject", "properties": [
            {"name": "Team", "type": 3}, {"name": "CharacterMesh", "type": 2},
            {"name": "PrimaryWeapon", "type": 3}, {"name": "OnDeathDrop", "type": 3},
            {"name": "#3543808e", "type": 3}, {"name": "#8ab12380", "type": 3},
            {"name": "#b6bc1cd9", "type": 3}, {"name": "#0ad242e2", "type": 3},
            {"name": "Archetype_Resource", "type": 2}]})
    x, y, z = SOLDIER_SPAWNER_AT
    objects["instances"].append(
        {"name": "rifleman_spawner", "class": spawner_class,
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
         "values": {"ID": 9, "Team": 2, "CharacterMesh": SOLDIER_MESH, "PrimaryWeapon": 0x2001,
                    "OnDeathDrop": 501, "#3543808e": 1, "#8ab12380": 1, "#b6bc1cd9": 1,
                    "#0ad242e2": 1, "Archetype_Resource": "rifleman_archetype"}})
    return {"objects": objects}


# A squad's route on 2_182 (the data set's variant "squad_182"): a "SquadDefinition" of the
# gathering kind starting at its first route point, and the soldier spawner of SOLDIER_MESH
# (team 2, radius 0) whose soldier joins that squad. Both route points are spheres that hold
# the spawner's spot: the first waits SQUAD_FIRST_WAIT seconds and hands the squad on to the
# second, whose arrival sends EndLevel to a level end.
SQUAD_NAME, SQUAD_FIRST_POINT, SQUAD_LAST_POINT = "Escort", "EscortStart", "EscortEnd"
SQUAD_POINT_TYPE = 0x0AF9854F
SQUAD_FIRST_WAIT = 1
SQUAD_POINT_RADIUS = 4.0
SQUAD_END_GROUP = 0x00070005


def _squad_variant():
    objects = copy.deepcopy(LEVEL_OBJECTS["2_182"])
    spawner = crc.preimage(NPC_SPAWNER_TYPE, "NPCSPAWNER")
    point = crc.preimage(SQUAD_POINT_TYPE, "SQUADPOINT")
    end = crc.preimage(LEVEL_END_TYPE, "LEVELEND")
    assert crc.crc32(point) == SQUAD_POINT_TYPE and crc.crc32(end) == LEVEL_END_TYPE
    objects["classes"] += [
        {"name": "SquadDefinition", "parent": "WorldObject", "properties": [
            {"name": "#e2531fd0", "type": 2}, {"name": "#c2ddc2e6", "type": 3},
            {"name": "#7d6ef4c1", "type": 2}]},
        # id, next id, squad, wait (whole seconds), the arrival's messages and their group.
        {"name": point, "parent": "BasicTrigger", "properties": [
            {"name": "#98e4383e", "type": 2}, {"name": "#79a07c5c", "type": 2},
            {"name": "#e2531fd0", "type": 2}, {"name": "#0fd5d8d6", "type": 3},
            {"name": "#15326d2b", "type": 13}, {"name": "#26ca3823", "type": 6}]},
        {"name": spawner, "parent": "WorldObject", "properties": [
            {"name": "CharacterMesh", "type": 2}, {"name": "Squad", "type": 2},
            {"name": "Team", "type": 3}, {"name": "PrimaryWeapon", "type": 3},
            {"name": "#3543808e", "type": 3}, {"name": "#8ab12380", "type": 3},
            {"name": "#b6bc1cd9", "type": 3}, {"name": "#0ad242e2", "type": 3},
            {"name": "Archetype_Resource", "type": 2}]},
        {"name": end, "parent": "WorldObject", "properties": [
            {"name": "#45569aed", "type": 3}, {"name": "#bf0639c6", "type": 3}]},
    ]
    x, y, z = SOLDIER_SPAWNER_AT

    def route_point(name, point_id, next_id, wait, at, messages):
        values = {"Shape": 0, "Radius": SQUAD_POINT_RADIUS, "TriggerClass": point,
                  "#98e4383e": point_id, "#e2531fd0": SQUAD_NAME, "#0fd5d8d6": wait}
        if next_id:
            values["#79a07c5c"] = next_id
        if messages:
            values.update({"#15326d2b": messages, "#26ca3823": [SQUAD_END_GROUP]})
        return {"name": name, "class": point, "values": values,
                "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, *at]}

    objects["instances"] += [
        {"name": "escort_squad", "class": "SquadDefinition",
         "values": {"#e2531fd0": SQUAD_NAME, "#c2ddc2e6": 2, "#7d6ef4c1": SQUAD_FIRST_POINT}},
        route_point("escort_start", SQUAD_FIRST_POINT, SQUAD_LAST_POINT, SQUAD_FIRST_WAIT,
                    (x, y, z), None),
        route_point("escort_end", SQUAD_LAST_POINT, None, 0, (x + 2.0, y, z),
                    [END_LEVEL_MESSAGE]),
        {"name": "escort_spawner", "class": spawner,
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
         "values": {"Team": 2, "CharacterMesh": SOLDIER_MESH, "Squad": SQUAD_NAME,
                    "PrimaryWeapon": 0x2001, "#3543808e": 1, "#8ab12380": 1, "#b6bc1cd9": 1,
                    "#0ad242e2": 1, "Archetype_Resource": "rifleman_archetype"}},
        {"name": "escort_end_level", "class": end, "values": {"Group": [SQUAD_END_GROUP]}},
    ]
    return {"objects": objects}


# The level's soldier spawner with its population limiter on 2_182 (the data set's variant
# "npc_182"): the spawner of SOLDIER_MESH (team 2, population slot 1, radius 0) starts active
# and, at its first spawn, starts a one-second message timer whose trigger sets off an
# explosion at the spawner's spot; the soldier's death (kill-count step 1) sends EndLevel to a
# level end. A reset zone away from the spawner restarts it when a player walks in.
NPC_LIMITER_TYPE, NPC_RESET_ZONE_TYPE = 0x0961ACE0, 0xE92E8604
LEVEL_END_TYPE, EXPLOSION_NODE_TYPE = 0x91140104, 0x8226D723
TIMER_START_MESSAGE, END_LEVEL_MESSAGE = 0x86D0EF17, 0xD1BA7D1E
NPC_SPAWNER_GROUP, NPC_TIMER_GROUP = 0x00070001, 0x00070002
NPC_BLAST_GROUP, NPC_END_GROUP = 0x00070003, 0x00070004
NPC_RESET_ZONE_AT = (-30.0, 30.0, 0.0)
NPC_RESET_ZONE_RADIUS = 3.0
NPC_BLAST = {"radius": 5.0, "damage": 500.0}


def _npc_variant():
    objects = copy.deepcopy(LEVEL_OBJECTS["2_182"])

    def named(type_hash, prefix):
        name = crc.preimage(type_hash, prefix)
        assert crc.crc32(name) == type_hash
        return name

    def ints(*names):
        return [{"name": n, "type": 3} for n in names]

    def floats(*names):
        return [{"name": n, "type": 4} for n in names]

    def lists(*names):
        return [{"name": n, "type": 6} for n in names]

    spawner, limiter = named(NPC_SPAWNER_TYPE, "NPCSPAWNER"), named(NPC_LIMITER_TYPE, "LIMITER")
    zone, end = named(NPC_RESET_ZONE_TYPE, "RESETZONE"), named(LEVEL_END_TYPE, "LEVELEND")
    blast = named(EXPLOSION_NODE_TYPE, "EXPLOSION")
    objects["classes"] += [
        {"name": spawner, "parent": "WorldObject", "properties": [
            {"name": "CharacterMesh", "type": 2}] + ints(
            "Team", "PrimaryWeapon", "OnDeathDrop", "#257d4a5e", "#3543808e", "#8ab12380",
            "#b6bc1cd9", "#0ad242e2", "#d6d53db7", "#a6ad7dc3", "#4ddd89f9", "#b3a7d3aa",
            "#718aa23a") + lists("#c0f61633", "#10b361e6", "#94390417", "#1234c98a")},
        {"name": limiter, "parent": "WorldObject",
         "properties": ints("#106c71d5", "#20672fcf", "#bfab1e16", "#94be4cfd")
         + floats("#df881c4c")},
        {"name": zone, "parent": "BasicTrigger",
         "properties": ints("#5a67628f") + lists("#f4a35946", "#0f0c8728")},
        {"name": end, "parent": "WorldObject", "properties": ints("#45569aed", "#bf0639c6")},
        {"name": blast, "parent": "WorldObject",
         "properties": floats("Radius", "#1664515a") + ints("#bd50b5ed")},
        level_logic.timer_class("WorldObject"),
    ]
    x, y, z = SOLDIER_SPAWNER_AT
    at = [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z]
    zx, zy, zz = NPC_RESET_ZONE_AT
    objects["instances"] += [
        {"name": "population", "class": limiter,
         "values": {"#106c71d5": 4, "#20672fcf": 2, "#df881c4c": 50.0}},
        {"name": "rifleman_spawner", "class": spawner, "transform": at,
         "values": {"Group": [NPC_SPAWNER_GROUP], "Team": 2, "#257d4a5e": 1,
                    "CharacterMesh": SOLDIER_MESH, "PrimaryWeapon": 0x2001, "OnDeathDrop": 501,
                    "#3543808e": 1, "#8ab12380": 1, "#b6bc1cd9": 1, "#0ad242e2": 1,
                    "#d6d53db7": 1, "#a6ad7dc3": 1, "#4ddd89f9": 1,
                    "#c0f61633": [TIMER_START_MESSAGE], "#10b361e6": [NPC_TIMER_GROUP],
                    "#b3a7d3aa": 1, "#718aa23a": 1, "#94390417": [END_LEVEL_MESSAGE],
                    "#1234c98a": [NPC_END_GROUP]}},
        {"name": "blast_timer", "class": level_logic.timer_class_name(),
         "values": {"Group": [NPC_TIMER_GROUP], level_logic.TIMER_SECONDS: 1,
                    level_logic.TIMER_MESSAGES: [TRIGGER_MESSAGE],
                    level_logic.TIMER_TARGETS: [NPC_BLAST_GROUP]}},
        {"name": "blast", "class": blast, "transform": at,
         "values": {"Group": [NPC_BLAST_GROUP], "Radius": NPC_BLAST["radius"],
                    "#1664515a": NPC_BLAST["damage"], "#bd50b5ed": 1}},
        {"name": "level_end", "class": end, "values": {"Group": [NPC_END_GROUP]}},
        {"name": "reset_zone", "class": zone,
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, zx, zy, zz],
         "values": {"Shape": 0, "Radius": NPC_RESET_ZONE_RADIUS, "TriggerClass": zone,
                    "#5a67628f": 1, "#f4a35946": [NPC_SPAWNER_GROUP]}},
    ]
    index = {o["name"]: i for i, o in enumerate(objects["instances"])}
    return {"objects": objects,
            "script": {"tree": {"split": 0.0, "axis": 0,
                                "left": {"box": [-100, 0, -100, 100, -5, 10],
                                         "entries": [index["reset_zone"]]},
                                "right": {"box": [0, 100, -100, 100, -5, 10],
                                          "entries": []}}}}


# A projectile generator on the campaign mission 1_101, which carries 2_182's world and
# objects (the data set's variant "gun_101", a level that is not multiplayer): 10 m beyond
# the axis start and facing it (its forward axis -y, as the player faces +y), it starts on and
# fires the players' rifle (type 10, the rifle bullet) once at the level's player, within a
# narrow cone towards that start; a hit from the front takes the bullet's whole damage.
PROJ_GENERATOR_TYPE = 0x653075A2
GUN_AT = (100.0, 210.0, 1.0)
GUN_CONE = 10.0  # degrees either side of its forward axis
RIFLE_BULLET_DAMAGE = 35.0


def _gun_variant():
    objects = copy.deepcopy(LEVEL_OBJECTS["2_182"])
    gun = crc.preimage(PROJ_GENERATOR_TYPE, "PROJGEN")
    assert crc.crc32(gun) == PROJ_GENERATOR_TYPE
    objects["classes"].append(
        {"name": gun, "parent": "WorldObject", "properties": [
            {"name": n, "type": 3} for n in ("#8c97120a", "#3543808e", "#6672b460", "#b117d33b")]
            + [{"name": n, "type": 4} for n in ("#e83080d4", "#c70eee44")]})
    x, y, z = GUN_AT
    objects["instances"].append(
        {"name": "player_gun", "class": gun, "transform": [-1, 0, 0, 0, -1, 0, 0, 0, 1, x, y, z],
         "values": {"#8c97120a": 10, "#3543808e": 1, "#6672b460": 1, "#b117d33b": 1,
                    "#e83080d4": GUN_CONE, "#c70eee44": 10.0}})
    return {"objects": objects, "colour": LOADABLE_LEVELS["2_182"]}


# The armed soldier of "soldier_182" under fire (the data set's variant "soldier_shot_182"): a
# projectile generator 6 m short of the spawner along y, facing it (its forward axis +y), that
# starts on and keeps firing the players' rifle straight ahead at chest height, where the
# posed sample soldier's thoracic box stands (1.48 to 1.68), so that the soldier takes bullet
# after bullet until its health is gone.
SOLDIER_GUN_AT = (30.0, 4.0, 1.55)


def _soldier_shot_variant():
    variant = _soldier_variant()
    objects = variant["objects"]
    gun = crc.preimage(PROJ_GENERATOR_TYPE, "PROJGEN")
    assert crc.crc32(gun) == PROJ_GENERATOR_TYPE
    objects["classes"].append(
        {"name": gun, "parent": "WorldObject", "properties": [
            {"name": n, "type": 3} for n in ("#8c97120a", "#3543808e", "#6672b460")]
            + [{"name": "#c70eee44", "type": 4}]})
    x, y, z = SOLDIER_GUN_AT
    objects["instances"].append(
        {"name": "soldier_gun", "class": gun, "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
         "values": {"#8c97120a": 10, "#3543808e": 1, "#6672b460": 0, "#c70eee44": 30.0}})
    return variant


# A resupply area on 2_182 (the data set's variant "resupply_182"), appended after its objects:
# a damage volume that is active from the start, and beside it a basic trigger that tells the
# resupply area of each player who enters (TriggerMessage) and leaves (StopMessage) it.
RESUPPLY_BURN_AT = (-20.0, 20.0, 0.0)
RESUPPLY_BURN_RADIUS = 3.0
RESUPPLY_BURN_PER_SECOND = 40.0      # a quarter of it every 15 ticks
RESUPPLY_AT = (-10.0, 20.0, 0.0)
RESUPPLY_RADIUS = 2.0
RESUPPLY_HEAL_PER_SECOND = 30        # given once a frame: 30 x 0.016683351 each
RESUPPLY_INTERVAL = 4                # seconds between refills
RESUPPLY_GROUP = 0x00060001
RESUPPLY_CLASS = level_logic.resupply_area_class_name()


def _resupply_variant():
    objects = copy.deepcopy(LEVEL_OBJECTS["2_182"])
    objects["classes"] += [
        {"name": "DirectDamageTrigger", "parent": "BasicTrigger", "properties": [
            {"name": level_logic.STARTS_ACTIVE, "type": level_logic.INT},
            {"name": "#055e59c6", "type": level_logic.INT},
            {"name": "#a3503e39", "type": 4}]},
        level_logic.resupply_area_class("BasicTrigger"),
    ]
    x, y, z = RESUPPLY_BURN_AT
    objects["instances"].append(
        {"name": "resupply_burn", "class": "DirectDamageTrigger",
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
         "values": {"TriggerClass": "DirectDamageTrigger", level_logic.STARTS_ACTIVE: 1,
                    "#055e59c6": 0, "Radius": RESUPPLY_BURN_RADIUS,
                    "#a3503e39": RESUPPLY_BURN_PER_SECOND}})
    x, y, z = RESUPPLY_AT
    objects["instances"] += [
        {"name": "resupply_trigger", "class": "LogicTrigger",
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
         "values": {"Group": [RESUPPLY_GROUP], "Shape": 0, "Radius": RESUPPLY_RADIUS,
                    "TriggerClass": "BasicTrigger", level_logic.STARTS_ACTIVE: 1,
                    level_logic.PLAYER_ENTER: [TRIGGER_MESSAGE],
                    level_logic.PLAYER_LEAVE: [STOP_MESSAGE]}},
        {"name": "resupply_area", "class": RESUPPLY_CLASS,
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
         "values": {"Group": [RESUPPLY_GROUP], "TriggerClass": RESUPPLY_CLASS,
                    level_logic.RESUPPLY_HEAL: RESUPPLY_HEAL_PER_SECOND,
                    level_logic.RESUPPLY_INTERVAL: RESUPPLY_INTERVAL}},
    ]
    index = {o["name"]: i for i, o in enumerate(objects["instances"])}
    return {"objects": objects,
            "script": {"tree": {"split": 0.0, "axis": 0,
                                "left": {"box": [-100, 0, -100, 100, -5, 10],
                                         "entries": [index["resupply_trigger"]]},
                                "right": {"box": [0, 100, -100, 100, -5, 10],
                                          "entries": [index["entry_trigger"]]}}}}
# Both sides' soldiers on 2_182 (the variant "soldiers_182"): the rifleman spawner of team 2 and
# one of team 1 further along x, each asking for one soldier of the armed record.
SOLDIER_ALLIED_SPAWNER_AT = (34.0, 10.0, 0.0)


def _soldiers_variant():
    variant = _soldier_variant()
    instances = variant["objects"]["instances"]
    allied = copy.deepcopy(instances[-1])
    x, y, z = SOLDIER_ALLIED_SPAWNER_AT
    allied["name"] = "allied_spawner"
    allied["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z]
    allied["values"].update({"ID": 10, "Team": 1, "Archetype_Resource": "allied_archetype"})
    instances.append(allied)
    return variant


# The variant "pursuit_182": both sides' soldiers of "soldiers_182", every archetype's tactics
# list the hit reaction and the pursuit of a hidden target.
def _pursuit_variant():
    variant = _soldiers_variant()
    variant["amend"] = _pursue_with_every_archetype
    return variant


def _pursue_with_every_archetype(description, name):
    _with_every_archetype(description, "pursuit_tactics")


def _with_every_archetype(description, tactics_list):
    field = "#%08x" % archetypes.ARCHETYPE_FIELDS["tactics_list"][0]
    value = archetypes._signed(crc.crc32(tactics_list))
    for entry in description["entries"]:
        if entry["type"] != archetypes.ARCHETYPE_TYPE:
            continue
        for f in entry["fields"]:
            if f["key"] == field:
                f["i32"] = [value]


# The spawner nodes on 2_182 (the variant "spawners_182"): the armed soldier of "soldier_182",
# an object respawner keeping a pickup in the spawned-object pool (on every difficulty, its
# delay SPAWNER_RESPAWN_DELAY), a debris spawner throwing DEBRIS_COUNT pieces whenever the
# player enters the trigger at his start, and a territory trigger of side 1 around the start.
# Two message timers cycle the respawner: at SPAWNER_STOP_SECONDS it is stopped (its pickup goes
# back to the pool), at SPAWNER_RESTART_SECONDS triggered again (a new pickup).
RESPAWNER_TYPE, DEBRIS_TYPE, TERRITORY_TYPE = 0x22917348, 0xACEA45FD, 0xAEDF2ABB
RESPAWNER_AT = (80.0, 200.0, 0.0)
RESPAWNER_PICKUP = "models\\pickups\\ammo_crate.mdl"
RESPAWNER_AMOUNT = 30
SPAWNER_RESPAWN_DELAY = 2.0
DEBRIS_AT = (100.0, 205.0, 1.0)
DEBRIS_PIECE = "models\\debris\\rubble_chunk.mdl"
DEBRIS_COUNT = 3
DEBRIS_GROUP = 0x00080001
RESPAWNER_GROUP = 0x00080002
SPAWNER_STOP_SECONDS, SPAWNER_RESTART_SECONDS = 1, 2
TERRITORY_SIDE = 1
SPAWNER_START_AT = (100.0, 200.0, 0.0)  # player_start_axis, where the off-line player begins
SPAWNER_TYPES = [
    {"model": crc.crc32("ammo_crate"), "meshes": ["ammo_crate_mesh"]},
    {"model": crc.crc32("rubble_chunk"), "thrown": True, "lifetime": 300,
     "meshes": ["rubble_mesh"]},
]


def _spawners_variant():
    variant = _soldier_variant()
    objects = variant["objects"]

    def named(type_hash, prefix):
        name = crc.preimage(type_hash, prefix)
        assert crc.crc32(name) == type_hash
        return name

    def props(kind, *names):
        return [{"name": n, "type": kind} for n in names]

    respawner, debris = named(RESPAWNER_TYPE, "RESPAWNER"), named(DEBRIS_TYPE, "DEBRIS")
    territory = named(TERRITORY_TYPE, "TERRITORY")
    objects["classes"] += [
        {"name": respawner, "parent": "WorldObject",
         "properties": props(2, "#eb7ea942") + props(4, "#eae32fde") + props(
             3, "#115bc125", "#046376a3", "#164cb115", "#3543808e", "#6672b460", "#4fbdd114",
             "#876c2d13")},
        {"name": debris, "parent": "WorldObject",
         "properties": props(2, "#ad8e6c2c") + props(3, "#35453d16", "#be3445a1", "#055e59c6")
         + props(4, "#2b6d8924", "#82053c34", "#4e16e090", "#a683d919", "#d184e98f",
                 "#3f8a88a3", "#4cc011a8", "#8f53c0cf")},
        {"name": territory, "parent": "BasicTrigger", "properties": props(3, "#6b85bbc5")},
        level_logic.timer_class("WorldObject"),
    ]

    def at(point):
        return [1, 0, 0, 0, 1, 0, 0, 0, 1, *point]

    objects["instances"] += [
        {"name": "pickup_respawner", "class": respawner, "transform": at(RESPAWNER_AT),
         "values": {"Group": [RESPAWNER_GROUP], "#eb7ea942": RESPAWNER_PICKUP,
                    "#eae32fde": SPAWNER_RESPAWN_DELAY,
                    "#115bc125": 1, "#046376a3": 1, "#164cb115": 1, "#3543808e": 1,
                    "#4fbdd114": RESPAWNER_AMOUNT, "#876c2d13": 0}},
        *[{"name": name, "class": level_logic.timer_class_name(),
           "values": {level_logic.TIMER_SECONDS: seconds, level_logic.STARTS_ACTIVE: 1,
                      level_logic.TIMER_MESSAGES: [message],
                      level_logic.TIMER_TARGETS: [RESPAWNER_GROUP]}}
          for name, seconds, message in (("respawner_stop", SPAWNER_STOP_SECONDS, STOP_MESSAGE),
                                         ("respawner_restart", SPAWNER_RESTART_SECONDS,
                                          TRIGGER_MESSAGE))],
        {"name": "rubble", "class": debris, "transform": at(DEBRIS_AT),
         "values": {"Group": [DEBRIS_GROUP], "#ad8e6c2c": DEBRIS_PIECE,
                    "#35453d16": DEBRIS_COUNT, "#be3445a1": 1, "#055e59c6": 2,
                    "#2b6d8924": 30.0, "#82053c34": 4.0, "#4e16e090": 1.0, "#a683d919": 0.5,
                    "#d184e98f": 0.5, "#3f8a88a3": -0.25, "#4cc011a8": 90.0,
                    "#8f53c0cf": 10.0}},
        {"name": "rubble_trigger", "class": "LogicTrigger", "transform": at(SPAWNER_START_AT),
         "values": {"Group": [DEBRIS_GROUP], "Shape": 0, "Radius": 3.0,
                    "TriggerClass": "BasicTrigger", level_logic.STARTS_ACTIVE: 1,
                    level_logic.PLAYER_ENTER: [TRIGGER_MESSAGE]}},
        {"name": "start_territory", "class": territory, "transform": at(SPAWNER_START_AT),
         "values": {"Shape": 0, "Radius": 3.0, "TriggerClass": territory,
                    "#6b85bbc5": TERRITORY_SIDE}},
    ]
    index = {o["name"]: i for i, o in enumerate(objects["instances"])}
    variant["script"] = {"tree": {"split": 0.0, "axis": 0,
                                  "left": {"box": [-40, 0, -50, 0, -5, 5],
                                           "entries": [index["dormant_zone"]]},
                                  "right": {"box": [0, 150, 0, 250, -5, 10],
                                            "entries": [index["capture_zone_a"],
                                                        index["rubble_trigger"],
                                                        index["start_territory"]]}}}
    return variant


# A voice line on 2_182 (the variant "voice_182"): the player starts on the level's ground, and
# the rifleman spawner, made of the level player's team (1) and without its sight test, stands
# beside him inside a voice-line zone of that team that starts
# active; with the player and the soldier inside, the soldier speaks VOICE_LINE_ALIAS after
# VOICE_LINE_DELAY seconds, a line the empty audio layer counts as 600 ticks, and the zone's
# line-over list sends EndLevel to a level end.
VOICE_LINE_ZONE_TYPE = 0xA9D1BA99
VOICE_LINE_ALIAS = "GE_OFC_ZoneLine"
VOICE_LINE_DELAY = 1.0
VOICE_LINE_RADIUS = 8.0
VOICE_LINE_TEAM = 1
VOICE_PLAYER_AT = (-60.0, -60.0, 0.0)  # on the level's ground, where the player starts here
VOICE_SOLDIER_AT = (-57.0, -60.0, 0.0)
VOICE_END_GROUP = 0x00080011


def _voice_variant():
    variant = _soldier_variant()
    objects = variant["objects"]

    def named(type_hash, prefix):
        name = crc.preimage(type_hash, prefix)
        assert crc.crc32(name) == type_hash
        return name

    def props(kind, *names):
        return [{"name": n, "type": kind} for n in names]

    zone, end = named(VOICE_LINE_ZONE_TYPE, "VOICELINEZONE"), named(LEVEL_END_TYPE, "LEVELEND")
    objects["classes"] += [
        {"name": zone, "parent": "BasicTrigger",
         "properties": props(3, "#6672b460", "#3543808e", "#64d20921", "#48980d64", "#65b3fb76")
         + props(4, "#735baf9f") + props(2, "#78a04dc5")
         + props(6, "#56caf643", "#99836de6", "#92de42f4", "#a7ff56ae", "#69a4f5ad")},
        {"name": end, "parent": "WorldObject", "properties": props(3, "#45569aed", "#bf0639c6")},
    ]
    [start] = [o for o in objects["instances"] if o["name"] == "player_start_axis"]
    start["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *VOICE_PLAYER_AT]
    [spawner] = [o for o in objects["instances"] if o["name"] == "rifleman_spawner"]
    spawner["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *VOICE_SOLDIER_AT]
    # In the player's sight: the spawner skips its sight test.
    [spawner_class] = [c for c in objects["classes"] if c["name"] == spawner["class"]]
    spawner_class["properties"] = spawner_class["properties"] + props(3, "#d6d53db7")
    spawner["values"].update({"#d6d53db7": 1, "Team": VOICE_LINE_TEAM})
    objects["instances"] += [
        {"name": "voice_zone", "class": zone,
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, *VOICE_PLAYER_AT],
         "values": {"Shape": 0, "Radius": VOICE_LINE_RADIUS, "TriggerClass": zone,
                    "#3543808e": 1, "#6672b460": 1, "#64d20921": VOICE_LINE_TEAM,
                    "#735baf9f": VOICE_LINE_DELAY, "#78a04dc5": VOICE_LINE_ALIAS,
                    "#a7ff56ae": [END_LEVEL_MESSAGE], "#69a4f5ad": [VOICE_END_GROUP]}},
        {"name": "voice_level_end", "class": end, "values": {"Group": [VOICE_END_GROUP]}},
    ]
    index = {o["name"]: i for i, o in enumerate(objects["instances"])}
    variant["script"] = {"tree": {"split": 0.0, "axis": 0,
                                  "left": {"box": [-100, 0, -100, 100, -5, 10],
                                           "entries": [index["voice_zone"]]},
                                  "right": {"box": [0, 100, -100, 100, -5, 10], "entries": []}}}
    return variant


# The hold-zone, hills and zone modes on 2_182's world (the data set's variant "modes_124"), each
# in the deathmatch's place, with their volumes appended after the objects above: the hold zone
# on 2_124 (lobby mode 2, whose point limit is "-INFLimit:"), one zone at x = 30 scoring every
# second; two hills on 2_115 at x = -30 and 30 (capture 1 s, countdown 2 s); the zone mode on
# 2_153, two zones a team (Allied at x = 30, Axis at x = -30) and the item's spawn, held 3 s;
# the item's model has a static type there.
HOLD_ZONE_TYPE, HILLS_TYPE, ZONE_MODE_TYPE = 0x9A2588EC, 0x9FCC457A, 0x0B407C1F
HOLD_ZONE_ID = 0x00060001
HOLD_ZONE_AT = (30.0, 0.0, 0.0)
HOLD_PERIOD, HOLD_LIMIT = "#c032d856", "#75c39e85"
HILL_IDS = (0x00060011, 0x00060012)
HILL_AT = ((-30.0, 0.0, 0.0), (30.0, 0.0, 0.0))
HILL_CAPTURE, HILL_COUNTDOWN, HILL_ANNOUNCER = "#9d06233c", "#c7dbf822", "#a7e8eb9d"
HILL_CAPTURE_SECONDS, HILL_COUNTDOWN_SECONDS = 1.0, 2.0
ZONE_IDS = {1: (0x00060021, 0x00060022), 2: (0x00060023, 0x00060024)}
ZONE_AT = {1: ((30.0, 0.0, 0.0), (30.0, 30.0, 0.0)), 2: ((-30.0, 0.0, 0.0), (-30.0, 30.0, 0.0))}
ZONE_ALLIED, ZONE_AXIS, ZONE_TARGET = "#5fe63d2f", "#74f36fc4", "#6ec9ee6a"
ZONE_TARGET_SECONDS = 3.0
ZONE_ITEM_AT = (0.0, 20.0, 0.0)
ZONE_ITEM_MODEL = 0xF4A6B7D5
ZONE_ITEM_TYPES = [{"model": ZONE_ITEM_MODEL, "meshes": ["item_mesh"]}]
MODE_VOLUME_RADIUS = 3.0


def _mode_volume(name, cls, ids, at, extra=None):
    x, y, z = at
    values = {"Group": list(ids), "Shape": 0, "Radius": MODE_VOLUME_RADIUS,
              "TriggerClass": "BasicTrigger", level_logic.STARTS_ACTIVE: 1,
              level_logic.PLAYER_ENTER: [TRIGGER_MESSAGE],
              level_logic.PLAYER_LEAVE: [STOP_MESSAGE]}
    values.update(extra or {})
    return {"name": name, "class": cls, "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
            "values": values}


def _mode_twin(objects, type_hash, properties, values):
    """2_182's objects with the mode of the type (its class a preimage of the type hash) in the
    deathmatch's place."""
    twin = copy.deepcopy(objects)
    dm = level_logic.mode_class_name("deathmatch")
    mode_class = crc.preimage(type_hash, "MODE")
    assert crc.crc32(mode_class) == type_hash
    for cls in twin["classes"]:
        if cls["name"] == dm:
            cls.update({"name": mode_class, "properties": [
                {"name": p, "type": level_logic.INT} for p in level_logic.OUTCOME_VALUES] +
                properties})
    [mode] = [o for o in twin["instances"] if o["class"] == dm]
    mode.update({"name": "mode", "class": mode_class})
    mode["values"].update(values)
    return twin


def _split_script(objects, left, right):
    index = {o["name"]: i for i, o in enumerate(objects["instances"])}
    return {"objects": objects,
            "script": {"tree": {"split": 0.0, "axis": 0,
                                "left": {"box": [-100, 0, -100, 100, -5, 10],
                                         "entries": [index[n] for n in left]},
                                "right": {"box": [0, 100, -100, 100, -5, 10],
                                          "entries": [index[n] for n in right]}}}}


def _hold_zone_variant():
    objects = _mode_twin(LEVEL_OBJECTS["2_182"], HOLD_ZONE_TYPE,
                         [{"name": HOLD_PERIOD, "type": level_logic.INT},
                          {"name": HOLD_LIMIT, "type": level_logic.INT}],
                         {"Group": [HOLD_ZONE_ID, LEVEL_LOGIC_GROUP], HOLD_PERIOD: 1,
                          HOLD_LIMIT: 20})
    objects["instances"].append(_mode_volume("hold_zone", "LogicTrigger", [HOLD_ZONE_ID],
                                             HOLD_ZONE_AT))
    return _split_script(objects, [], ["hold_zone"])


def _hills_variant():
    objects = _mode_twin(LEVEL_OBJECTS["2_182"], HILLS_TYPE,
                         [{"name": HILL_CAPTURE, "type": 4}, {"name": HILL_COUNTDOWN, "type": 4}],
                         {"Group": list(HILL_IDS), HILL_CAPTURE: HILL_CAPTURE_SECONDS,
                          HILL_COUNTDOWN: HILL_COUNTDOWN_SECONDS})
    hill_class = level_logic.trigger_class("BlitzkriegTrigger", "BasicTrigger")
    hill_class["properties"].append({"name": HILL_ANNOUNCER, "type": level_logic.INT})
    objects["classes"].append(hill_class)
    for i, (hill_id, at) in enumerate(zip(HILL_IDS, HILL_AT)):
        objects["instances"].append(_mode_volume(f"hill_{i}", "BlitzkriegTrigger", [hill_id], at,
                                                 {HILL_ANNOUNCER: i}))
    return _split_script(objects, ["hill_0"], ["hill_1"])


def _zone_mode_variant():
    zones = ZONE_IDS[1] + ZONE_IDS[2]
    objects = _mode_twin(LEVEL_OBJECTS["2_182"], ZONE_MODE_TYPE,
                         [{"name": ZONE_ALLIED, "type": level_logic.LIST},
                          {"name": ZONE_AXIS, "type": level_logic.LIST},
                          {"name": ZONE_TARGET, "type": 4}],
                         {"Group": list(zones), ZONE_ALLIED: list(ZONE_IDS[1]),
                          ZONE_AXIS: list(ZONE_IDS[2]), ZONE_TARGET: ZONE_TARGET_SECONDS})
    names = {1: [], 2: []}
    for team in (1, 2):
        for i, (zone_id, at) in enumerate(zip(ZONE_IDS[team], ZONE_AT[team])):
            names[team].append(f"zone_{team}_{i}")
            objects["instances"].append(_mode_volume(names[team][-1], "LogicTrigger", [zone_id],
                                                     at))
    x, y, z = ZONE_ITEM_AT
    # The item spawns at a random FlagSpawn: the world's own stands where the new one does.
    for spawn in objects["instances"]:
        if spawn["class"] == "FlagSpawn":
            spawn["transform"] = spawn["transform"][:9] + [x, y, z]
    objects["instances"].append({"name": "item_spawn", "class": "FlagSpawn",
                                 "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z],
                                 "values": {"Group": [0x00060029]}})
    return _split_script(objects, names[2], names[1])


# Two armed soldiers of opposite sides in 2_182's world (the data set's variant
# "firing_range_182"), back to back 8 m apart: the rifleman spawner of team 2 facing -y and an
# allied one of team 1 facing +y, both starting active, asking for one soldier each and in one
# group, whose soldiers
# (their script objects are their spawners') take that group's events; a message timer that
# starts active sends the soldiers' update event to the group every second, for as long as a
# level lasts. Either soldier's death (kill-count step 1) sends EndLevel to a level end, which
# the off-line session follows by loading the level again. The level streams the soldiers' own
# rig of the fixed-fire kind with its pose bank, and the firing range's navigation block and
# rigs (firing_range.py). 2_182 is a multiplayer level, so off-line too its game is one: the
# range's enemy rifle fires its bullet by the multiplayer key, and a bullet costs 35 health
# (the archetype has 90), so that a death takes three hits.
FIRING_GROUP, FIRING_END_GROUP = 0x00090001, 0x00090002
SOLDIER_UPDATE_MESSAGE = 0xAE418B01
FIRING_AXIS_AT, FIRING_ALLIED_AT = (30.0, 10.0, 0.0), (30.0, 18.0, 0.0)
FIRING_TIMER_REPEATS = 100000
FIRING_BULLET_DAMAGE = 35.0


def _firing_range_variant():
    objects = copy.deepcopy(LEVEL_OBJECTS["2_182"])
    spawner = crc.preimage(NPC_SPAWNER_TYPE, "NPCSPAWNER")
    end = crc.preimage(LEVEL_END_TYPE, "LEVELEND")
    assert crc.crc32(spawner) == NPC_SPAWNER_TYPE and crc.crc32(end) == LEVEL_END_TYPE
    ints = ["Team", "PrimaryWeapon", "#3543808e", "#8ab12380", "#b6bc1cd9", "#0ad242e2",
            "#b3a7d3aa", "#718aa23a"]
    objects["classes"] += [
        {"name": spawner, "parent": "WorldObject", "properties":
            [{"name": "CharacterMesh", "type": 2}, {"name": "Archetype_Resource", "type": 2}]
            + [{"name": n, "type": 3} for n in ints]
            + [{"name": n, "type": 6} for n in ("#94390417", "#1234c98a")]},
        {"name": end, "parent": "WorldObject", "properties": [
            {"name": "#45569aed", "type": 3}, {"name": "#bf0639c6", "type": 3}]},
        level_logic.timer_class("WorldObject"),
    ]

    def soldier(name, team, at, facing_y, archetype):
        x, y, z = at
        return {"name": name, "class": spawner,
                "transform": [facing_y, 0, 0, 0, facing_y, 0, 0, 0, 1, x, y, z],
                "values": {"Group": [FIRING_GROUP], "Team": team, "CharacterMesh": SOLDIER_MESH,
                           "PrimaryWeapon": 0x2001, "#3543808e": 1, "#8ab12380": 1,
                           "#b6bc1cd9": 1, "#0ad242e2": 1, "Archetype_Resource": archetype,
                           "#b3a7d3aa": 1, "#718aa23a": 1, "#94390417": [END_LEVEL_MESSAGE],
                           "#1234c98a": [FIRING_END_GROUP]}}

    # Off-line, the tuning's hit-zone factors (words 232 to 243, by difficulty) scale the
    # soldiers' boxes, and its soldier hit factors (words 117 to 120) a bullet's damage; the
    # data set's stand-ins would make the boxes metres wide and any hit lethal.
    hit_zone_keys = {"#%08x" % key for word, key, *_ in player_tuning.KEYS
                     if 232 <= word <= 243 or 117 <= word <= 120}
    for instance in objects["instances"]:
        if instance.get("class") == "PlayerTuning":
            instance["values"].update({key: 1.0 for key in hit_zone_keys})
    objects["instances"] += [
        soldier("rifleman_spawner", 2, FIRING_AXIS_AT, -1, "rifleman_archetype"),
        soldier("allied_spawner", 1, FIRING_ALLIED_AT, 1, "rifleman_archetype"),
        {"name": "update_timer", "class": level_logic.timer_class_name(),
         "values": {level_logic.TIMER_SECONDS: 1, level_logic.TIMER_REPEATS: FIRING_TIMER_REPEATS,
                    level_logic.STARTS_ACTIVE: 1,
                    level_logic.TIMER_MESSAGES: [SOLDIER_UPDATE_MESSAGE],
                    level_logic.TIMER_TARGETS: [FIRING_GROUP]}},
        {"name": "level_end", "class": end, "values": {"Group": [FIRING_END_GROUP]}},
    ]
    return {"objects": objects, "colour": LOADABLE_LEVELS["2_182"], "amend": _add_firing_range}


def _add_firing_range(description, name):
    """The range's navigation block in place of the level's, the soldiers' own rig and the
    range's rigs among the level's rig records, the pose bank, its clips in the level's
    table, and the enemy rifle's bullet under the multiplayer key."""
    for entry in description["entries"]:
        if entry["name"] == f"{name}_nav":
            entry["fields"] = [_field("Data", 9, hex=firing_range.nav_block().hex())]
        elif entry["name"] == f"{name}_anim":
            table = anim.table(rigs.level_table_entries() + anim.avatar_body_entries()
                               + firing_range.pose_clips())
            entry["fields"] = [_field("Data", 9, hex=table.hex())]
    entries = description["entries"]
    rig_types = set(rigs.TYPES.values())
    first = next(i for i, e in enumerate(entries) if e["type"] in rig_types)
    last = max(i for i, e in enumerate(entries) if e["type"] in rig_types)
    entries[first:last + 1] = firing_range.add_to_level(entries[first:last + 1])
    entries.insert(first, firing_range.pose_bank_entry())
    weapons = copy.deepcopy(description["weapon_types"])
    for record in weapons["bullets"]:
        record["damage"] = FIRING_BULLET_DAMAGE
    for record in weapons["enemy"]:
        if record["projectile"]["key"] == "bullet_sp":
            record["projectile"]["key"] = "bullet_mp"
    description["weapon_types"] = weapons


# A tactical squad on 2_182 (the data set's variant "tactical_182"): the squad definition of
# kind 0 whose one route point lies TACTICAL_POINT_OFFSET along x from the spawner's spot, over
# the level's navigation block; the point's second parameter TACTICAL_SECOND makes the members
# count as arrived within 3.5 times it, so the planner steps on while the soldier stands; the
# point's arrival (the planner inside its volume) sends EndLevel to a level end.
TACTICAL_SQUAD, TACTICAL_POINT = "Tactical", "TacticalGoal"
TACTICAL_POINT_OFFSET = 40.0
TACTICAL_SECOND = 20.0


def _tactical_variant():
    variant = _squad_variant()
    objects = variant["objects"]
    for cls in objects["classes"]:
        if cls["name"] == crc.preimage(SQUAD_POINT_TYPE, "SQUADPOINT"):
            cls["properties"].append({"name": "#f3dfd339", "type": 4})
    x, y, z = SOLDIER_SPAWNER_AT
    kept = []
    for instance in objects["instances"]:
        name = instance.get("name")
        if name == "escort_squad":
            instance["values"] = {"#e2531fd0": TACTICAL_SQUAD, "#c2ddc2e6": 0, "#7d6ef4c1": TACTICAL_POINT}
        elif name == "escort_start":
            continue
        elif name == "escort_end":
            instance["name"] = "tactical_goal"
            instance["values"]["#98e4383e"] = TACTICAL_POINT
            instance["values"]["#e2531fd0"] = TACTICAL_SQUAD
            instance["values"]["#f3dfd339"] = TACTICAL_SECOND
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, x + TACTICAL_POINT_OFFSET, y, z]
        elif name == "escort_spawner":
            instance["values"]["Squad"] = TACTICAL_SQUAD
        kept.append(instance)
    objects["instances"] = kept
    return variant


# A walker on the tactical squad's way (the data set's variant "path_finder_182"): the squad
# and point of "tactical_182" (the point's arrival ends nothing, so the level goes on), whose
# spawner (ID 11, so that its soldier steps its AI) makes a soldier of WALKER_ARCHETYPE, of the
# list [TacticHitReaction, TacticPathFinder]: it walks after the squad's planner to the
# position the squad gives it.
WALKER_ARCHETYPE, WALKER_TACTICS = "walker_archetype", "walker_tactics"


def _path_finder_variant():
    variant = _tactical_variant()
    for instance in variant["objects"]["instances"]:
        if instance.get("name") == "escort_spawner":
            instance["values"]["Archetype_Resource"] = WALKER_ARCHETYPE
            instance["values"]["ID"] = 11
        elif instance.get("name") == "tactical_goal":
            instance["values"].pop("#15326d2b", None)

    def amend(description, _name):
        description["entries"] += tactics.entries([
            {"name": WALKER_TACTICS,
             "tactics": ["TacticHitReaction", "TacticPathFinder"]}])
        # The spawner's key names no record, so its soldier takes the first: the walker's.
        entries = description["entries"]
        first = next(i for i, e in enumerate(entries) if e["type"] == archetypes.ARCHETYPE_TYPE)
        entries[first:first] = archetypes.archetype_entries([
            {"name": WALKER_ARCHETYPE, "health_0": 70, "health_1": 90, "health_2": 110,
             "target_range": 60.0, "aim_time": 0.5, "forget_time": 4.0,
             "tactics_list": WALKER_TACTICS}])

    variant["amend"] = amend
    return variant


# A soldier's end told to every subscriber on the firing range (the data set's variant
# "soldier_gone_182"): the range of "firing_range_182" whose spawners send nothing at a
# death; a dispatcher, active from the start, hears the soldier-gone message and sends EndLevel
# to the level end.
SOLDIER_GONE_MESSAGE = 0x92E4C843


def _soldier_gone_variant():
    variant = _firing_range_variant()
    objects = variant["objects"]
    for instance in objects["instances"]:
        for key in ("#94390417", "#1234c98a"):
            instance.get("values", {}).pop(key, None)
    objects["classes"].append(level_logic.dispatcher_class("WorldObject"))
    objects["instances"].append(
        {"name": "gone_dispatcher", "class": level_logic.DISPATCHER_CLASS,
         "values": {level_logic.STARTS_ACTIVE: 1,
                    level_logic.DISPATCHER_INPUTS: [SOLDIER_GONE_MESSAGE],
                    level_logic.DISPATCHER_MESSAGES: [END_LEVEL_MESSAGE],
                    level_logic.DISPATCHER_TARGETS: [FIRING_END_GROUP]}})
    return variant


# A death that ends nothing on the firing range (the data set's variant "death_pose_182"): the
# range of "firing_range_182" whose spawners send nothing at a death, so that the level goes on
# while the dead soldier's own death action removes it.
def _death_pose_variant():
    variant = _firing_range_variant()
    for instance in variant["objects"]["instances"]:
        for key in ("#94390417", "#1234c98a"):
            instance.get("values", {}).pop(key, None)
    return variant


# The rig objects on 2_182 (the data set's variant "rig_triggers_182"): a rig trigger on the
# level's cover rig definition, starting active, whose relay A (0xe8869a14) sends EndLevel to a
# level end; a message timer that starts active sends it that event after a second. Beside it,
# a tactic rig trigger on the balcony rig (0x5700884e, a name of that hash, an ambient
# interaction the variant adds to the level's rig definitions) and two rig animation zones,
# one by team (2) and one by its "Filter" groups. The level's mounted gun stands as before.
RIG_TRIGGER_TYPE, TACTIC_RIG_TRIGGER_TYPE = 0x1C4F382F, 0xD3204AAF
RIG_ANIMATION_ZONE_TYPE = 0xB6862049
RIG_TRIGGER_GROUP, RIG_TRIGGER_END_GROUP = 0x000A0001, 0x000A0002
RIG_RELAY_A = 0xE8869A14
BALCONY_RIG = crc.preimage(0x5700884E, "BALCONY")


def _rig_triggers_variant():
    objects = copy.deepcopy(LEVEL_OBJECTS["2_182"])

    def named(type_hash, prefix):
        name = crc.preimage(type_hash, prefix)
        assert crc.crc32(name) == type_hash
        return name

    def props(kind, *names):
        return [{"name": n, "type": kind} for n in names]

    trigger, tactic = named(RIG_TRIGGER_TYPE, "RIGTRIGGER"), named(TACTIC_RIG_TRIGGER_TYPE, "TACTICRIG")
    zone, end = named(RIG_ANIMATION_ZONE_TYPE, "RIGANIMZONE"), named(LEVEL_END_TYPE, "LEVELEND")
    objects["classes"] += [
        {"name": trigger, "parent": "WorldObject",
         "properties": props(2, "#7369cabc") + props(3, "#3543808e", "#6672b460", "#5e695e6b")
         + props(4, "#9bdb212c") + props(1, "#10e302ed")
         + props(6, "#70ef3faa", "#655e70bd", "#78685a2b")},
        {"name": tactic, "parent": "WorldObject",
         "properties": props(2, "#7369cabc") + props(3, "#3543808e", "#6672b460")},
        {"name": zone, "parent": "WorldObject",
         "properties": props(1, "#64d20921", "#951304e2") + props(2, "#0fa3067f")
         + props(4, "#887c81e0") + props(3, "#5e695e6b", "#74da8154", "#3543808e")
         + props(6, "#78685a2b")},
        {"name": end, "parent": "WorldObject", "properties": props(3, "#45569aed", "#bf0639c6")},
        level_logic.timer_class("WorldObject"),
    ]
    objects["instances"] += [
        {"name": "cover_trigger", "class": trigger,
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 20.0, 20.0, 0.0],
         "values": {"Group": [RIG_TRIGGER_GROUP], "#7369cabc": "rigs\\RigDefCover.rig",
                    "#3543808e": 1, "#5e695e6b": 1, "#9bdb212c": 2.0,
                    "#10e302ed": crc.crc32("rig_trigger_relay"),
                    "#70ef3faa": [END_LEVEL_MESSAGE], "#655e70bd": [RIG_TRIGGER_END_GROUP]}},
        {"name": "balcony_trigger", "class": tactic,
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 24.0, 20.0, 3.0],
         "values": {"#7369cabc": BALCONY_RIG, "#3543808e": 1, "#6672b460": 1}},
        {"name": "axis_zone", "class": zone,
         "values": {"#64d20921": 2, "#951304e2": 5, "#887c81e0": 1.0, "#74da8154": 1,
                    "#3543808e": 1}},
        {"name": "group_zone", "class": zone,
         "values": {"#64d20921": 3, "#78685a2b": [0x00060029], "#5e695e6b": 1, "#74da8154": 1}},
        {"name": "rig_timer", "class": level_logic.timer_class_name(),
         "values": {level_logic.TIMER_SECONDS: 1, level_logic.TIMER_REPEATS: 1,
                    level_logic.STARTS_ACTIVE: 1, level_logic.TIMER_MESSAGES: [RIG_RELAY_A],
                    level_logic.TIMER_TARGETS: [RIG_TRIGGER_GROUP]}},
        {"name": "rig_level_end", "class": end, "values": {"Group": [RIG_TRIGGER_END_GROUP]}},
    ]
    return {"objects": objects, "colour": LOADABLE_LEVELS["2_182"],
            "amend": _add_balcony_rig}


def _add_balcony_rig(description, name):
    """The balcony rig's definition, an ambient interaction, after the level's own."""
    _add_rig_records(description, [{
        "name": crc.crc32(BALCONY_RIG), "type": rigs.TYPES["definition"], "fields": [
            rigs._i(rigs.F_TYPE, rigs.AMBIENT_ICS), rigs._i(rigs.F_GRAPH, rigs.GRAPH),
            rigs._u(rigs.F_ENTRY_COUNT, 0), rigs._u(rigs.F_EXIT_COUNT, 0),
            rigs._u(rigs.F_KINDS_A, rigs.ICS)]}])


# A soldier manning the level's mounted gun off-line (the data set's variant "gunner_101" on the
# campaign mission 1_101, which carries 2_182's world and objects, a level that is not
# multiplayer, so that the gun tactic does not decline): the gun (at (30, -30), facing +y) now
# has its rig definition, a rig of the gun kind, among the level's rigs; an escort squad's one
# route point stands on the gun; its soldier spawner (team 2) a few metres behind, asking for a
# soldier whose archetype's tactics list names "MMGTactic" first. The off-line player (team 1)
# starts GUNNER_PLAYER_AT, ahead of the gun within its arcs and the soldier's sight. The gun's
# soldier weapon is the soldiers' armed record, which the level's weapons have. The same
# objects on 2_182 are its hosted form, where nobody mans the gun.
GUNNER_SQUAD, GUNNER_POINT = "Gunners", "GunnerPost"
GUNNER_SPAWNER_AT = (34.0, -36.0, 0.0)
GUNNER_PLAYER_AT = (30.0, -10.0, 0.0)
GUNNER_ARCHETYPE, GUNNER_TACTICS = "gunner_archetype", "gunner_tactics"
GUN_RIG_KIND = 0x2A6C22FA
GUNNER_WEAPON = 0x2001
GUN_RIG_POINT_AT = (0.0, -0.8, 0.0)  # behind the gun, relative to its rig


def _gun_rig_records(name_hash):
    """The gun's rig definition and its one entry and exit point, behind the gun: a walk to
    the rig ends in the point's rig state, which enters the rig."""
    definition = {"name": name_hash, "type": rigs.TYPES["definition"], "fields": [
        rigs._i(rigs.F_TYPE, GUN_RIG_KIND), rigs._i(rigs.F_GRAPH, rigs.GRAPH),
        rigs._u(rigs.F_ENTRY_COUNT, 1), rigs._u(rigs.F_EXIT_COUNT, 1),
        rigs._u(rigs.F_KINDS_A, GUN_RIG_KIND)]}
    points = [rigs._point("entry", "RigGunIn", name_hash, "RIG_ENTER_FRONT", GUN_RIG_POINT_AT),
              rigs._point("exit", "RigGunOut", name_hash, "RIG_ENTER_FRONT", GUN_RIG_POINT_AT)]
    return [definition], points


def _add_rig_records(description, definitions, points=()):
    """Inserts rig definitions after the level's last one and points after its last point."""
    entries = description["entries"]
    last = max(i for i, e in enumerate(entries) if e["type"] == rigs.TYPES["exit"])
    entries[last + 1:last + 1] = list(points)
    last = max(i for i, e in enumerate(entries) if e["type"] == rigs.TYPES["definition"])
    entries[last + 1:last + 1] = definitions


def _one_post_squad(objects, *, squad, point, post, post_at, spawner, spawner_at, player_at,
                    archetype=None):
    """The squad variant's escort made a squad that holds one post: the escort's end and its
    level end go, the player starts at player_at, the first route point becomes `post` at
    post_at (its wait and next point gone), and the escort's spawner becomes `spawner` at
    spawner_at, naming `archetype` when given, and in the player's sight: it skips its sight
    test (a property its class gains). Answers the kept instances, for the caller to add to."""
    kept = []
    for instance in objects["instances"]:
        name = instance.get("name")
        if name in ("escort_end", "escort_end_level"):
            continue
        if name == "player_start_axis":
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *player_at]
        elif name == "escort_squad":
            instance["values"] = {"#e2531fd0": squad, "#c2ddc2e6": 2, "#7d6ef4c1": point}
        elif name == "escort_start":
            instance["name"] = post
            instance["values"].update({"#98e4383e": point, "#e2531fd0": squad, "#0fd5d8d6": 0})
            instance["values"].pop("#79a07c5c", None)
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *post_at]
        elif name == "escort_spawner":
            instance["name"] = spawner
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *spawner_at]
            instance["values"].update({"Squad": squad, "#d6d53db7": 1})
            if archetype is not None:
                instance["values"]["Archetype_Resource"] = archetype
        kept.append(instance)
    spawner_class = crc.preimage(NPC_SPAWNER_TYPE, "NPCSPAWNER")
    [cls] = [c for c in objects["classes"] if c["name"] == spawner_class]
    cls["properties"] = cls["properties"] + [{"name": "#d6d53db7", "type": 3}]
    return kept


def _gunner_variant():
    variant = _squad_variant()
    objects = variant["objects"]
    gun = next(o for o in objects["instances"] if o["name"] == MOUNTED_GUN_NAME)
    gx, gy, gz = gun["transform"][9:12]
    objects["instances"] = _one_post_squad(
        objects, squad=GUNNER_SQUAD, point=GUNNER_POINT, post="gunner_post", post_at=(gx, gy, gz),
        spawner="gunner_spawner", spawner_at=GUNNER_SPAWNER_AT, player_at=GUNNER_PLAYER_AT,
        archetype=GUNNER_ARCHETYPE)
    variant["colour"] = LOADABLE_LEVELS["2_182"]
    variant["amend"] = _add_gunner
    return variant


def _add_gunner(description, name):
    """The gun's rig definition among the level's rigs, the gunner's archetype and its tactics
    list."""
    [record] = LEVEL_MOUNTED_GUNS["2_182"]
    _add_rig_records(description, *_gun_rig_records(record["rig_definition"]))
    # The gunner's weapon on the gun: the soldiers' armed record, which the level's weapons have.
    weapon = "#%08x" % archetypes.MMG_FIELDS["soldier_weapon"]
    for entry in description["entries"]:
        if entry["name"] == record["name"] and entry["type"] == archetypes.MMG_TYPE:
            for field in entry["fields"]:
                if field["key"] == weapon:
                    field["u32"] = [GUNNER_WEAPON]
    description["entries"] += tactics.entries(
        [{"name": GUNNER_TACTICS, "tactics": ["MMGTactic", "TacticHitReaction"]}])
    gunner = dict(LEVEL_ARCHETYPES["2_182"][0], name=GUNNER_ARCHETYPE,
                  tactics_list=GUNNER_TACTICS)
    description["entries"] += archetypes.archetype_entries([gunner])


# The second tactic set's rigs on 2_182 (the data set's variant "tactic_spots_182"): the
# definitions of a death-from-above rig (kind 0xdcad68d1) and of the two interaction spots
# (locomotion 0x7f250622, stand-and-fire 0xe5764c5c), all of the ICS flag. The squad of
# "squad_182" waits SPOT_SQUAD_WAIT s at its first route point, SPOT_SQUAD_AHEAD m along +x
# from the spawner, then is handed to its second, SPOT_SQUAD_BEHIND m back along -x (neither
# sends anything): its soldier's squad position lies ahead of it, then behind. Two rig triggers
# make locomotion spots on the way out, the second off the line so that it lies ahead of the
# first's exit, and a tactic rig trigger makes the jump rig 3 m up beyond them, facing back
# (-x). Each take of a spot counts on a counter, whose SPOT_COUNTER_TARGET-th (the first spot
# taken again on the way back) sends EndLevel to the squad's level end. Every archetype's
# tactics list is the hit reaction and the locomotion ICS.
JUMP_RIG_KIND, WALK_SPOT_KIND, FIRE_SPOT_KIND = 0xDCAD68D1, 0x7F250622, 0xE5764C5C
JUMP_RIG_DEF, WALK_SPOT_DEF, FIRE_SPOT_DEF = "RigDefJump", "RigDefWalkSpot", "RigDefFireSpot"
SPOT_SQUAD_AHEAD, SPOT_SQUAD_BEHIND = 9.0, 8.0
SPOT_OFFSETS = ((3.0, 0.5), (6.0, 2.0))
JUMP_RIG_OFFSET = (12.0, 0.0, 3.0)
SPOT_TAKEN_MESSAGES, SPOT_TAKEN_TARGETS = "#f2be3c91", "#219931c1"
SPOT_COUNTER_GROUP = 0x000B0001
SPOT_COUNTER_TARGET = 3
COUNTER_INCREMENT_MESSAGE = 0xA9D0350F
SPOT_SQUAD_WAIT = 10


def _tactic_spot_definitions():
    """Each definition with an entry and an exit point on the rig bank's states, as the
    range's fixed-fire rig has them (a rig is entered from a point of its own)."""
    return [firing_range._definition(crc.crc32(name), kind, rigs.ICS, 1, 1, rigs.GRAPH)
            for name, kind in ((JUMP_RIG_DEF, JUMP_RIG_KIND), (WALK_SPOT_DEF, WALK_SPOT_KIND),
                               (FIRE_SPOT_DEF, FIRE_SPOT_KIND))]


def _tactic_spot_points():
    points = []
    for name in (JUMP_RIG_DEF, WALK_SPOT_DEF, FIRE_SPOT_DEF):
        definition = crc.crc32(name)
        points += [
            rigs._point("entry", f"{name}In", definition, "RIG_ENTER_FRONT",
                        firing_range.FIXED_FIRE_ENTRY_AT, pose=firing_range.FIXED_FIRE_ENTER_MODE),
            rigs._point("exit", f"{name}Out", definition, "RIG_EXIT_RIGHT",
                        firing_range.FIXED_FIRE_EXIT_AT, pose=firing_range.FIXED_FIRE_LEAVE_MODE)]
    return points


def _spot_rig_bank():
    """The rig bank with the spots' action and exit states beside its own, on its clips."""
    clips = anim.table([(crc.crc32(n), rigs._clip_writer(n)) for n in rigs.CLIPS])
    entries = [(n, anim.play(crc.crc32(n), events=[anim.event(f, rigs.MARKER, v)
                                                   for f, v in rigs.CLIPS[n][3]]))
               for n in rigs.STATES]
    entries += [("ACTION", anim.play(crc.crc32("RIG_ENTER_CENTRE"))),
                ("EXIT", anim.play(crc.crc32("RIG_EXIT_RIGHT")))]
    return anim.bank(entries, (), clips)


def _tactic_spots_variant():
    variant = _squad_variant()
    objects = variant["objects"]
    trigger = crc.preimage(RIG_TRIGGER_TYPE, "RIGTRIGGER")
    tactic = crc.preimage(TACTIC_RIG_TRIGGER_TYPE, "TACTICRIG")
    assert crc.crc32(trigger) == RIG_TRIGGER_TYPE and crc.crc32(tactic) == TACTIC_RIG_TRIGGER_TYPE
    x, y, z = SOLDIER_SPAWNER_AT
    for instance in objects["instances"]:
        if instance["name"] == "escort_start":
            instance["values"]["#0fd5d8d6"] = SPOT_SQUAD_WAIT
            instance["transform"][9:12] = [x + SPOT_SQUAD_AHEAD, y, z]
        elif instance["name"] == "escort_end":
            for key in ("#15326d2b", "#26ca3823"):
                instance["values"].pop(key, None)
            instance["transform"][9:12] = [x - SPOT_SQUAD_BEHIND, y, z]
    objects["classes"] += [
        {"name": trigger, "parent": "WorldObject",
         "properties": [{"name": "#7369cabc", "type": 2}, {"name": "#3543808e", "type": 3}]
         + [{"name": n, "type": 6} for n in (SPOT_TAKEN_MESSAGES, SPOT_TAKEN_TARGETS)]},
        {"name": tactic, "parent": "WorldObject",
         "properties": [{"name": "#7369cabc", "type": 2}, {"name": "#3543808e", "type": 3}]},
        level_logic.counter_class("WorldObject"),
    ]
    dx, dy, dz = JUMP_RIG_OFFSET
    objects["instances"].append(
        {"name": "jump_trigger", "class": tactic,
         "transform": [-1, 0, 0, 0, -1, 0, 0, 0, 1, x + dx, y + dy, z + dz],
         "values": {"#7369cabc": f"rigs\\{JUMP_RIG_DEF}.rig", "#3543808e": 1}})
    for i, (dx, dy) in enumerate(SPOT_OFFSETS):
        objects["instances"].append(
            {"name": f"spot_trigger_{i}", "class": trigger,
             "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x + dx, y + dy, z],
             "values": {"#7369cabc": f"rigs\\{WALK_SPOT_DEF}.rig", "#3543808e": 1,
                        SPOT_TAKEN_MESSAGES: [COUNTER_INCREMENT_MESSAGE],
                        SPOT_TAKEN_TARGETS: [SPOT_COUNTER_GROUP]}})
    objects["instances"].append(
        {"name": "spot_counter", "class": level_logic.counter_class_name(),
         "values": {"Group": [SPOT_COUNTER_GROUP], level_logic.COUNTER_TARGET: SPOT_COUNTER_TARGET,
                    level_logic.STARTS_ACTIVE: 1,
                    level_logic.COUNTER_MESSAGES: [END_LEVEL_MESSAGE],
                    level_logic.COUNTER_TARGETS: [SQUAD_END_GROUP]}})

    def amend(description, name):
        _with_every_archetype(description, "spot_tactics")
        entries = description["entries"]
        for entry in entries:
            if entry["name"] == "Rigs" and entry["type"] == "FileTypeAnimationGraph":
                entry["fields"] = [f if f["key"] != "Data" else dict(f, hex=_spot_rig_bank().hex())
                                   for f in entry["fields"]]
        last = max(i for i, e in enumerate(entries) if e["type"] == rigs.TYPES["exit"])
        entries[last + 1:last + 1] = _tactic_spot_points()
        last = max(i for i, e in enumerate(entries) if e["type"] == rigs.TYPES["definition"])
        entries[last + 1:last + 1] = _tactic_spot_definitions()

    return dict(variant, colour=LOADABLE_LEVELS["2_182"], amend=amend)



# Death from above against the off-line player (the data set's variant "death_from_above_101"
# on the campaign mission 1_101, 2_182's world, a level that is not multiplayer): the world has
# no balcony, so the tactic rig trigger's jump rig stands on the ground where its soldier sees
# the player, facing him (+y). An escort squad's one route point stands on the rig, its soldier
# spawner (team 2) a few metres behind, asking for a soldier whose archetype's list is the hit
# reaction, death from above and fixed fire; the player (team 1) starts ahead of the rig.
DFA_RIG_AT = (26.0, -24.0, 0.0)
DFA_SPAWNER_AT = (28.0, -32.0, 0.0)
DFA_PLAYER_AT = (30.0, -10.0, 0.0)
DFA_SQUAD, DFA_POINT = "Jumpers", "JumpPost"
DFA_ARCHETYPE, DFA_TACTICS = "jumper_archetype", "jumper_tactics"
# The jump rig's poses (arrival, reload, no target, firing, burst loop), which the rig bank
# must hold for their state actions to play; each plays the centre entry clip.
DFA_POSES = (0x1B7E1D44, 0x2BF67965, 0x396EF49E, 0x624BE5F6, 0x05318B76)


def _jump_rig_bank():
    clips = anim.table([(crc.crc32(n), rigs._clip_writer(n)) for n in rigs.CLIPS])
    entries = [(n, anim.play(crc.crc32(n), events=[anim.event(f, rigs.MARKER, v)
                                                   for f, v in rigs.CLIPS[n][3]]))
               for n in rigs.STATES]
    entries += [(crc.preimage(pose, "DFA"), anim.play(crc.crc32("RIG_ENTER_CENTRE")))
                for pose in DFA_POSES]
    return anim.bank(entries, (), clips)


def _death_from_above_variant():
    variant = _squad_variant()
    objects = variant["objects"]
    tactic = crc.preimage(TACTIC_RIG_TRIGGER_TYPE, "TACTICRIG")
    kept = _one_post_squad(
        objects, squad=DFA_SQUAD, point=DFA_POINT, post="jump_post", post_at=DFA_RIG_AT,
        spawner="jumper_spawner", spawner_at=DFA_SPAWNER_AT, player_at=DFA_PLAYER_AT,
        archetype=DFA_ARCHETYPE)
    kept.append({"name": "jump_trigger", "class": tactic,
                 "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, *DFA_RIG_AT],
                 "values": {"#7369cabc": f"rigs\\{JUMP_RIG_DEF}.rig", "#3543808e": 1}})
    objects["instances"] = kept
    objects["classes"].append(
        {"name": tactic, "parent": "WorldObject",
         "properties": [{"name": "#7369cabc", "type": 2}, {"name": "#3543808e", "type": 3}]})

    def amend(description, name):
        entries = description["entries"]
        for entry in entries:
            if entry["name"] == "Rigs" and entry["type"] == "FileTypeAnimationGraph":
                entry["fields"] = [f if f["key"] != "Data" else dict(f, hex=_jump_rig_bank().hex())
                                   for f in entry["fields"]]
        definitions = [d for d in _tactic_spot_definitions() if d["name"] == crc.crc32(JUMP_RIG_DEF)]
        own = {crc.crc32(f"{JUMP_RIG_DEF}In"), crc.crc32(f"{JUMP_RIG_DEF}Out")}
        points = [p for p in _tactic_spot_points() if p["name"] in own]
        _add_rig_records(description, definitions, points)
        description["entries"] += tactics.entries(
            [{"name": DFA_TACTICS,
              "tactics": ["TacticHitReaction", "DeathFromAboveTactic", "FixedFireTactic"]}])
        jumper = dict(LEVEL_ARCHETYPES["2_182"][0], name=DFA_ARCHETYPE, tactics_list=DFA_TACTICS)
        description["entries"] += archetypes.archetype_entries([jumper])

    return dict(variant, colour=LOADABLE_LEVELS["2_182"], amend=amend)

# A rig trigger taken by a soldier in cover (the data set's variant "cover_trigger_101" on
# 1_101, 2_182's world, not multiplayer): a rig trigger on the level's cover rig definition,
# starting active, away from the level's static cover rigs; an escort squad's one route point
# on it and its soldier spawner (team 2, the rifleman's list: hit reaction, cover point, fixed
# fire) a few metres off; the off-line player (team 1) starts ahead of the rig, which faces
# him. The trigger's taken list sends EndLevel to a level end, with its sound.
COVER_TRIGGER_AT = (40.0, 60.0, 0.0)
COVER_SPAWNER_AT = (43.0, 56.0, 0.0)
COVER_PLAYER_AT = (40.0, 80.0, 0.0)
COVER_SQUAD, COVER_POINT = "Coverers", "CoverPost"
RIG_TAKEN_SOUND = "rig_taken_relay"


def _cover_trigger_variant():
    variant = _squad_variant()
    objects = variant["objects"]
    rig_objects = _rig_triggers_variant()["objects"]
    trigger_class = crc.preimage(RIG_TRIGGER_TYPE, "RIGTRIGGER")
    objects["classes"].append(copy.deepcopy(
        next(c for c in rig_objects["classes"] if c["name"] == trigger_class)))
    objects["classes"][-1]["properties"] += [
        {"name": "#f2be3c91", "type": 6}, {"name": "#219931c1", "type": 6},
        {"name": "#54244391", "type": 1}]
    end = crc.preimage(LEVEL_END_TYPE, "LEVELEND")
    kept = _one_post_squad(
        objects, squad=COVER_SQUAD, point=COVER_POINT, post="cover_post", post_at=COVER_TRIGGER_AT,
        spawner="cover_spawner", spawner_at=COVER_SPAWNER_AT, player_at=COVER_PLAYER_AT)
    kept += [
        {"name": "cover_trigger", "class": trigger_class,
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, *COVER_TRIGGER_AT],
         "values": {"Group": [RIG_TRIGGER_GROUP], "#7369cabc": "rigs\\RigDefCover.rig",
                    "#3543808e": 1, "#5e695e6b": 1,
                    "#f2be3c91": [END_LEVEL_MESSAGE], "#219931c1": [RIG_TRIGGER_END_GROUP],
                    "#54244391": crc.crc32(RIG_TAKEN_SOUND)}},
        {"name": "cover_level_end", "class": end, "values": {"Group": [RIG_TRIGGER_END_GROUP]}},
    ]
    # A projectile generator 6 m short of the spawner along y, facing it, keeps firing the
    # players' rifle at chest height: the hit soldier (35 of 90 health a bullet, the tuning's
    # hit factors at 1 as on the firing range) seeks cover, out of its line.
    gun = crc.preimage(PROJ_GENERATOR_TYPE, "PROJGEN")
    objects["classes"].append(
        {"name": gun, "parent": "WorldObject", "properties": [
            {"name": n, "type": 3} for n in ("#8c97120a", "#3543808e", "#6672b460")]
            + [{"name": "#c70eee44", "type": 4}]})
    x, y, z = COVER_SPAWNER_AT
    kept.append({"name": "cover_gun", "class": gun,
                 "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y - 6.0, SOLDIER_GUN_AT[2]],
                 "values": {"#8c97120a": 10, "#3543808e": 1, "#6672b460": 0, "#c70eee44": 30.0}})
    hit_zone_keys = {"#%08x" % key for word, key, *_ in player_tuning.KEYS
                     if 232 <= word <= 243 or 117 <= word <= 120}
    for instance in kept:
        if instance.get("class") == "PlayerTuning":
            instance["values"].update({key: 1.0 for key in hit_zone_keys})
    objects["instances"] = kept
    variant["colour"] = LOADABLE_LEVELS["2_182"]
    return variant


# A wall of cover rigs held by a squad of fighters (the data set's variant "cover_wall_101" on
# 1_101, 2_182's world, not multiplayer): the rig trigger of "cover_trigger_101" without its
# taken list, with two more COVER_WALL_STEP to either side along x; two spawners of the squad
# a few metres short of the wall, whose soldiers (team 2) run the fighter's list; the off-line
# player (team 1) COVER_WALL_PLAYER_RANGE beyond the spawners in the open, ahead of the rigs,
# which face him; the spawners name the fighter's archetype.
COVER_WALL_STEP = 3.0
COVER_WALL_SPAWNERS_AT = ((43.0, 56.0, 0.0), (37.0, 56.0, 0.0))
COVER_WALL_PLAYER_RANGE = 25.0
FIGHTER_TACTICS = "fighter_tactics"
FIGHTER_ARCHETYPE = "fighter_archetype"
FIGHTER_LIST = ["TacticHitReaction", "AgonyTactic", "HotSpotTactic", tactics.CLOSE_COMBAT_HASH,
                "CoverPointTactic", "FixedFireTactic"]


def cover_wall_rigs():
    x, y, z = COVER_TRIGGER_AT
    return [(x + k * COVER_WALL_STEP, y, z) for k in (-1, 0, 1)]


def _cover_wall_variant():
    variant = _cover_trigger_variant()
    instances = variant["objects"]["instances"]
    trigger = next(o for o in instances if o.get("name") == "cover_trigger")
    spawner = next(o for o in instances if o.get("name") == "cover_spawner")
    for key in ("#f2be3c91", "#219931c1", "#54244391"):
        trigger["values"].pop(key)
    kept = [o for o in instances
            if o.get("name") not in ("cover_trigger", "cover_spawner", "cover_gun",
                                     "cover_level_end")]
    for i, at in enumerate(cover_wall_rigs()):
        rig = copy.deepcopy(trigger)
        rig["name"] = f"cover_wall_{i}"
        rig["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *at]
        kept.append(rig)
    for i, (x, y, z) in enumerate(COVER_WALL_SPAWNERS_AT):
        fighter = copy.deepcopy(spawner)
        fighter["name"] = f"fighter_spawner_{i}"
        fighter["values"]["Archetype_Resource"] = FIGHTER_ARCHETYPE
        fighter["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z]
        kept.append(fighter)
    for instance in kept:
        if instance.get("name") == "player_start_axis":
            x, y, z = COVER_TRIGGER_AT
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, x,
                                     COVER_WALL_SPAWNERS_AT[0][1] + COVER_WALL_PLAYER_RANGE, z]
    variant["objects"]["instances"] = kept

    def amend(description, _name):
        description["entries"] += tactics.entries(
            [{"name": FIGHTER_TACTICS, "tactics": FIGHTER_LIST}])
        fighter = dict(LEVEL_ARCHETYPES["2_182"][0], name=FIGHTER_ARCHETYPE,
                       tactics_list=FIGHTER_TACTICS)
        description["entries"] += archetypes.archetype_entries([fighter])

    variant["amend"] = amend
    return variant


# A pursuit of a player out of the soldier's sight (the data set's variant "pursuit_hidden_101"
# on the campaign mission 1_101, 2_182's world, a level that is not multiplayer): the rifleman
# spawner of "soldier_182" (team 2) out of the target range of every archetype from the
# off-line player (team 1), in the open, its soldier's list the hit reaction
# and the pursuit. The spawner skips its sight test, which the player in the open would fail.
PURSUIT_HIDDEN_PLAYER_AT = (60.0, -10.0, 0.0)
# 66 m straight down y: beyond the target range (60 m) of every archetype of 2_182.
PURSUIT_HIDDEN_SPAWNER_AT = (60.0, -76.0, 0.0)
PURSUIT_HIDDEN_SPAWNER = "pursuer_spawner"


def _pursuit_hidden_variant():
    variant = _soldier_variant()
    objects = variant["objects"]
    spawner_class = crc.preimage(NPC_SPAWNER_TYPE, "NPCSPAWNER")
    [cls] = [c for c in objects["classes"] if c["name"] == spawner_class]
    cls["properties"] = cls["properties"] + [{"name": "#d6d53db7", "type": 3}]
    for instance in objects["instances"]:
        if instance.get("name") == "player_start_axis":
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *PURSUIT_HIDDEN_PLAYER_AT]
        elif instance.get("name") == "rifleman_spawner":
            instance["name"] = PURSUIT_HIDDEN_SPAWNER
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *PURSUIT_HIDDEN_SPAWNER_AT]
            instance["values"]["#d6d53db7"] = 1
    return dict(variant, colour=LOADABLE_LEVELS["2_182"], amend=_pursue_with_every_archetype)


# The off-line player's shots at two soldiers (the data set's variant "pad_kills_101" on 1_101,
# 2_182's world, not multiplayer): the player's start and, straight ahead of it along +y (where
# yaw 0 faces), two spawners of team 2 one behind the other in the player's sight; their
# soldiers run [TacticHitReaction] alone, so they neither move nor shoot, and a bullet of the
# players' rifle (the tuning's hit factors at 1) takes more than their health. A shot leaves
# the rifle at the shot event (0xC804) of its own "Fire" animation, so the level streams the
# rifle's bank with that entry, and its hands' bank with a "Fire" that outlasts it; a reload
# fills the clip at the event 0xC806 of the rifle's "Reload", which its hands' outlasts too.
# The players' weapons and arms are given skeletons: a first-person graph without one posts no
# clip events.
PAD_TARGET_PLAYER_AT = (40.0, 50.0, 0.0)
PAD_TARGETS_AT = ((40.0, 56.0, 0.0), (40.0, 62.0, 0.0))
PAD_TARGET_HEALTH = 30
PAD_TARGET_TACTICS, PAD_TARGET_ARCHETYPE = "pad_target_tactics", "pad_target_archetype"
SHOT_EVENT = 0xC804
RELOAD_EVENT = 0xC806  # the weapon's "Reload" fills the clip at it
PLAYER_DEFAULT_ARMS = 0xA994D8AD
RIFLE_FIRE_SECONDS = {"rifle": 0.2, "rifleHands": 0.3}
RIFLE_RELOAD_SECONDS = {"rifle": 0.4, "rifleHands": 0.5}


def _rifle_fire_clip(seconds):
    """A clip of that length that holds the first-person root still."""
    last = max(1, int(round(seconds / anim.SECONDS_PER_FRAME)))
    root = (crc.crc32(anim.ROOT_JOINT), anim.f4_constant((0, 0, 0, 1)), anim.f3_constant(0, 0, 0))
    return anim.animation(seconds, [0, last], [root])


def _rifle_fire_banks():
    """The banks of the rifle and its hands, each with its "Fire" and "Reload" entries (the
    rifle's carrying the shot and the clip's fill), and their clips as entries of the level's
    table."""
    banks, clips = [], []
    for name in RIFLE_FIRE_SECONDS:
        entries = []
        for entry, seconds, event in (("Fire", RIFLE_FIRE_SECONDS[name], SHOT_EVENT),
                                      ("Reload", RIFLE_RELOAD_SECONDS[name], RELOAD_EVENT)):
            clip = crc.crc32(f"{name}_{entry}")
            events = [anim.event(1, event, 0)] if name == "rifle" else []
            entries.append((entry, anim.play(clip, events=events)))
            clips.append((clip, _rifle_fire_clip(seconds)))
        banks.append({"name": name, "type": "FileTypeAnimationGraph", "fields": [
            _field("Filename", 1, text=f"anim\\{name}.bnk"),
            _field("Data", 9, hex=anim.bank(entries).hex())]})
    return banks, clips


def _pad_kills_variant():
    variant = _cover_trigger_variant()
    instances = variant["objects"]["instances"]
    spawner = next(o for o in instances if o.get("name") == "cover_spawner")
    kept = [o for o in instances
            if o.get("name") not in ("cover_trigger", "cover_spawner", "cover_gun",
                                     "cover_level_end")]
    for instance in kept:
        if instance.get("name") == "player_start_axis":
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *PAD_TARGET_PLAYER_AT]
    for i, at in enumerate(PAD_TARGETS_AT):
        target = copy.deepcopy(spawner)
        target["name"] = f"pad_target_{i}"
        target["values"]["Archetype_Resource"] = PAD_TARGET_ARCHETYPE
        target["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *at]
        kept.append(target)
    variant["objects"]["instances"] = kept

    def amend(description, name):
        description["entries"] += tactics.entries(
            [{"name": PAD_TARGET_TACTICS, "tactics": ["TacticHitReaction"]}])
        target = dict(LEVEL_ARCHETYPES["2_182"][0], name=PAD_TARGET_ARCHETYPE,
                      health_0=PAD_TARGET_HEALTH, health_1=PAD_TARGET_HEALTH,
                      health_2=PAD_TARGET_HEALTH, tactics_list=PAD_TARGET_TACTICS)
        description["entries"] += archetypes.archetype_entries([target])
        banks, clips = _rifle_fire_banks()
        for entry in description["entries"]:
            if entry["name"] == f"{name}_anim":
                table = anim.table(rigs.level_table_entries() + anim.avatar_body_entries() + clips)
                entry["fields"] = [_field("Data", 9, hex=table.hex())]
        entries = description["entries"]
        first = next(i for i, e in enumerate(entries) if e["type"] in set(rigs.TYPES.values()))
        entries[first:first] = banks
        # The arms every player is given at a fresh inventory, which the rifle hangs on: only
        # a weapon in the scene is updated, and so animated.
        types = copy.deepcopy(description["player_weapon_types"])
        for weapon in types["weapons"]:
            weapon["skeleton"] = "pk_weapon_skeleton"
        types["arms"].append({"id": PLAYER_DEFAULT_ARMS, "name": "default_arms",
                              "animation_set": 1, "animation_bank": "pk_arms_skeleton"})
        description["player_weapon_types"] = types
        description["entries"] += firstperson.entries(
            {"skeletons": {"pk_weapon_skeleton": "bare", "pk_arms_skeleton": "weapon"}})

    variant["amend"] = amend
    return variant


# A soldier of the NPC spawner that walks to its squad's point and fires (the data set's
# variant "walk_and_fire_101" on 1_101, 2_182's world, not multiplayer): the squad and its one
# point of "cover_trigger_101", the point moved WALK_FIRE_LEG along x from the spawner; the
# spawner's soldier (team 2) runs [TacticHitReaction, FixedFireTactic, TacticPathFinder] and
# has the soldiers' own rigs, its spare one to walk into, with their pose bank. The walk is
# long enough for several legs, so that the later ones start with the player as the target.
# The off-line player stands WALK_FIRE_RANGE off the way, a little beyond the point, ahead of
# the walker: beyond the distance at which a soldier holds its ground before a visible
# target, within the archetype's target range; a bullet costs WALK_FIRE_BULLET_DAMAGE, so that
# the player outlives the walk.
WALK_FIRE_SPAWNER_AT = (-5.0, 56.0, 0.0)
WALK_FIRE_LEG = 50.0
WALK_FIRE_BEYOND = 5.0
WALK_FIRE_RANGE = 25.0
WALK_FIRE_BULLET_DAMAGE = 2.0
WALK_FIRE_TACTICS, WALK_FIRE_ARCHETYPE = "walk_fire_tactics", "walk_fire_archetype"


def walk_fire_point():
    x, y, z = WALK_FIRE_SPAWNER_AT
    return (x + WALK_FIRE_LEG, y, z)


def walk_fire_player():
    x, y, z = walk_fire_point()
    return (x + WALK_FIRE_BEYOND, y + WALK_FIRE_RANGE, z)


def _walk_fire_variant():
    variant = _cover_trigger_variant()
    instances = variant["objects"]["instances"]
    kept = [o for o in instances
            if o.get("name") not in ("cover_trigger", "cover_gun", "cover_level_end")]
    x, y, z = WALK_FIRE_SPAWNER_AT
    for instance in kept:
        name = instance.get("name")
        if name == "player_start_axis":
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *walk_fire_player()]
        elif name == "cover_post":
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *walk_fire_point()]
        elif name == "cover_spawner":
            instance["name"] = "walk_fire_spawner"
            instance["values"]["Archetype_Resource"] = WALK_FIRE_ARCHETYPE
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z]
    variant["objects"]["instances"] = kept

    def amend(description, name):
        for entry in description["entries"]:
            if entry["name"] == f"{name}_anim":
                table = anim.table(rigs.level_table_entries() + anim.avatar_body_entries()
                                   + firing_range.pose_clips())
                entry["fields"] = [_field("Data", 9, hex=table.hex())]
        _add_rig_records(description, firing_range.own_rig_records())
        entries = description["entries"]
        first = next(i for i, e in enumerate(entries) if e["type"] in set(rigs.TYPES.values()))
        entries.insert(first, firing_range.pose_bank_entry())
        weapons = copy.deepcopy(description["weapon_types"])
        for record in weapons["bullets"]:
            record["damage"] = WALK_FIRE_BULLET_DAMAGE
        description["weapon_types"] = weapons
        description["entries"] += tactics.entries(
            [{"name": WALK_FIRE_TACTICS,
              "tactics": ["TacticHitReaction", "FixedFireTactic", "TacticPathFinder"]}])
        walker = dict(LEVEL_ARCHETYPES["2_182"][0], name=WALK_FIRE_ARCHETYPE,
                      tactics_list=WALK_FIRE_TACTICS)
        description["entries"] += archetypes.archetype_entries([walker])

    variant["amend"] = amend
    return variant


# The player struck at close range off-line (the data set's variant "close_strike_101" on 1_101,
# 2_182's world, not multiplayer): the cover wall's squad point without its rigs, one spawner of
# the squad CLOSE_STRIKE_SPAWNER_AT, whose soldier (team 2) runs the fighter's list (its archetype
# CLOSE_STRIKE_ARCHETYPE, named by the spawner), and the off-line player (team 1)
# CLOSE_STRIKE_PLAYER_AT, facing the point across the open. The level's rig definitions gain the
# soldiers' own rigs and the players' own rigs (the place rig and the attack rig an attacker
# strikes at, with the point an attacker walks to), all on a pose bank that holds every pose the
# fighter plays in them: the firing range's, the crouched turns, the stance table's and the
# strike's. The soldiers' rifle may strike (its melee-allowed flag) for CLOSE_STRIKE_MELEE, and
# its bullets do no harm, so that only a strike takes the player's health. A one-shot timer ends
# the level CLOSE_STRIKE_SECONDS after its start, should the player live that long.
CLOSE_STRIKE_SPAWNER_AT = (40.0, 63.0, 0.0)
CLOSE_STRIKE_PLAYER_AT = (40.0, 54.0, 0.0)
CLOSE_STRIKE_MELEE = 30.0
CLOSE_STRIKE_WEAPON = 0x2001
CLOSE_STRIKE_ARCHETYPE = "close_fighter_archetype"
# The attack rig's one goal-end point, which a walk into the rig ends at, bound (as the rigs'
# points are) to its state's clip: the rig's reference joint CLOSE_STRIKE_STAND_OFF ahead of the
# rig and turned back to face it, so that the attacker stands there, out of the target's body
# (the rig is placed unturned: ahead is +y, the side the soldier comes from here).
CLOSE_STRIKE_STAND_OFF = 1.0
CLOSE_STRIKE_APPROACH = "CLOSE_STRIKE_APPROACH"
CLOSE_STRIKE_SECONDS = 20
CLOSE_STRIKE_END_GROUP = 0x000C0001
# The crouched turns, by the standing turn of the firing range's that turns as far.
CLOSE_STRIKE_CROUCHED_TURNS = {0xA41E430A: 0xFB28548A, 0x30C42DB6: 0x951871A6,
                               0x44BAB118: 0xE166ED08, 0x00C965D0: 0x9F2A76E1,
                               0x36269AD0: 0xFC92DABF, 0x4258067E: 0x88EC4611}
# (pose hash, duration in seconds, turn of the root in radians), beside the firing range's poses.
CLOSE_STRIKE_POSES = [
    (CLOSE_STRIKE_CROUCHED_TURNS[pose], duration, turn)
    for pose, duration, turn in firing_range.TURN_POSES] + [
    (0x671209F5, 0.5, 0.0),  # crouched in place
    # The stance table's firing poses and the poses that follow a burst.
    (0x0CC0E920, 0.3, 0.0), (0xC2DEBFEC, 0.3, 0.0), (0x559953C0, 0.3, 0.0), (0xC72C315D, 0.3, 0.0),
    (0x7F4B7DC2, 0.5, 0.0), (0xB83D1611, 0.5, 0.0), (0xE387E6D8, 0.5, 0.0), (0x62C5C7C6, 0.5, 0.0),
    (0xB1887CDB, 0.5, 0.0), (0x89D37491, 0.5, 0.0),
    (0x12F795A4, 0.4, 0.0), (0xDDB9B520, 0.3, 0.0),  # the strike's wind-up and release
]


def _close_strike_poses():
    return firing_range.POSES + CLOSE_STRIKE_POSES


def _close_strike_approach_clip():
    """The rig's reference joint alone, as the rigs' clips are: ahead of the rig, turned back."""
    duration = 0.5
    return anim.animation(duration, [0, int(round(duration / anim.SECONDS_PER_FRAME))],
                          [(rigs.REFERENCE_JOINT_HASH, anim.f4_constant((0.0, 0.0, 1.0, 0.0)),
                            anim.f3_constant(0.0, CLOSE_STRIKE_STAND_OFF, 0.0))])


def _close_strike_variant():
    variant = _cover_wall_variant()
    kept = []
    for instance in variant["objects"]["instances"]:
        name = instance.get("name", "")
        if name.startswith("cover_wall_") or name == "fighter_spawner_1":
            continue
        if name == "fighter_spawner_0":
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *CLOSE_STRIKE_SPAWNER_AT]
            instance["values"]["Archetype_Resource"] = CLOSE_STRIKE_ARCHETYPE
        elif name == "player_start_axis":
            instance["transform"] = [1, 0, 0, 0, 1, 0, 0, 0, 1, *CLOSE_STRIKE_PLAYER_AT]
        kept.append(instance)
    end = crc.preimage(LEVEL_END_TYPE, "LEVELEND")
    kept += [
        {"name": "close_strike_timer", "class": level_logic.timer_class_name(),
         "values": {level_logic.TIMER_SECONDS: CLOSE_STRIKE_SECONDS, level_logic.TIMER_REPEATS: 1,
                    level_logic.STARTS_ACTIVE: 1, level_logic.TIMER_MESSAGES: [END_LEVEL_MESSAGE],
                    level_logic.TIMER_TARGETS: [CLOSE_STRIKE_END_GROUP]}},
        {"name": "close_strike_end", "class": end, "values": {"Group": [CLOSE_STRIKE_END_GROUP]}},
    ]
    variant["objects"]["classes"].append(level_logic.timer_class("WorldObject"))
    variant["objects"]["instances"] = kept
    fighters = variant["amend"]

    def amend(description, name):
        fighters(description, name)
        fighter = dict(LEVEL_ARCHETYPES["2_182"][0], name=CLOSE_STRIKE_ARCHETYPE,
                       tactics_list=FIGHTER_TACTICS)
        description["entries"] += archetypes.archetype_entries([fighter])
        entries = description["entries"]
        clips = [(pose, firing_range._pose_clip(duration, turn))
                 for pose, duration, turn in _close_strike_poses()]
        approach_state = crc.crc32(CLOSE_STRIKE_APPROACH)
        clips.append((approach_state, _close_strike_approach_clip()))
        for entry in entries:
            if entry["name"] == f"{name}_anim":
                table = anim.table(rigs.level_table_entries() + anim.avatar_body_entries() + clips)
                entry["fields"] = [_field("Data", 9, hex=table.hex())]
        bank = anim.bank([(crc.preimage(pose, "P_"), anim.play(pose))
                          for pose, _, _ in _close_strike_poses()]
                         + [(CLOSE_STRIKE_APPROACH, anim.play(approach_state))])
        place, _attack = firing_range.attack_rig_records()
        attack = firing_range._definition(firing_range.ATTACK_RIG, firing_range.ATTACK_TYPE, 0, 0,
                                          1, firing_range.POSE_SET)
        approach = rigs._point("exit", "CloseStrikeApproach", firing_range.ATTACK_RIG,
                               CLOSE_STRIKE_APPROACH, (0.0, 0.0, 0.0))
        _add_rig_records(description, firing_range.own_rig_records() + [place, attack],
                         [approach])
        rig_types = set(rigs.TYPES.values())
        first = next(i for i, e in enumerate(entries) if e["type"] in rig_types)
        entries.insert(first, {"name": firing_range.POSE_BANK, "type": "FileTypeAnimationGraph",
                               "fields": [{"key": "Filename", "type": 1,
                                           "text": firing_range.POSE_BANK_PATH},
                                          {"key": "Data", "type": 9, "hex": bank.hex()}]})
        weapons = copy.deepcopy(description["weapon_types"])
        for record in weapons["enemy"]:
            if record["id"] == CLOSE_STRIKE_WEAPON:
                record.update({"flag_b": 1, "value_y": CLOSE_STRIKE_MELEE})
        for record in weapons["bullets"]:
            record["damage"] = 0.0
        description["weapon_types"] = weapons

    variant["amend"] = amend
    return variant


# A grenade thrown by the off-line player near a soldier that reacts to it (the data set's
# variant "pad_grenade_101" on the campaign mission 1_101, 2_182's world, not multiplayer,
# where grenades warn soldiers): the player (team 1) starts facing +y with the rifle in hand
# and the grenade in its slot; a squad's one point and its soldier spawner (team 2, the list
# hit reaction and grenade reactions, nothing that fires first) stand ahead of him. The
# player's arms are the default type, and the hands banks hold the clips whose ends the
# weapon scripts wait for; the grenade's "Fire" lets it go part-way through (event 49).
from . import firstperson  # noqa: E402

GRENADE_PLAYER_AT = (30.0, -10.0, 0.0)
GRENADE_SOLDIER_AT = (30.0, 2.0, 0.0)
GRENADE_SQUAD, GRENADE_POINT = "Grenadiers", "GrenadePost"
GRENADE_ARCHETYPE, GRENADE_TACTICS = "grenadier_archetype", "grenadier_tactics"
GRENADE_ARMS_TYPE = 0xA994D8AD  # the arms an off-line player is given
GRENADE_CLASS = 0xED497BEA
GRENADE_RELEASE_EVENT = 0xC804  # the clip's event that posts 49: the grenade leaves the hand
GRENADE_RELEASE_SECONDS = 0.2
GRENADE_THROW_SPEED = 14.0  # metres a second at full strength
GRENADE_HANDS_BANKS = {
    "rifleHands": {"Idle": None, "Raise": 0.2, "Lower": 0.2, "Fire": 0.2, "Reload": 0.5},
    "grenadeHands": {"Idle": None, "Raise": 0.2, "Lower": 0.2, "Prep": 0.2, "Prime": 0.2,
                     "Fire": 0.5, "Fire Soft": 0.5, "Reload": 0.2, "Run": None},
    "Spine": {"Spine_Idle_Standing": None},
}


def _grenade_hands_clips():
    """(name hash, clip) of every hands clip, for the level's table: None is a looped second."""
    return [(crc.crc32(f"PG_{bank}_{entry}"), firstperson._clip(1.0 if seconds is None else seconds))
            for bank, entries in GRENADE_HANDS_BANKS.items() for entry, seconds in entries.items()]


def _grenade_hands_bank(name, entries):
    """A bank whose entries play the level table's clips of their names; "Fire" and "Fire
    Soft" of the grenade's hands carry the release event."""
    listed = []
    for entry, seconds in entries.items():
        events = ()
        if entry.startswith("Fire") and name == "grenadeHands":
            frame = int(round(GRENADE_RELEASE_SECONDS / anim.SECONDS_PER_FRAME))
            events = [anim.event(frame, GRENADE_RELEASE_EVENT, 0)]
        loops = 0 if seconds is None else 1
        listed.append((entry, anim.play(crc.crc32(f"PG_{name}_{entry}"), fewest=loops,
                                        most=loops, events=events)))
    return anim.bank(listed)


def _pad_grenade_variant():
    variant = _squad_variant()
    objects = variant["objects"]
    objects["instances"] = _one_post_squad(
        objects, squad=GRENADE_SQUAD, point=GRENADE_POINT, post="grenade_post",
        post_at=GRENADE_SOLDIER_AT, spawner="grenadier_spawner", spawner_at=GRENADE_SOLDIER_AT,
        player_at=GRENADE_PLAYER_AT, archetype=GRENADE_ARCHETYPE)

    def amend(description, _name):
        types = copy.deepcopy(description["player_weapon_types"])
        for weapon in types["weapons"]:
            weapon["skeleton"] = "pg_weapon_skeleton"
            if weapon["name"] == "grenade":
                weapon["weapon_class"] = GRENADE_CLASS
        types["arms"] = [{"id": GRENADE_ARMS_TYPE, "name": "pad_arms",
                          "animation_bank": "pg_arms_skeleton"}]
        description["player_weapon_types"] = types
        # Thrown in full, the grenade lands a few metres short of the soldier.
        thrown = copy.deepcopy(description["weapon_types"])
        for record in thrown["thrown"]:
            record["max_throw_speed"] = GRENADE_THROW_SPEED
        description["weapon_types"] = thrown
        description["entries"] += firstperson.entries(
            {"skeletons": {"pg_weapon_skeleton": "bare", "pg_arms_skeleton": "weapon"}})
        # The level's table holds the hands clips beside the rigs' and the bodies'.
        level_table = anim.table(rigs.level_table_entries() + anim.avatar_body_entries()
                                 + _grenade_hands_clips())
        for entry in description["entries"]:
            if entry["name"] == f"{_name}_anim":
                entry["fields"] = [_field("Data", 9, hex=level_table.hex())]
        description["entries"] += [
            {"name": bank, "type": "FileTypeAnimationGraph", "fields": [
                _field("Filename", 1, text=f"anim\\{bank}.bnk"),
                _field("Data", 9, hex=_grenade_hands_bank(bank, entries).hex())]}
            for bank, entries in GRENADE_HANDS_BANKS.items()]
        description["entries"] += tactics.entries(
            [{"name": GRENADE_TACTICS, "tactics": ["TacticHitReaction", "GrenadeReactionsTactic"]}])
        grenadier = dict(LEVEL_ARCHETYPES["2_182"][0], name=GRENADE_ARCHETYPE,
                         tactics_list=GRENADE_TACTICS)
        description["entries"] += archetypes.archetype_entries([grenadier])

    return dict(variant, colour=LOADABLE_LEVELS["2_182"], amend=amend)


# The data set's variants: a level's placed objects, trigger-volume tree and static types in
# place of the default ones; a variant may make a level loadable that is not by default.
# "campaign_182": the campaign mission 1_101 streams 2_182's placed objects as well.
# "lua_182": the avatar bodies' idle blend nests a broken, an endless, a hungry and a
# precompiled Lua expression.
LEVEL_VARIANTS = {"ctf_124": {"2_124": _ctf_variant()}, "bomb_131": {"2_131": _bomb_variant()},
                  "objective_timer_124": {"2_124": _objective_variant(1)},
                  "modes_124": {"2_124": _hold_zone_variant(), "2_115": _hills_variant(),
                                "2_153": _zone_mode_variant()},
                  "nodes_182": {"2_182": _nodes_variant()},
                  "resupply_182": {"2_182": _resupply_variant()},
                  "soldier_182": {"2_182": _soldier_variant()},
                  "soldier_shot_182": {"2_182": _soldier_shot_variant()},
                  "npc_182": {"2_182": _npc_variant()},
                  "squad_182": {"2_182": _squad_variant()},
                  "gun_101": {"1_101": _gun_variant()},
                  "gunner_101": {"1_101": _gunner_variant(), "2_182": _gunner_variant()},
                  "cover_trigger_101": {"1_101": _cover_trigger_variant()},
                  "cover_wall_101": {"1_101": _cover_wall_variant()},
                  "pad_kills_101": {"1_101": _pad_kills_variant()},
                  "walk_and_fire_101": {"1_101": _walk_fire_variant()},
                  "close_strike_101": {"1_101": _close_strike_variant()},
                  "soldiers_182": {"2_182": _soldiers_variant()},
                  "pursuit_182": {"2_182": _pursuit_variant()},
                  "spawners_182": {"2_182": _spawners_variant()},
                  "firing_range_182": {"2_182": _firing_range_variant()},
                  "tactical_182": {"2_182": _tactical_variant()},
                  "path_finder_182": {"2_182": _path_finder_variant()},
                  "soldier_gone_182": {"2_182": _soldier_gone_variant()},
                  "death_pose_182": {"2_182": _death_pose_variant()},
                  "voice_182": {"2_182": _voice_variant()},
                  "rig_triggers_182": {"2_182": _rig_triggers_variant()},
                  "tactic_spots_182": {"2_182": _tactic_spots_variant()},
                  "death_from_above_101": {"1_101": _death_from_above_variant()},
                  "pursuit_hidden_101": {"1_101": _pursuit_hidden_variant()},
                  "pad_grenade_101": {"1_101": _pad_grenade_variant()},
                  "campaign_182": {"1_101": {"objects": LEVEL_OBJECTS["2_182"],
                                             "colour": LOADABLE_LEVELS["2_182"]}},
                  "lua_182": {"2_182": {"body_faults": anim.AVATAR_BODY_FAULTS}}}


# The trigger-volume trees of the levels' script data: world indices of the level's objects.
# In 2_182 the capture zone (2) and the dormant zone (8) lie on either side of x = 0.
LEVEL_SCRIPT_DATA = {
    "2_182": {"tree": {"split": 0.0, "axis": 0,
                       "left": {"box": [-40, 0, -50, 0, -5, 5], "entries": [8]},
                       "right": {"box": [0, 60, 0, 100, -5, 5], "entries": [2]}}},
}


# The objective levels: held count on 2_115, counter on 2_153, each with its own tree.
for _name, _kind in (("2_115", 0), ("2_153", 2)):
    _objective = _objective_variant(_kind)
    LEVEL_OBJECTS[_name] = _objective["objects"]
    LEVEL_SCRIPT_DATA[_name] = _objective["script"]


# The collision definitions of the levels that have them: compounds of every primitive kind,
# and a shape resource in the kit's XML form whose key is a definition id that no compound has
# (a body of that id is built from the resource).
LEVEL_COLLISION = {
    "2_182": {
        "records": [
            {"type": "definition", "name": "crate", "boxes": 2, "capsules": 1},
            {"type": "box", "name": "crate_body", "definition": "crate", "tag": 1,
             "material": "WoodSolid", "width": 1.0, "height": 1.0, "length": 1.0},
            {"type": "box", "name": "crate_lid", "definition": "crate", "tag": 2,
             "material": "WoodHollow", "position": [0.0, 0.0, 0.55],
             "rotation": [0.0, 0.0, 0.0, 1.0], "width": 1.1, "height": 0.1, "length": 1.1},
            {"type": "capsule", "name": "crate_handle", "definition": "crate",
             "material": "MetalLight", "position": [0.6, 0.0, 0.0],
             "rotation": [0.0, 0.70710677, 0.0, 0.70710677], "radius": 0.05, "length": 0.5},
            {"type": "definition", "name": "bunker", "spheres": 1, "hulls": 1},
            {"type": "sphere", "name": "bunker_dome", "definition": "bunker", "value_b": 3,
             "material": "Concrete", "position": [0.0, 0.0, 2.0], "radius": 1.5},
            {"type": "hull", "name": "bunker_base", "definition": "bunker", "value_c": 4,
             "material": "Concrete", "vertex_count": 5, "plane_count": 5,
             "vertices": [[-2, -2, 0], [2, -2, 0], [2, 2, 0], [-2, 2, 0], [0, 0, 1.5]],
             "planes": [[0, 0, -1, 0], [0, -0.6, 0.8, 1.2], [0.6, 0, 0.8, 1.2],
                        [0, 0.6, 0.8, 1.2], [-0.6, 0, 0.8, 1.2]]},
        ],
        "resources": {
            "barrel_shape": [
                {"kind": "capsule", "radius": 0.4, "sizes": [0.0, 1.2, 0.0], "name": "barrel"},
            ],
        },
    },
}


def _drop_table(side, item_ids, weights, index_weights):
    id_keys = ["#26e24565", "#bfeb14df", "#c8ec2449", "#5688b1ea", "#218f817c"]
    weight_keys = ["#ac7c4b7a", "#35751ac0", "#42722a56", "#dc16bff5", "#ab118f63"]
    index_keys = ["#ef5ba3de", "#67a2e9dc", "#09f23cfd", "#d9b33af4"]
    fields = [_field(k, 4, i32=[v]) for k, v in zip(id_keys, item_ids)]
    fields += [_field(k, 8, f32=[v]) for k, v in zip(weight_keys, weights)]
    fields += [_field(k, 8, f32=[v]) for k, v in zip(index_keys, index_weights)]
    return {"name": side, "type": "DropItemTableType", "fields": fields}


def _animation_entries(name, body_faults=()):
    """The level's animation data: the shared table of its clips (the resource that the level
    data's field 0x6468A0A7 names); 2_182 also streams the Locomotion bank, the avatar bodies'
    sets (their clips join the table with the rigs'; the idle, moving and crouched moving
    entries blend on Lua expressions, and a variant nests `body_faults` in the idle blend) and
    the soldier's skeleton (a named resource that the character types will read)."""
    entries = [{"name": f"{name}_anim", "type": "DefaultType",
                "fields": [_field("Data", 9, hex=anim.locomotion_table().hex())]}]
    if _content(name) == "2_182":
        # The avatar bodies' sets, unarmed and the rifle's: each bank's name is its set's hash.
        entries += [
            {"name": bank, "type": "FileTypeAnimationGraph", "fields": [
                _field("Filename", 1, text=f"anim\\{bank}.bnk"),
                _field("Data", 9, hex=anim.avatar_body_bank(anim.AVATAR_BODY_BLENDS,
                                                            body_faults).hex())]}
            for bank in anim.AVATAR_BODY_BANKS]
        entries += [
            {"name": "Locomotion", "type": "FileTypeAnimationGraph", "fields": [
                _field("Filename", 1, text="anim\\Locomotion.bnk"),
                _field("Data", 9, hex=anim.locomotion_bank().hex())]},
            {"name": "SoldierSkeleton", "type": "DefaultType",
             "fields": [_field("Data", 9, hex=anim.soldier_skeleton().hex())]},
        ]
    return entries


def level_stream(name, variant=None):
    """The smallest level stream that loads: its resources first, then the common values, the
    level data (camera planes, clear colour and a field of each kind) and both drop tables;
    a variant of the data set (LEVEL_VARIANTS) may replace its objects, tree and types, and
    amend the description at the end ("amend": a function of the description and the name)."""
    swap = LEVEL_VARIANTS[variant].get(name, {}) if variant is not None else {}
    level_objects = swap.get("objects", LEVEL_OBJECTS.get(name))
    script_data = swap.get("script", LEVEL_SCRIPT_DATA.get(name))
    red, green, blue = swap.get("colour") or LOADABLE_LEVELS[name]
    anim, nav, common = f"{name}_anim", f"{name}_nav", f"{name}_common"
    objects = f"{name}_objects"
    level_fields = [
        _field("#6468a0a7", 5, u32=[stream.key(anim)]),            # animation data
        _field("#b21aca4f", 5, u32=[stream.key(nav)]),             # navigation, with its size
        _field("#49821e11", 5, u32=[3]), _field("#49821e11", 5, u32=[5]),  # list entries
        _field("#ec5767e1", 8, f32=[0.5]),                         # near plane
        _field("#d65b9428", 8, f32=[2000.0]),                      # far plane
        _field("#97192eed", 5, u32=[red]),
        _field("#fac4ca06", 5, u32=[green]),
        _field("#8aae3e89", 5, u32=[blue]),
        _field("#8eeef1f3", 2, hex="00112233445566"),              # raw data
        _field("#29bfda50", 4, i32=[-4]),                          # signed
        _field("#2bf2a520", 5, u32=[12]),                          # unsigned
        _field("#b6160fd7", 5, u32=[0x1FF]),                       # 8-bit
        _field("#590f2f46", 5, u32=[stream.key(anim)]),            # the second key of a field
        _field("#7fc3d294", 5, u32=[1]),                           # accepted and ignored
    ]
    database = []
    if script_data is not None:
        script = f"{name}_script"
        level_fields.append(_field("#376e9daa", 5, u32=[stream.key(script)]))  # with its size
        database.append({"name": script, "type": "DefaultType", "fields": [
            _field("Data", 9, hex=scriptdata.build(script_data).hex())]})
    if level_objects is not None:
        level_fields.append(_field("#c734ef5b", 5, u32=[stream.key(objects)]))  # with its size
        if name in NAV_BLOCKS:
            level_objects = dict(level_objects, format=13)
        database += [{"name": objects, "type": "DefaultType", "fields": [
            _field("Data", 9, hex=flexprop.build(level_objects).hex())]}]
    shared_fields, shared_resources = _shared_compartment_entries(name)
    level_fields += shared_fields
    database += shared_resources
    if name in LEVEL_COLLISION:
        shapes = LEVEL_COLLISION[name]["resources"]
        database += [collision.havok_resource(key, records) for key, records in shapes.items()]
    description = {"entries": database + _animation_entries(name, swap.get("body_faults", ())) + [
        ({"name": nav, "type": "DefaultType",
          "fields": [_field("Data", 9, hex=NAV_BLOCKS[name].hex())]}
         if name in NAV_BLOCKS and level_objects is not None else _resource(nav, 200, 2)),
        _resource(common, 64, 3),
        {"name": "Common", "type": "CommonDataType", "fields": [
            _field("#2bf5e4eb", 5, u32=[stream.key(common)]),
            _field("#26924dac", 5, u32=[7]),
            _field("#d395a060", 8, f32=[1.5])]},
        {"name": name, "type": "LevelSpecificDataType", "fields": level_fields},
        _drop_table("Allied", [101, 102, 103, 104, 105], [1.0, 2.0, 0.0, 0.0, 1.0],
                    [0.5, 0.25, 0.0, 0.0]),
        _drop_table("Axis", [201, 202, 203, 204, 205], [0.5, 0.5, 1.0, 0.0, 0.0],
                    [1.0, 0.0, 0.0, 0.0]),
    ]}
    if name in LEVEL_COLLISION:
        description["collision"] = {"records": LEVEL_COLLISION[name]["records"]}
    _add_static_types(description, name, variant)
    _add_runtime_rigs(description, name)
    _add_weapon_types(description, name)
    _add_player_weapon_types(description, name)
    _add_mesh_actors_and_sky(description, name)
    _add_shapes(description, name)
    _add_relocation_tables(description, name)
    _add_anim_object_types(description, name)
    _add_tactics_lists(description, name)
    if name in LEVEL_CONTROLLER_TUNING:
        description["controller_tuning"] = LEVEL_CONTROLLER_TUNING[name]
    _add_smart_objects(description, name)
    if "amend" in swap:
        swap["amend"](description, name)
    return description


# 2_182's smart-object types (smartobjtypes.py): a barrel that breaks from its first hit (a
# 100 % threshold) and falls apart at 0 %, a dynamic wreck (its text, by the actions' ids,
# explodes it, restores its hit points and starts a timer nothing answers), a hatch that plays a clip, a team
# state (Allied) and a state that lets projectiles through; its clip is a float track block.
# The barrel's collision category alone gives layer 18, which bullets and explosions reach.
BARREL_CATEGORY = "#3a5d68a8"
LEVEL_SMART_OBJECTS = {
    "2_182": {
        "thresholds": [{"name": "barrel_dent", "percentage": 0, "event": "Destroyed"},
                       {"name": "barrel_hit", "percentage": 100, "event": "Damaged"}],
        "states": [
            {"name": "barrel_whole", "flags": ["physics", "initial", "ai"], "density": "Wood",
             "friction": "Rough", "shape": "Capsule", "categories": [BARREL_CATEGORY],
             "transitions": ["barrel_dents"]},
            {"name": "barrel_dented", "flags": ["physics", "pass_through"], "team": "ALLIES",
             "categories": [BARREL_CATEGORY], "transitions": ["barrel_breaks"]},
            {"name": "barrel_wreck", "flags": ["physics", "dynamic"], "density": "Steel",
             "restitution": "Bouncy", "categories": [BARREL_CATEGORY]},
            {"name": "hatch_closed", "flags": ["initial"], "transitions": ["hatch_opens"]},
            {"name": "hatch_opening", "clip": "hatch_clip", "playback": "Once",
             "clip_end": "HatchOpen"},
        ],
        "transitions": [
            {"name": "barrel_dents", "target": "barrel_dented", "event": "Damaged"},
            {"name": "barrel_breaks", "target": "barrel_wreck", "event": "Destroyed",
             "actions": ["#cb253575 3", "#ad46921b", "#7392b093 2.5 Burnt"]},
            {"name": "hatch_opens", "target": "hatch_opening", "event": "Open"},
        ],
        "types": [
            {"name": "barrel", "hit_points": 100, "states": ["barrel_whole", "barrel_dented",
                                                             "barrel_wreck"],
             "thresholds": ["barrel_dent", "barrel_hit"]},
            {"name": "hatch", "hit_points": 10, "states": ["hatch_closed", "hatch_opening"]},
        ],
    },
}
LEVEL_SMART_OBJECT_CLIPS = {
    "2_182": {"hatch_clip": {"format": "float", "keys": [
        {"position": [0.0, 0.0, float(z)], "rotation": [1.0, 0.0, 0.0, 0.0]}
        for z in range(6)]}},
}


def _add_smart_objects(description, name):
    content = _content(name)
    if content not in LEVEL_SMART_OBJECTS:
        return
    for clip, track in LEVEL_SMART_OBJECT_CLIPS.get(content, {}).items():
        description["entries"].append({"name": clip, "type": "DefaultType", "fields": [
            _field("Data", 9, hex=tracks.render(track).hex())]})
    description["smart_objects"] = LEVEL_SMART_OBJECTS[content]


def smart_objects_summary(name):
    """(types, states, transitions, dropped) of a level's stream."""
    return smartobjtypes.summary(LEVEL_SMART_OBJECTS.get(_content(name), {}))


# 2_182's controller tuning (controllertuning.py): the stick curves' inner values and the four
# values of the player tuning that go with them; the level's "PlayerTuning" node then leaves
# them alone.
LEVEL_CONTROLLER_TUNING = {
    "2_182": [{"name": "controller_tuning", "pitch": [0.35, 0.55, 0.9], "yaw": [0.3, 0.6, 0.93],
               "words": {"31": 0.05, "32": 0.045, "60": 1.25, "61": 0.5}}],
}


# 2_182's tactics lists (tactics.py): the entry's name is the list's id; the guard's list names
# the close-combat tactic by its constant, a tactic made at its first look-up, and an unknown
# hash, which the reader drops.
LEVEL_TACTICS_LISTS = {
    "2_182": [{"name": "rifleman_tactics",
               "tactics": ["TacticHitReaction", "CoverPointTactic", "FixedFireTactic"]},
              {"name": "guard_tactics",
               "tactics": ["TacticHitReaction", tactics.CLOSE_COMBAT_HASH, "AmbientICSTactic",
                           "AgonyTactic", 0x0BADF00D]},
              # Every tactic of the second set, the pursuit by its constant.
              {"name": "second_set_tactics",
               "tactics": ["TacticHitReaction", *tactics.SECOND_SET_NAMES,
                           tactics.PURSUE_PLAYER_HASH]},
              {"name": "pursuit_tactics",
               "tactics": ["TacticHitReaction", tactics.PURSUE_PLAYER_HASH]},
              {"name": "spot_tactics", "tactics": ["TacticHitReaction", "LocomotionICSTactic"]}],
}


def _add_tactics_lists(description, name):
    description["entries"] += tactics.entries(LEVEL_TACTICS_LISTS.get(_content(name), []))
    description["entries"] += archetypes.archetype_entries(LEVEL_ARCHETYPES.get(_content(name), []))
    description["entries"] += archetypes.mmg_entries(LEVEL_MOUNTED_GUNS.get(_content(name), []))


# 2_182's archetypes (archetypes.py), named by its spawners' "Archetype_Resource", and one
# mounted-gun definition. Health per difficulty (below the default 100 on the session's
# difficulty 1, so that the blasts that kill a default soldier kill these); soldiers see their
# enemies from afar.
LEVEL_ARCHETYPES = {
    "2_182": [{"name": "rifleman_archetype", "health_0": 70, "health_1": 90, "health_2": 110,
               "target_range": 60.0, "aim_time": 0.5, "forget_time": 4.0, "burst_min": 2,
               "burst_max": 5, "timing_min": 1.0, "timing_max": 3.0, "grenade_range": 20.0,
               "tactics_list": "rifleman_tactics"},
              {"name": "allied_archetype", "health_0": 60, "health_1": 80, "health_2": 100,
               "target_range": 60.0, "aim_time": 0.5, "forget_time": 4.0,
               "tactics_list": "rifleman_tactics"}],
}
LEVEL_MOUNTED_GUNS = {
    "2_182": [{"name": "mg42_definition", "rig_definition": 0x4D474E52,
               "player_weapon": 0x8EE65D66, "soldier_weapon": 0x8EE65D66, "model_a": 601,
               "model_b": 602}],
}


def _add_runtime_rigs(description, name):
    """2_182's runtime rigs (rigs.py): static rigs with neighbours, an instance collection and
    two definitions whose states the streamed rig bank has; the level's table gains the rig
    clips and the avatar bodies' clips."""
    if _content(name) != "2_182":
        return
    for entry in description["entries"]:
        if entry["name"] == f"{name}_anim":
            table = anim.table(rigs.level_table_entries() + anim.avatar_body_entries())
            entry["fields"] = [_field("Data", 9, hex=table.hex())]
    description["entries"] += rigs.level_entries()


# 2_182's mesh-actor types (meshactors.py): models with attach points and a record without a
# model, read in the order 7, 3, 5. (Counts past a model's data are the unit tests' and the
# fuzz seeds': the server would say so on "general".)
LEVEL_MESH_ACTORS = {
    "2_182": {
        "models": [
            {"name": "crate_prop", "points": [
                {"name": "Handle", "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 1, 1]},
                {"name": "Lid"}]},
            {"name": "hatch_prop", "points": [{"name": "Handle"}]},
        ],
        "records": [{"id": 7, "mesh": "crate_prop"}, {"id": 3, "mesh": "hatch_prop"},
                    {"id": 5}],
    },
}
# 2_182's sky words: two sky models (shape records of LEVEL_SHAPES), their place and the two
# rates.
LEVEL_SKY = {
    "2_182": {"models": ["sky_dome", "sky_clouds"], "position": [0.0, 0.0, 50.0],
              "rates": [0.5, 0.25]},
}


def _add_mesh_actors_and_sky(description, name):
    """The level's mesh-actor types, and the sky words of its level data with their models
    streamed before it."""
    if name in LEVEL_MESH_ACTORS:
        description["mesh_actors"] = LEVEL_MESH_ACTORS[name]
    if name not in LEVEL_SKY:
        return
    sky = LEVEL_SKY[name]
    entries = description["entries"]
    at = next(i for i, e in enumerate(entries) if e["type"] == "LevelSpecificDataType")
    records = {shape["name"]: shape for shape in LEVEL_SHAPES.get(name, [])}
    models = [shapes.resource(records.get(model, {"name": model})) for model in sky["models"]]
    entries[at:at] = models
    fields = entries[at + len(models)]["fields"]
    fields += [_field(k, 5, u32=[stream.key(model)])
               for k, model in zip(["#2dc786c8", "#4484b2e7"], sky["models"])]
    fields += [_field(k, 8, f32=[v]) for k, v in
               zip(["#a4fabcf0", "#d3fd8c66", "#4af4dddc", "#4a806b7d", "#b0bb5f29"],
                   sky["position"] + sky["rates"])]


def _track(*keys, **head):
    """A texture track of shapes.py: keys of (u, v, u scale, v scale, angle x, y, z)."""
    return dict(head, keys=[list(k) for k in keys])


# 2_182's shape records (shapes.py): the sky's two models, and the models its static types
# name, with parts and texture tracks (a scrolling loop, a stepped flicker, a turning
# decal); the effects model has a first block, so it joins the shape map. The records are
# sound: the server binds them without a warning.
LEVEL_SHAPES = {
    "2_182": [
        {"name": "sky_dome", "pivot": [0.0, 0.0, 50.0],
         "bounds": [[500.0, 0.0, 0.0], [0.0, 500.0, 0.0], [0.0, 0.0, 250.0]]},
        {"name": "sky_clouds", "pivot": [0.0, 0.0, 80.0],
         "bounds": [[450.0, 0.0, 0.0], [0.0, 450.0, 0.0], [0.0, 0.0, 10.0]],
         "tracks": [_track((0, 0, 1, 1, 0, 0, 0), (1, 0.5, 1, 1, 0, 0, 0), speed=0.25)]},
        {"name": "rifle_mesh", "pivot": [0.0, 0.4, 0.0],
         "bounds": [[0.05, 0.0, 0.0], [0.0, 0.5, 0.0], [0.0, 0.0, 0.1]],
         "parts": [{"name": "Muzzle", "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                                 0, 0.9, 0.05, 1]},
                   {"name": "Grip"}],
         "tracks": [_track((0, 0, 1, 1, 0, 0, 0), (0, 1, 1, 1, 0, 0, 0))]},
        {"name": "effects_mesh", "first_block": 32,
         "bounds": [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]],
         "tracks": [_track((0, 0, 1, 1, 0, 0, 0), (0.5, 0.5, 2, 2, 0, 0, 3.14159)),
                    _track((0, 0, 1, 1, 0, 0, 0), (0.25, 0, 1, 1, 0, 0, 0),
                           (0.5, 0, 1, 1, 0, 0, 0), stepped=1, play_mode=2)]},
        {"name": "helmet_mesh", "pivot": [0.0, 0.0, 0.12],
         "bounds": [[0.15, 0.0, 0.0], [0.0, 0.15, 0.0], [0.0, 0.0, 0.12]],
         "parts": [{"name": "Strap", "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                                0, 0, -0.1, 1]}],
         "tracks": [_track((0, 0, 1, 1, 0, 0, 0), (0, 0, 1, 1, 0, 0, 0), stepped=1)]},
    ],
}


def _add_shapes(description, name):
    """The level's shape records that its static types name (the sky's go with the level
    data), streamed before the types."""
    sky = set(LEVEL_SKY.get(name, {}).get("models", []))
    records = [shape for shape in LEVEL_SHAPES.get(name, []) if shape["name"] not in sky]
    if records:
        description["shapes"] = records


# 2_182's relocation tables (rtc.py), after its level data: the server holds the first until
# the level's "Unload Relocation" step and does not adopt the second.
LEVEL_RELOCATION_TABLES = {
    "2_182": [
        {"name": "relocation_main", "rtc": {"entries": [
            {"key": 1, "data": {"text": "rifle_mesh"}}, {"key": 2, "data": {"hex": "00010203"}},
            {"key": -7, "data": {"pattern": 64}}]}},
        {"name": "relocation_spare", "rtc": {"entries": [{"key": 3, "data": {"text": "spare"}}]}},
    ],
}


def _add_relocation_tables(description, name):
    description["entries"] += [
        {"name": table["name"], "type": "FileTypeRelocationTable",
         "fields": [_field("Data", 9, rtc=table["rtc"])]}
        for table in LEVEL_RELOCATION_TABLES.get(name, [])]


# The static object types of the levels that have them: a dropped weapon of the drop tables,
# the effects object's source model, and two thrown kinds (a helmet that fades, a recycled
# grenade).
LEVEL_STATIC_TYPES = {
    "2_182": [
        {"model": 101, "category": "Weapon", "query": 101, "meshes": ["rifle_mesh"]},
        {"model": 0x7038BB3E, "meshes": ["effects_mesh"]},
        {"model": 501, "thrown": True, "kind": "Helmet", "lifetime": 600, "a": 0.5, "b": 0.2,
         "c": 2.0, "response": 0.3, "meshes": ["helmet_mesh"]},
        {"model": 502, "thrown": True, "recycled": 1, "category": "Grenade", "lifetime": 300},
    ],
}


# The flags of capture the flag: a pick-up model each, that the mode spawns by its id.
CTF_FLAG_TYPES = [{"model": CTF_FLAG_MODELS[1], "meshes": ["allied_flag_mesh"]},
                  {"model": CTF_FLAG_MODELS[2], "meshes": ["axis_flag_mesh"]}]


def _add_static_types(description, name, variant=None):
    records = list(LEVEL_STATIC_TYPES.get(name, []))
    if variant == "ctf_124" and name == "2_124":
        records += CTF_FLAG_TYPES
    if variant == "bomb_131" and name == "2_131":
        records += BOMB_TYPES
    if variant == "modes_124" and name == "2_153":
        records += ZONE_ITEM_TYPES
    if variant == "spawners_182" and name == "2_182":
        records += SPAWNER_TYPES
    if records:
        description["static_types"] = {"records": records}


# The uniforms of theatre 1 (maps 101 to 199): both columns of the first side's appearance
# table, which a joining player's uniform must be one of and whose record builds his body.
THEATRE_1_UNIFORMS = [0x4AE41C43, 0x50B61AB4, 0x56F4B1E8, 0xE8E01E3B, 0xF06CBFD9, 0x370E6789,
                      0x609A75AF, 0xC5663CB6, 0x7F9E8386, 0x39CBD1BF, 0xB58A0BFA, 0x7F73FD6B]

# The levels' animated-object types: a record per uniform of the level's theatre, of either
# type in turn, each with the sample soldier's skeleton (the level's "SoldierSkeleton"), its
# hit boxes and the helmet as the drop model, so that every player's body has hit zones.
LEVEL_ANIM_OBJECT_TYPES = {
    "2_182": {
        "resources": [{"name": "SoldierHitBoxes", "boxes": "soldier"},
                      {"name": "ArmedSoldierSkeleton", "skeleton": "armed_soldier"}],
        "records": [{"id": uniform, "type": ("AnimObjectType", "LightAnimObjectType")[i % 2],
                     "collision": "SoldierHitBoxes", "skeleton": "SoldierSkeleton",
                     "drop_model": 501, "voice": 1 + i % 2}
                    for i, uniform in enumerate(THEATRE_1_UNIFORMS)]
        # The spawner soldier of the variant "soldier_182", with hands to hold its rifle and
        # the axis officers' voice set (its name's CRC-32, in the signed field), whose voice
        # group speaks for it.
        + [{"id": 0x3B80BA75, "collision": "SoldierHitBoxes",
            "skeleton": "ArmedSoldierSkeleton", "voice": SOLDIER_VOICE_SET - (1 << 32)}],
    },
}


def _add_anim_object_types(description, name):
    if name in LEVEL_ANIM_OBJECT_TYPES:
        description["anim_object_types"] = LEVEL_ANIM_OBJECT_TYPES[name]


# The weapon and projectile types of the levels that have them: a rifle bullet and a grenade,
# a computer soldier's rifle firing the bullet in either game kind, and one modifier.
LEVEL_WEAPON_TYPES = {
    "2_182": {
        "bullets": [{"id": 0x1001, "damage": RIFLE_BULLET_DAMAGE, "lifetime": 3.0}],
        "thrown": [{"id": 0x1002, "model": 502, "radius": 6.0, "fuse": 4.0}],
        "enemy": [{"id": 0x2001, "clip_size": 30, "refire_delay": 6, "muzzle_speed": 2.0,
                   "max_rounds": 120, "pellets": 1, "min_spread": 0.01, "automatic": 1,
                   "particles": ["rifle_spark"],
                   "projectile": {"key": "bullet_sp", "id": 0x1001}},
                  {"id": 0x2002, "clip_size": 1, "max_rounds": 4, "pellets": 1,
                   "projectile": {"key": "thrown_mp", "id": 0x1002}}],
        "modifiers": [{"id": 0x3001, "priority": 1,
                       "operations": [{"field": "clip_size", "tunable": 1}]}],
    },
}


def _add_weapon_types(description, name):
    if name in LEVEL_WEAPON_TYPES:
        description["weapon_types"] = LEVEL_WEAPON_TYPES[name]


def weapon_types_summary(name):
    """(bullet types, thrown types, enemy weapons, modifiers) of a level's stream."""
    types = LEVEL_WEAPON_TYPES.get(name, {})
    return tuple(len(types.get(kind, [])) for kind in ("bullets", "thrown", "enemy", "modifiers"))


# The player weapon and arms types of the levels that have them: three weapons (their network
# indices follow the sorted ids 10, 20, 30) and one set of arms.
LEVEL_PLAYER_WEAPON_TYPES = {
    "2_182": {
        "weapons": [
            {"id": 30, "name": "grenade", "display_name_id": 3003, "aim_type": 0,
             "move_speed_modifier": 0.9, "clip_size": 1, "max_rounds": 4, "pellets": 1,
             "projectile": {"key": "thrown", "id": 0x1002}},
            # The rifle is a gun of the "WeaponScript" class (its class id 0x03EAA50A).
            {"id": 10, "name": "rifle", "display_name_id": 3001, "aim_type": 3, "zoom": 2.0,
             "weapon_class": 0x03EAA50A,
             "scope_fov_min": 20.0, "scope_fov_max": 40.0, "clip_size": 5, "fire_rate": 60,
             "max_rounds": 60, "pellets": 1, "muzzle_speed": 2.0, "particles": [7],
             "melee_damage": 40.0,
             "projectile": {"key": "bullet", "id": 0x1001}},
            {"id": 20, "name": "smg", "display_name_id": 3002, "aim_type": 2,
             "move_speed_modifier": 0.05, "clip_size": 32, "fire_rate": 6, "max_rounds": 192,
             "pellets": 1, "automatic": 1, "muzzle_speed": 1.5,
             "projectile": {"key": "bullet", "id": 0x1001}},
        ],
        "arms": [{"id": 40, "name": "allied_arms", "animation_set": 1}],
    },
}


def _add_player_weapon_types(description, name):
    if name in LEVEL_PLAYER_WEAPON_TYPES:
        description["player_weapon_types"] = LEVEL_PLAYER_WEAPON_TYPES[name]


def player_weapon_types_summary(name):
    """(player weapon types, player arms types) of a level's stream."""
    types = LEVEL_PLAYER_WEAPON_TYPES.get(name, {})
    return len(types.get("weapons", [])), len(types.get("arms", []))


def component_entry(name):
    """The archive entry of the level's base component."""
    return f"{name}_base.cpt"


def rtc_entry(name):
    """The archive entry of the base component's RTC block."""
    return f"{name}_base.rtc"


def collision_entry(name):
    """The level's collision database: its name holds "<kind>_<number>_C_C0.cdb"."""
    return f"{name}_C_C0.cdb"


# The surface name that a projectile without a bullet goes through.
PASS_THROUGH_SURFACE = 0x61F11F71


def level_compartments(name):
    """The compartments of a level: 2_182 has a base compartment of every table kind, an RTC
    file that its keyed blob and instance model name, a ground and a wall to collide with, the
    full stream document (grid, bounding box, LOD distances, cells) and, in its level data
    ("SharedCPT", "SharedCDB"), a shared compartment whose database holds three surfaces; 2_245
    the smallest set that loads: an empty component file, an empty RTC file, a database without
    a mesh and a document that names only the base files.

    Returns {"component": bytes, "rtc": bytes, "database": bytes, "document": xmlgen
    description, "shared": None or {"component": bytes, "database": bytes}, "triangles": the
    base database's triangle count, "bounds": [min x, max x, min y, max y, min z, max z] of its
    vertices}."""
    if _content(name) != "2_182":
        component, database = compartment.render({}), cdb.render({})
        rtc_file = rtc.build({})
        document = {"root": {"name": "@detail", "children": [
            {"name": "@detail.names", "attributes": {"CPT": component_entry(name),
                                                     "RTC": rtc_entry(name)}}]}}
        return {"component": component, "rtc": rtc_file, "database": database,
                "document": document, "shared": None, "triangles": 0, "bounds": [0.0] * 6}
    base = {
        "blobs": {"flag": {"shape": {"name": "flg1", "mode": "L", "frames": 8, "speed": 0.5}},
                  "lamp": {"shape": {"name": "lmp2", "mode": "L", "frames": 4, "frame": 1.0}},
                  "swap": {"size": 40, "seed": 3}, "keyed": {"size": 24, "seed": 5}},
        "data": 64,
        "animated_shapes": ["flag", "lamp"],
        "swap_shapes": ["swap"], "swap_shapes2": ["swap", "swap"],
        "keyed_blobs": ["keyed"],
        "tracks": [{"count": 2}, {"count": 1, "play_mode": 2}],
        "instance_models": [{"entries": 1, "blobs": ["keyed"]}],
        "record_a": 1, "record_b": 2,
        "tree": {"branch": [{"leaf": [1, 2]}, {"branch": [{"node": 1}, None]}]},
    }
    ground = {"origin": [-100.0, -100.0, 0.0], "cells": [8, 8], "cell": 25.0, "surface": 0}
    wall = {"origin": [-100.0, 60.0, 0.0], "cells": [8, 1], "cell": 5.0, "surface": 1,
            "wall": True}
    database_description = {"grids": [ground, wall],
                            "surfaces": [{"material": 1, "name": "dirt"},
                                         {"material": 2, "name": "brick"}],
                            "code": {"size": 32, "seed": 9}, "code_info": [-100.0, -100.0, 0.0, 0.5]}
    vertices, triangles = cdb.mesh(database_description)
    bounds = []
    for axis in range(3):
        values = [v[axis] for v in vertices]
        bounds += [min(values), max(values)]
    shared_component = compartment.render({
        "blobs": {"smoke": {"shape": {"name": "smk1", "mode": "L", "frames": 6}}},
        "animated_shapes": ["smoke"], "tracks": [{"count": 1}]})
    shared_database = cdb.render({
        "grids": [{"origin": [500.0, 500.0, -5.0], "cells": [1, 1], "cell": 4.0, "surface": 2}],
        "surfaces": [{"material": 1, "name": "dirt"}, {"flags": 0x01, "name": "glass"},
                     {"flags": 0x80, "name": PASS_THROUGH_SURFACE}]})
    cells = [("cell0.cpt", "cell0.rtc"), ("", ""), ("cell2.cpt", "cell2.rtc"), ("cell3.cpt", "")]
    document = {"root": {"name": "COMPSTREAMDATA", "children": [
        {"name": "general"},
        {"name": "CELLINFO", "attributes": {"CELLSIZE": "100.0", "NUMX": "2", "NUMY": "2"}},
        {"name": "BOUNDINGBOX", "attributes": {"MINX": "-100.0", "MINY": "-100.0",
                                               "MAXX": "100.0", "MAXY": "100.0"}},
        {"name": "LODINFO", "attributes": [["@detail.two_floats.first", "150.0"],
                                           ["@detail.two_floats.second", "300.0"]]},
        {"name": "@detail.names", "attributes": {"CPT": component_entry(name),
                                                 "RTC": rtc_entry(name)}},
        {"name": "CELLS", "attributes": {"COUNT": str(len(cells))}},
        *[{"name": "CELL", "attributes": {"I": str(i), "CPT": cpt, "RTC": rtc_name}}
          for i, (cpt, rtc_name) in enumerate(cells)],
        # One cell past the count, which the reader ignores.
        {"name": "CELL", "attributes": {"I": "4", "CPT": "cell4.cpt", "RTC": "cell4.rtc"}},
    ]}}
    rtc_file = rtc.build({"entries": [{"key": 0, "data": {"hex": "00112233"}},
                                      {"key": 1, "data": {"text": "instance"}}]})
    return {"component": compartment.render(base), "rtc": rtc_file,
            "database": cdb.render(database_description), "document": document,
            "shared": {"component": shared_component, "database": shared_database},
            "triangles": len(triangles), "bounds": bounds}


def comp_stream_data(name):
    """The level's stream document (level_compartments' "document")."""
    return level_compartments(name)["document"]


def _shared_compartment_entries(name):
    """The level data fields and resources of the level's shared compartment, if it has one."""
    shared = level_compartments(name)["shared"]
    if shared is None:
        return [], []
    cpt, database = f"{name}_shared_cpt", f"{name}_shared_cdb"
    fields = [_field("#84045ac1", 5, u32=[stream.key(cpt)]),        # "SharedCPT", with its size
              _field("#5e7e38c5", 5, u32=[stream.key(database)])]   # "SharedCDB", with its size
    resources = [{"name": key, "type": "DefaultType", "fields": [_field("Data", 9, hex=data.hex())]}
                 for key, data in ((cpt, shared["component"]), (database, shared["database"]))]
    return fields, resources


def level_archive(name):
    """The level's "asyncstr.rez": the stream document, the base component file, its RTC
    file and the collision database (level_compartments)."""
    parts = level_compartments(name)
    return {"groups": [{"first": 0, "entries": [
        {"name": COMP_STREAM_DATA, "codec": 0, "data": {"text": xmlgen.render(parts["document"])}},
        {"name": component_entry(name), "codec": 0, "data": {"hex": parts["component"].hex()}},
        {"name": rtc_entry(name), "codec": 0, "data": {"hex": parts["rtc"].hex()}},
        {"name": collision_entry(name), "codec": 0, "data": {"hex": parts["database"].hex()}},
    ]}]}


# A twin level has its source's content of every kind but its placed objects.
for _twin, _source in TWIN_LEVELS.items():
    for _table in (LEVEL_SCRIPT_DATA, LEVEL_COLLISION, LEVEL_MESH_ACTORS, LEVEL_SKY,
                   LEVEL_SHAPES, LEVEL_RELOCATION_TABLES, LEVEL_STATIC_TYPES,
                   LEVEL_ANIM_OBJECT_TYPES, LEVEL_WEAPON_TYPES, LEVEL_PLAYER_WEAPON_TYPES):
        if _source in _table:
            _table.setdefault(_twin, _table[_source])


def description(variant=None):
    """The files of the data set, as datagen's "files" command takes them; `variant` names an
    entry of LEVEL_VARIANTS."""
    levels = list(LOADABLE_LEVELS) + [name for name in LEVEL_VARIANTS.get(variant, {})
                                      if name not in LOADABLE_LEVELS]
    return {
        "data/game.xml": {"xml": game_xml()},
        "data/locks.xml": {"xml": locks_xml()},
        "debug_REMOVE_FROM_FINAL.ini": {"text": DEBUG_INI},
        "level.ini": {"text": LEVEL_INI},
        **{f"{level_folder(name)}/{LEVEL_STREAM}": {"stream": level_stream(name, variant)}
           for name in levels},
        **{f"{level_folder(name)}/{LEVEL_ARCHIVE}": {"rez": level_archive(name)}
           for name in levels},
    }


def write(folder, variant=None):
    write_files(description(variant), folder)


def main(argv):
    if len(argv) != 1:
        print("usage: python3 -m datagen.sample_data_set FOLDER", file=sys.stderr)
        return 2
    write(argv[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
