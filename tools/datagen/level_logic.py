"""Property classes of the level-logic node types: the basic trigger's switches and message
lists, the score-limit game modes, the message timer, the counter and the dispatcher. The
modes, the timer and the counter are known by their type hash alone (the class name is a
printable name with that CRC-32); the dispatcher's name is its own.

    trigger_class(name, parent)   the basic trigger's properties on a class of that name
    mode_class(kind, parent)      a class whose name hashes to the mode's type ("deathmatch",
                                  "team_deathmatch", "passive"), with the outcome values
    timer_class(parent)           the message timer: seconds, repeats, its switches, its
                                  message and target lists
    counter_class(parent)         the counter: target, keep counting, starts enabled, its
                                  message and target lists
    dispatcher_class(parent)      the dispatcher: starts enabled, its input, message and
                                  target lists
    objective_mode_class(parent)  the objective mode (type 0x054b2517): the outcome values,
                                  victory kind, objective total, time and count limits
    capture_point_class(name, parent)
                                  the capture points' shared properties (the single-player
                                  point's switches and lists, the multiplayer point's scoring)
    resupply_area_class(parent)   the resupply area (type 0x4a72a63f): its team, health a
                                  second, refill interval and the model shown at it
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

# The message timer (type 0xed7fcebe), the counter (0x16fe7a5e) and the dispatcher.
TIMER_TYPE, COUNTER_TYPE = 0xED7FCEBE, 0x16FE7A5E
DISPATCHER_CLASS = "Dispatcher"
TIMER_SECONDS, TIMER_REPEATS = "#77d103f9", "#affbb6f6"
TIMER_SHOW_IN_SCENE, TIMER_SHOW_ON_HUD = "#82196e4e", "#a2456844"
TIMER_MESSAGES, TIMER_TARGETS = "#34a6ba8a", "#42d59805"
COUNTER_TARGET, COUNTER_KEEP_COUNTING = "#52b9821b", "#affbb6f6"
COUNTER_MESSAGES, COUNTER_TARGETS = "#8c0360fb", "#e3eb9ccd"
DISPATCHER_INPUTS, DISPATCHER_MESSAGES, DISPATCHER_TARGETS = "#ca878b73", "#697377ce", "#01ea1752"
GROUP = "Group"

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


def _named(type_hash, prefix):
    name = crc.preimage(type_hash, prefix)
    assert crc.crc32(name) == type_hash
    return name


def timer_class_name():
    return _named(TIMER_TYPE, "TIMER")


def counter_class_name():
    return _named(COUNTER_TYPE, "COUNTER")


def _node_class(name, parent, ints, lists):
    properties = [{"name": GROUP, "type": LIST}]
    properties += [{"name": p, "type": INT} for p in ints]
    properties += [{"name": p, "type": LIST} for p in lists]
    return {"name": name, "parent": parent, "properties": properties}


def timer_class(parent=None):
    return _node_class(timer_class_name(), parent,
                       (TIMER_SECONDS, TIMER_REPEATS, STARTS_ACTIVE, ONE_SHOT,
                        TIMER_SHOW_IN_SCENE, TIMER_SHOW_ON_HUD),
                       (TIMER_MESSAGES, TIMER_TARGETS))


def counter_class(parent=None):
    return _node_class(counter_class_name(), parent,
                       (COUNTER_TARGET, COUNTER_KEEP_COUNTING, STARTS_ACTIVE),
                       (COUNTER_MESSAGES, COUNTER_TARGETS))


def dispatcher_class(parent=None):
    return _node_class(DISPATCHER_CLASS, parent, (STARTS_ACTIVE,),
                       (DISPATCHER_INPUTS, DISPATCHER_MESSAGES, DISPATCHER_TARGETS))


# The objective mode and the capture points ("FlagCaptureTrigger", "MPFlagCaptureTrigger",
# named by their trigger class).
OBJECTIVE_MODE_TYPE = 0x054B2517
VICTORY_KIND, OBJECTIVE_TOTAL = "#9ce0e389", "#222d007d"
TIME_LIMIT, COUNT_LIMIT = "#bbac6534", "#4af517ce"
FLOAT = 4
CAPTURE_SECONDS, DECAYS, DECAY_SECONDS = "#d6205513", "#028c1090", "#e62f2a70"
COUNTS, COUNT_INTERVAL, COUNT_AMOUNT = "#df17de01", "#50c77f1a", "#030ba9e5"
DRIVES_TIMER, TIME_BONUS, TIME_INTERVAL, TIME_AMOUNT = (
    "#906e7097", "#999e9927", "#1e571a7b", "#f2c6e65f")
SCORING_KIND = "#9ce0e389"
CAPTURE_COUNTER, CAPTURE_TIMER = "#2495aa1f", "#1d1c9f85"
TAKEN_MESSAGES, LOST_MESSAGES, CAPTURE_TARGETS = "#909c82fd", "#d90ede98", "#326cbc45"


def objective_mode_class_name():
    return _named(OBJECTIVE_MODE_TYPE, "OBJMODE")


def objective_mode_class(parent=None):
    properties = [{"name": p, "type": INT} for p in OUTCOME_VALUES]
    properties += [{"name": VICTORY_KIND, "type": INT}, {"name": OBJECTIVE_TOTAL, "type": INT},
                   {"name": TIME_LIMIT, "type": FLOAT}, {"name": COUNT_LIMIT, "type": INT}]
    return {"name": objective_mode_class_name(), "parent": parent, "properties": properties}


def capture_point_class(name, parent=None):
    ints = (CAPTURE_SECONDS, DECAYS, DECAY_SECONDS, COUNTS, COUNT_INTERVAL, COUNT_AMOUNT,
            DRIVES_TIMER, TIME_BONUS, TIME_INTERVAL, TIME_AMOUNT, SCORING_KIND)
    lists = (CAPTURE_COUNTER, CAPTURE_TIMER, TAKEN_MESSAGES, LOST_MESSAGES, CAPTURE_TARGETS)
    properties = [{"name": p, "type": INT} for p in ints]
    properties += [{"name": p, "type": LIST} for p in lists]
    return {"name": name, "parent": parent, "properties": properties}


# The resupply area: team (0 every team), health a second and seconds between refills are
# integers; the model it shows is a file name.
RESUPPLY_AREA_TYPE = 0x4A72A63F
RESUPPLY_TEAM, RESUPPLY_HEAL, RESUPPLY_INTERVAL = "#64d20921", "#7a20c702", "#8f9e9e0b"
RESUPPLY_MODEL = "#021aa0f3"
STRING = 2


def resupply_area_class_name():
    return _named(RESUPPLY_AREA_TYPE, "RESUPPLY")


def resupply_area_class(parent=None):
    cls = _node_class(resupply_area_class_name(), parent,
                      (RESUPPLY_TEAM, RESUPPLY_HEAL, RESUPPLY_INTERVAL), ())
    cls["properties"].append({"name": RESUPPLY_MODEL, "type": STRING})
    return cls
