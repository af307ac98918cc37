"""A firing range for the computer soldiers' state machines and path moves: the soldiers' own
rig (the definition every soldier's rig user makes its place rigs of) as a fixed-fire rig whose
graph is a pose bank, the bank with the poses the fixed-fire step plays (the turns on the spot
turn the soldier's root), a "FixedFire" rig and a path-link rig, and a navigation block of two
islands that only the path-link rig joins.

    own_rig_records()          the soldiers' own rig definition
    attack_rig_records()       the players' place rig and everyone's attack rig
    range_rig_records()        the fixed-fire and path-link definitions, points and instances
    pose_bank(), pose_clips()  the bank and its clips (entries of the level's table)
    nav_block()                the two islands

Written from the record layouts, independently of the server's code."""

import math

from . import anim, crc, navblock, rigs

# The bank's set: the state the idle of an idle soldier is asked in, and the graph of the
# soldiers' own rigs, so that every pose of a soldier in its own rig is found there.
POSE_SET = 0x7C161A2B
POSE_BANK = crc.preimage(POSE_SET, "SP_")
POSE_BANK_PATH = f"anim\\{POSE_BANK}.bnk"

# (pose hash, duration in seconds, turn of the root in radians, left positive).
TURN_POSES = [(0xA41E430A, 0.8, math.pi), (0x30C42DB6, 0.5, math.pi / 2),
              (0x44BAB118, 0.5, math.pi / 4), (0x00C965D0, 0.8, -math.pi),
              (0x36269AD0, 0.5, -math.pi / 2), (0x4258067E, 0.5, -math.pi / 4)]
STILL_POSES = [
    (0x7482A144, 1.0, 0.0),  # the idle
    (0x02AFEF1D, 0.5, 0.0),  # standing in place
    (0x09A4FC58, 0.3, 0.0), (0x74A74C0A, 0.3, 0.0),  # the firing poses, standing and crouched
    (0x69E1BBC7, 0.5, 0.0), (0x90FB7D42, 0.5, 0.0),  # the reloads
]
POSES = TURN_POSES + STILL_POSES

# The soldiers' own rig definition, of the fixed-fire kind (its flag 0x200000).
OWN_RIG = 0x619A7533
OWN_RIG_TYPE = crc.crc32("SoldierPlace")
FIXED_FIRE_KIND, PATH_LINK_KIND = 0xF36A3367, 0x3DC166BB

# The range's rigs: a "FixedFire" rig on the first island and a path-link rig over the gap, its
# entry on the first island and its exit on the second (points relative to their rigs).
FIXED_FIRE_TYPE = crc.crc32("FixedFire")  # 0xB6817D76
FIXED_FIRE_DEF, LINK_DEF = crc.crc32("RigDefFixedFire"), crc.crc32("RigDefVault")
LINK_TYPE = crc.crc32("Vault")
FIXED_FIRE_ENTER, FIXED_FIRE_LEAVE = "FF_ENTER", "FF_LEAVE"
LINK_CLIMB, LINK_DROP = "VAULT_CLIMB", "VAULT_DROP"
# Facing modes the points carry.
FIXED_FIRE_ENTER_MODE, FIXED_FIRE_LEAVE_MODE = 3, 5
LINK_CLIMB_MODE, LINK_DROP_MODE = 7, 9
FIXED_FIRE_ENTRY_AT, FIXED_FIRE_EXIT_AT = (0.0, -0.8, 0.0), (0.8, 0.0, 0.0)
# A quarter turn about z (left): the entry faces along -x.
FIXED_FIRE_ENTRY_ROTATION = (0.0, 0.0, math.sin(math.pi / 4), math.cos(math.pi / 4))
FIXED_FIRE_AT = (-10.0, 3.0, 0.0)
# The path-link rig stands at the first island's edge, nearer it than the second, so that the
# search finds it among that island's rigs; its entry is at (-6, 0, 0), its exit at (6, 0, 0)
# on the second island: a way one way only.
LINK_AT = (-4.0, 0.0, 0.0)
LINK_ENTRY_AT, LINK_EXIT_AT = (-2.0, 0.0, 0.0), (10.0, 0.0, 0.0)

# Three cells of 10 m in a row from (-15, -5); the middle one is not there: the islands are
# x in [-15, -5] and [5, 15], y in [-5, 5].
NAV_ORIGIN = (-15.0, -5.0, 0.0)
NAV_CELL = 10.0


def nav_block():
    return navblock.blob(3, 1, NAV_CELL, NAV_ORIGIN, present=lambda x, y: x != 1)


# The upper body leans forward from the lumbar joint (about x, radians): a body standing up
# straight carries its chest box on top of the chest joint that the soldiers aim at, so that
# their shots would graze its lower face.
LEAN = 0.35


def _pose_clip(duration, turn):
    """Every joint of the sample soldier at its bind offset, the upper body leaning forward,
    the root turning by `turn` over the clip."""
    last = int(round(duration / anim.SECONDS_PER_FRAME))
    joints = []
    for name, _parent, offset in anim.SOLDIER_JOINTS:
        rotation = anim.f4_constant((0, 0, 0, 1))
        if name == anim.ROOT_JOINT:
            rotation = anim.f4_channel([(0.0, 0.0, 0.0, 1.0),
                                        (0.0, 0.0, math.sin(turn / 2), math.cos(turn / 2))])
        elif name == "JO_lumbar1":
            rotation = anim.f4_constant((math.sin(LEAN / 2), 0.0, 0.0, math.cos(LEAN / 2)))
        joints.append((crc.crc32(name), rotation, anim.f3_constant(*offset)))
    return anim.animation(duration, [0, last], joints)


def pose_clips():
    """The poses' clips as entries of a level's table, by the poses' hashes."""
    return [(pose, _pose_clip(duration, turn)) for pose, duration, turn in POSES]


def pose_bank():
    """An entry per pose, named by the pose's hash, each playing its clip once."""
    return anim.bank([(crc.preimage(pose, "P_"), anim.play(pose)) for pose, _, _ in POSES])


def pose_bank_entry():
    return {"name": POSE_BANK, "type": "FileTypeAnimationGraph", "fields": [
        {"key": "Filename", "type": 1, "text": POSE_BANK_PATH},
        {"key": "Data", "type": 9, "hex": pose_bank().hex()}]}


def _definition(name, kind_type, kind, entries, exits, graph):
    return {"name": name, "type": rigs.TYPES["definition"], "fields": [
        rigs._i(rigs.F_TYPE, kind_type), rigs._i(rigs.F_GRAPH, graph),
        rigs._u(rigs.F_ENTRY_COUNT, entries), rigs._u(rigs.F_EXIT_COUNT, exits),
        rigs._u(rigs.F_KINDS_A, kind)]}


def own_rig_records():
    return [_definition(OWN_RIG, OWN_RIG_TYPE, FIXED_FIRE_KIND, 0, 0, POSE_SET)]


# The players' own rigs: the place a player stands in, and the attack rig every soldier and
# player carries with it, at which an attacker strikes it.
PLAYER_PLACE_RIG, ATTACK_RIG = 0x9D3C9D6C, 0xEA576166
PLAYER_PLACE_TYPE, ATTACK_TYPE = crc.crc32("PlayerPlace"), crc.crc32("Attack")


def attack_rig_records():
    return [_definition(PLAYER_PLACE_RIG, PLAYER_PLACE_TYPE, 0, 0, 0, POSE_SET),
            _definition(ATTACK_RIG, ATTACK_TYPE, 0, 0, 0, POSE_SET)]


def range_definitions():
    return [_definition(FIXED_FIRE_DEF, FIXED_FIRE_TYPE, FIXED_FIRE_KIND, 1, 1, rigs.GRAPH),
            _definition(LINK_DEF, LINK_TYPE, PATH_LINK_KIND, 1, 1, rigs.GRAPH)]


def range_points():
    return [
        rigs._point("entry", "RangeFixedFireIn", FIXED_FIRE_DEF, FIXED_FIRE_ENTER,
                    FIXED_FIRE_ENTRY_AT, FIXED_FIRE_ENTRY_ROTATION, pose=FIXED_FIRE_ENTER_MODE),
        rigs._point("exit", "RangeFixedFireOut", FIXED_FIRE_DEF, FIXED_FIRE_LEAVE,
                    FIXED_FIRE_EXIT_AT, pose=FIXED_FIRE_LEAVE_MODE),
        rigs._point("entry", "RangeVaultIn", LINK_DEF, LINK_CLIMB, LINK_ENTRY_AT,
                    pose=LINK_CLIMB_MODE),
        rigs._point("exit", "RangeVaultOut", LINK_DEF, LINK_DROP, LINK_EXIT_AT,
                    pose=LINK_DROP_MODE),
    ]


def range_instances():
    identity = (0.0, 0.0, 0.0, 1.0)
    return [rigs._rig("instance", "RangeFixedFire", rigs.STATIC_RIGS, FIXED_FIRE_DEF,
                      FIXED_FIRE_AT, identity),
            rigs._rig("instance", "RangeVault", rigs.STATIC_RIGS, LINK_DEF, LINK_AT, identity)]


def range_rig_records():
    """The range's rigs alone, with their own static collection."""
    collection = {"name": rigs.STATIC_RIGS, "type": rigs.TYPES["collection"],
                  "fields": [rigs._u(rigs.F_RIG_COUNT, len(range_instances())),
                             rigs._f(rigs.F_RADIUS, 20.0)]}
    return range_definitions() + range_points() + [collection] + range_instances()


def add_to_level(entries):
    """The level's rig records with the soldiers' own rig and the range's rigs added: the
    definitions after the level's, the points after its points, the instances in its static
    collection (whose count grows by theirs)."""
    out = []
    for entry in entries:
        if entry["type"] == rigs.TYPES["collection"] and entry["name"] == rigs.STATIC_RIGS:
            entry = dict(entry, fields=[
                rigs._u(rigs.F_RIG_COUNT, field["u32"][0] + len(range_instances()))
                if field["key"] == rigs.F_RIG_COUNT else field for field in entry["fields"]])
        out.append(entry)
    last = {kind: max((i for i, e in enumerate(out) if e["type"] == rigs.TYPES[kind]), default=-1)
            for kind in ("definition", "exit", "instance")}
    out[last["instance"] + 1:last["instance"] + 1] = range_instances()
    out[last["exit"] + 1:last["exit"] + 1] = range_points()
    out[last["definition"] + 1:last["definition"] + 1] = own_rig_records() + range_definitions()
    return out
