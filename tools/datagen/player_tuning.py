"""The level object of node type "PlayerTuning": its class and instance for a level's property
database, written from the key table of the player tuning block, and the values the server must
store after reading it (the conversions worked out here, independently of the server's code).

Every key of the table becomes a float, integer or flag property named by its hash; the class
keys are named "Class" + "Soldier" + field. A few keys are left out of the class on purpose (the
server then stores 0), one class weapon names an empty text and one names nothing.
"""

from . import crc

# (word, key, type, default, conversion) in block order.
KEYS = [
    (0, 0x6a6733ef, "f32", 4, "AsRead"),
    (1, 0x1b424119, "f32", 0.05, "AsRead"),
    (2, 0x1dbae33b, "f32", 0.1, "AsRead"),
    (5, 0x00513ed6, "f32", 1, "AsRead"),
    (6, 0xec2dbb84, "f32", 0.8, "AsRead"),
    (7, 0x4d11c602, "f32", 0.5, "AboveOneBecomesHalf"),
    (8, 0xb901409f, "f32", 25, "AsRead"),
    (9, 0x34650d7a, "f32", 35, "AsRead"),
    (10, 0x5f5d40ab, "i32", 127, "Above255Becomes127"),
    (11, 0xab9ae161, "u8", 0, "AsRead"),
    (12, 0x72f145a7, "f32", 0.03, "AsRead"),
    (13, 0x635d1ecd, "f32", 0.03, "AsRead"),
    (14, 0x546b4158, "f32", 0.03, "AsRead"),
    (15, 0xb0595117, "f32", 0.1, "TicksToSeconds"),
    (16, 0x55fbd4b0, "f32", 1.3, "AsRead"),
    (17, 0xe0a9919b, "f32", 1.3, "AsRead"),
    (18, 0x5cbbfc29, "f32", 1.3, "AsRead"),
    (19, 0x8df700e7, "f32", 0.1, "TicksToSeconds"),
    (21, 0x4d9dee81, "f32", 0.5, "AsRead"),
    (22, 0x69a587aa, "f32", 1.3, "MinusBaseOffset"),
    (23, 0xd1bfd846, "f32", 0.8, "MinusBaseOffset"),
    (24, 0x572bef44, "f32", 0, "AsRead"),
    (25, 0xd1e249f7, "f32", 0, "AsRead"),
    (26, 0x77954243, "f32", 0, "AsRead"),
    (27, 0x467d58de, "f32", 0, "AsRead"),
    (28, 0x93840dbf, "f32", 0, "AsRead"),
    (29, 0xe4833d29, "f32", 0, "AsRead"),
    (31, 0x7983d514, "f32", 0.04, "AsRead"),
    (32, 0xef438189, "f32", 0.03, "AsRead"),
    (33, 0x8fdf1b00, "f32", 0, "DegreesToRadians"),
    (34, 0xb3d22459, "f32", 0, "DegreesToRadians"),
    (35, 0xd60d4b55, "f32", 0, "DegreesToRadians"),
    (36, 0xea00740c, "f32", 0, "DegreesToRadians"),
    (60, 0x6d55c168, "f32", 1.5, "AtMostOneBecomes1_5"),
    (61, 0x8a09c3fa, "f32", 0.3333, "AsRead"),
    (62, 0x239f5fd6, "f32", 60, "AsRead"),
    (63, 0x92ff583e, "f32", 0.5, "AsRead"),
    (64, 0x9daa4d3c, "f32", 45, "AsRead"),
    (65, 0x7ae40245, "f32", 8.5, "AsRead"),
    (66, 0xc8fe0d34, "f32", 10, "AsRead"),
    (67, 0xf9451c23, "f32", 0.707, "AsRead"),
    (68, 0xaa37f105, "f32", 0.25, "AsRead"),
    (69, 0x2ed0016d, "f32", 0.25, "AsRead"),
    (70, 0x82c89a21, "f32", 3, "AsRead"),
    (71, 0x21c54560, "f32", 30, "AsRead"),
    (72, 0x0d4296b7, "f32", 0.707, "AsRead"),
    (73, 0x303f96fe, "f32", 0.25, "AsRead"),
    (74, 0x086c3408, "f32", 0.75, "AsRead"),
    (105, 0xd79fa096, "f32", 100, "AsRead"),
    (106, 0x3a40a685, "f32", 0, "AsRead"),
    (107, 0x79b215aa, "f32", 0, "AsRead"),
    (108, 0x3d57d6b5, "f32", 0, "AsRead"),
    (109, 0x5ec1f302, "f32", 0, "AsRead"),
    (110, 0xdaa8d904, "f32", 0, "AsRead"),
    (111, 0xc76fdc50, "f32", 1, "AsRead"),
    (112, 0xf1887970, "f32", 1, "AsRead"),
    (113, 0x0617c1c3, "f32", 1, "AsRead"),
    (114, 0xd2515952, "f32", 1, "AsRead"),
    (115, 0x40410913, "f32", 1, "AsRead"),
    (116, 0x198795b2, "f32", 1, "AsRead"),
    (117, 0x8a5d892b, "f32", 1, "AsRead"),
    (118, 0x91cf1eff, "f32", 1, "AsRead"),
    (119, 0xb2956060, "f32", 1, "AsRead"),
    (120, 0xeb53fcc1, "f32", 1, "AsRead"),
    (121, 0x8d4b6dbd, "f32", 2, "AsRead"),
    (122, 0x5a1abfe0, "f32", 5, "AsRead"),
    (123, 0x14423c07, "f32", 5, "AsRead"),
    (124, 0xc313ee5a, "f32", 10, "AsRead"),
    (125, 0x63450c91, "f32", 10, "AsRead"),
    (126, 0xb414decc, "f32", 20, "AsRead"),
    (127, 0x13261ff8, "f32", 0, "DegreesToRadians"),
    (128, 0xabdd48fe, "f32", 0, "DegreesToRadians"),
    (129, 0xa647bee4, "f32", 0, "DegreesToRadians"),
    (130, 0x48a3c21a, "f32", 0, "DegreesToRadians"),
    (131, 0x1d9624e2, "f32", 0, "DegreesToRadians"),
    (132, 0xbec3ffc8, "f32", 0, "DegreesToRadians"),
    (133, 0x4ed8a55c, "f32", 1, "AsRead"),
    (134, 0x11ff3083, "f32", 1, "AsRead"),
    (135, 0x2ab0efb9, "f32", 1, "AsRead"),
    (136, 0x8441aa55, "i32", 6, "AsRead"),
    (137, 0xf13c229f, "i32", 5, "AsRead"),
    (138, 0x8356da65, "i32", 0, "AsRead"),
    (139, 0x54dd3370, "i32", 4, "AsRead"),
    (140, 0x445d80d5, "i32", 2, "AsRead"),
    (141, 0x1104b31e, "i32", 1, "AsRead"),
    (142, 0x434af0e5, "i32", 0, "AsRead"),
    (143, 0xf29b1e0f, "i32", 0, "AsRead"),
    (144, 0x30464d65, "f32", 3, "AsRead"),
    (145, 0x7ee553f9, "i32", 5, "AsRead"),
    (146, 0x973a1f32, "f32", 50, "PercentToFraction"),
    (147, 0x258f95d4, "f32", 25, "PercentToFraction"),
    (152, 0xaad8eef1, "f32", 4.25, "AsRead"),
    (153, 0x41e04c58, "u8", 1, "AsRead"),
    (154, 0x8ad63f6c, "f32", 1, "AsRead"),
    (155, 0x0d89b454, "f32", 25, "AsRead"),
    (156, 0xcdac75e5, "f32", 15, "AsRead"),
    (157, 0xaaa7d3ac, "f32", 3, "AsRead"),
    (158, 0xaf4b22cc, "f32", 20, "AsRead"),
    (159, 0x79954d6d, "f32", 25, "AsRead"),
    (160, 0xa897a867, "f32", 30, "AsRead"),
    (161, 0x6f3a91bc, "f32", 15, "AsRead"),
    (162, 0xb26a854a, "f32", 20, "AsRead"),
    (163, 0x90fa121b, "f32", 20, "AsRead"),
    (164, 0x34516289, "f32", 20, "AsRead"),
    (165, 0x9f95c3de, "f32", 10, "AsRead"),
    (166, 0x51fa6e59, "i32", 5, "AsRead"),
    (167, 0x0833ad33, "i32", 3, "AsRead"),
    (168, 0x7f349da5, "i32", 6, "AsRead"),
    (169, 0xcd8593ae, "i32", 10, "AsRead"),
    (170, 0x943fbc9b, "i32", 2, "AsRead"),
    (171, 0x046b6980, "i32", -3, "AsRead"),
    (172, 0xf358fef4, "i32", -5, "AsRead"),
    (173, 0x01be125d, "i32", 5, "AsRead"),
    (174, 0xf2be2ff3, "i32", 5, "AsRead"),
    (175, 0xb4c99ca3, "i32", 10, "AsRead"),
    (176, 0xe42edca9, "i32", 3, "AsRead"),
    (177, 0xe4c99237, "i32", 10, "AsRead"),
    (178, 0xb155182d, "i32", 3, "AsRead"),
    (179, 0x12c76997, "i32", 5, "AsRead"),
    (180, 0x55b5457d, "i32", 3, "AsRead"),
    (181, 0x433cfb1a, "i32", 5, "AsRead"),
    (182, 0x3a4320d3, "i32", 10, "AsRead"),
    (183, 0x8ae2db90, "i32", 15, "AsRead"),
    (184, 0x5a1778ce, "i32", 5, "AsRead"),
    (185, 0x05c7fa0a, "i32", 5, "AsRead"),
    (186, 0xfb218927, "i32", 10, "AsRead"),
    (187, 0x2954394f, "f32", 10, "AsRead"),
    (188, 0xdbf4d54c, "f32", -10, "AsRead"),
    (189, 0xb3ec1b44, "i32", 10, "AsRead"),
    (190, 0xc6c6bdfb, "i32", 15, "AsRead"),
    (191, 0xe6502e3c, "i32", 10, "AsRead"),
    (192, 0x9563ac3f, "i32", 10, "AsRead"),
    (193, 0xf9ec7afe, "f32", 5, "AsRead"),
    (194, 0x916ddac9, "f32", 3, "AsRead"),
    (195, 0x2f17da42, "i32", 0, "AsRead"),
    (196, 0xa9a0e6a3, "i32", 0, "AsRead"),
    (197, 0xd5ed758d, "i32", 1, "AsRead"),
    (198, 0x96cc4cd4, "i32", 5, "AsRead"),
    (199, 0x29252ac4, "i32", 100, "AsRead"),
    (200, 0xd17bf7a5, "i32", 11, "AsRead"),
    (201, 0xc2e14d1e, "f32", 0.016, "AsRead"),
    (202, 0x84428aad, "i32", 21, "AsRead"),
    (203, 0x3142d89b, "i32", 1, "AsRead"),
    (204, 0x85eb7c27, "i32", 1, "AsRead"),
    (205, 0x2517f2fe, "f32", 0.5, "AsRead"),
    (206, 0xb36b587d, "f32", 2, "AsRead"),
    (207, 0x34d1b54f, "f32", 0.6, "AsRead"),
    (208, 0x1fcc17f7, "f32", 0.5, "AsRead"),
    (209, 0xca8d3b3c, "f32", 2, "AsRead"),
    (210, 0x8651b3e8, "i32", 0, "AsRead"),
    (211, 0x7bf30ce6, "f32", 0, "AsRead"),
    (212, 0x4c02ea7d, "f32", 30, "AsRead"),
    (213, 0xcd750aef, "f32", 4, "AsRead"),
    (214, 0x8183bd05, "i32", 0, "AsRead"),
    (215, 0xc6b89a73, "i32", 0, "AsRead"),
    (216, 0xc882ee7e, "i32", 1, "AsRead"),
    (217, 0xb26580e9, "i32", 5, "AsRead"),
    (218, 0x6c28272c, "i32", 150, "AsRead"),
    (219, 0x7970c673, "i32", 11, "AsRead"),
    (220, 0x6aea7cc8, "f32", 0.016, "AsRead"),
    (221, 0x2c49bb7b, "i32", 21, "AsRead"),
    (222, 0xb7fe1233, "i32", 1, "AsRead"),
    (223, 0x5d60eb37, "i32", 1, "AsRead"),
    (224, 0xa3ab3856, "f32", 0.5, "AsRead"),
    (225, 0x6be0cf6d, "f32", 3, "AsRead"),
    (226, 0xb26d7fe7, "f32", 0.6, "AsRead"),
    (227, 0xfb3ae21e, "f32", 0.5, "AsRead"),
    (228, 0x13bf9715, "f32", 3, "AsRead"),
    (229, 0x6e47f3bc, "i32", 0, "AsRead"),
    (230, 0x669c9715, "f32", 0, "AsRead"),
    (231, 0x68ab2640, "f32", 30, "AsRead"),
    (232, 0x0ba792df, "f32", 1.2, "AsRead"),
    (233, 0xabf5ef13, "f32", 1.2, "AsRead"),
    (234, 0xee4251d4, "f32", 1, "AsRead"),
    (235, 0x7afb696c, "f32", 1, "AsRead"),
    (236, 0x18526526, "f32", 1.1, "AsRead"),
    (237, 0x51a950b7, "f32", 1.1, "AsRead"),
    (238, 0xf9cbca02, "f32", 1, "AsRead"),
    (239, 0xfdd5c295, "f32", 1, "AsRead"),
    (240, 0x0cb0e2ef, "f32", 1, "AsRead"),
    (241, 0xace29f23, "f32", 1, "AsRead"),
    (242, 0xe95521e4, "f32", 1, "AsRead"),
    (243, 0x7dec195c, "f32", 1, "AsRead"),
    (244, 0xd77b46ac, "f32", 1, "AsRead"),
    (245, 0x8fe4f24c, "f32", 1, "AsRead"),
    (246, 0xe7064061, "f32", 1, "AsRead"),
    (247, 0x3a057ce8, "f32", 1, "AsRead"),
]

LOOK_YAW_KEYS = (0xdd4b34bb, 0xf6666778, 0xef7d5639)
LOOK_PITCH_KEYS = (0x2adb18b0, 0x01f64b73, 0x18ed7a32)

CLASS_NAME = "Soldier"
CLASS_FLOATS = ["HealthTotal", "HealthRegenerationRate", "HealthRegenerateDelay",
                "MoveSpeedFactor", "MoveSpeedFactorCarryingFlag"]
_WEAPON_SLOTS = ["Weapon1", "Weapon2", "WeaponUpgrade1", "WeaponUpgrade2", "Grenade",
                 "GrenadeUpgrade"]
_AMMO_SLOTS = ["StartAmmoWeapon1", "StartAmmoWeapon2", "StartAmmoGrenade", "PickupAmmoWeapon1",
               "PickupAmmoWeapon2", "PickupAmmoGrenade"]
CLASS_WEAPONS = [side + slot for side in ("Allied", "Axis") for slot in _WEAPON_SLOTS]
CLASS_AMMO = [side + slot for side in ("Allied", "Axis") for slot in _AMMO_SLOTS]

# Keys left out of the level's class: the server reads 0 for them.
GAP_WORDS = (65, 141, 205)
GAP_CLASS_FIELDS = ("MoveSpeedFactorCarryingFlag", "AxisGrenade", "AxisStartAmmoGrenade")

# Values that exercise the conversions, and the ones a playable level needs.
_GIVEN = {
    0: 4.5, 7: 1.5, 10: 300, 15: 6.0, 19: 12.0, 22: 1.75, 23: 0.5, 24: 0.25, 33: -60.0,
    34: 60.0, 35: -45.0, 36: 30.0, 60: 0.75, 106: 150.0, 107: 100.0, 108: 75.0, 110: 120.0,
    # An avatar body's zone factors (arms, legs and hips, head, torso): a rifle bullet takes a
    # player of the multiplayer health in a few hits, not in one.
    113: 0.75, 114: 0.75, 115: 2.0, 116: 1.0,
    127: 10.0, 128: 4.0, 140: 3, 142: 12, 145: 4, 146: 5.0, 147: 250.0, 153: 0, 232: 1.5,
}
CURVE_VALUES = {0xdd4b34bb: 0.2, 0xf6666778: 0.45, 0xef7d5639: 0.9,
                0x2adb18b0: 0.3, 0x01f64b73: 0.6, 0x18ed7a32: 0.95}
CLASS_VALUES = {"HealthTotal": 100.0, "HealthRegenerationRate": 2.5,
                "HealthRegenerateDelay": 4.0, "MoveSpeedFactor": 1.1,
                "AlliedWeapon1": "Thompson", "AlliedWeapon2": "Colt", "AlliedWeaponUpgrade1": "BAR",
                "AlliedWeaponUpgrade2": "", "AlliedGrenade": "Mk2", "AlliedGrenadeUpgrade": "Mk2x",
                "AxisWeapon1": "MP40", "AxisWeapon2": "Luger", "AxisWeaponUpgrade1": "StG44",
                "AxisWeaponUpgrade2": "Kar98", "AxisGrenadeUpgrade": "M24x"}

TICKS_TO_SECONDS = 0.016683351
DEGREES_TO_RADIANS = 0.017453292


def level_value(word, kind):
    """The value the level gives a keyed word."""
    if word in _GIVEN:
        return float(_GIVEN[word]) if kind == "f32" else int(_GIVEN[word])
    if kind == "u8":
        return word % 2
    if kind == "i32":
        return word % 17 - 3
    return word / 8.0


def class_value(field):
    if field in CLASS_VALUES:
        return CLASS_VALUES[field]
    return 7 + CLASS_AMMO.index(field) if field in CLASS_AMMO else 0


def _property(name, kind):
    return {"name": name, "type": {"f32": 4, "i32": 3, "u8": 3, "text": 2}[kind]}


def tuning_class(name="PlayerTuning"):
    """The class: every key but the gaps, the curve keys, the class keys but theirs."""
    props = [_property("#%08x" % key, kind) for word, key, kind, _d, _c in KEYS
             if word not in GAP_WORDS]
    props += [_property("#%08x" % key, "f32") for key in LOOK_YAW_KEYS + LOOK_PITCH_KEYS]
    fields = [(f, "f32") for f in CLASS_FLOATS] + [(f, "text") for f in CLASS_WEAPONS] + \
        [(f, "i32") for f in CLASS_AMMO]
    props += [_property("Class" + CLASS_NAME + f, kind) for f, kind in fields
              if f not in GAP_CLASS_FIELDS]
    return {"name": name, "properties": props}


def tuning_instance(name="player_tuning", cls="PlayerTuning"):
    values = {"#%08x" % key: level_value(word, kind) for word, key, kind, _d, _c in KEYS
              if word not in GAP_WORDS}
    values.update({"#%08x" % key: v for key, v in CURVE_VALUES.items()})
    for field in CLASS_FLOATS + CLASS_WEAPONS + CLASS_AMMO:
        if field not in GAP_CLASS_FIELDS:
            values["Class" + CLASS_NAME + field] = class_value(field)
    return {"name": name, "class": cls, "values": values}


def _f32(value):
    import struct
    return struct.unpack("<f", struct.pack("<f", value))[0]


def stored(word, kind, conversion, read, base_offset):
    """What the server keeps of a value read from the level."""
    if kind != "f32":
        if conversion == "Above255Becomes127" and read > 255:
            return 127
        return int(read) if kind == "i32" else (1 if read else 0)
    value = _f32(read)
    if conversion == "DegreesToRadians":
        return value * DEGREES_TO_RADIANS
    if conversion == "TicksToSeconds":
        return value * TICKS_TO_SECONDS
    if conversion == "PercentToFraction":
        return min(max(value * 0.01, 0.1), 1.0)
    if conversion == "AboveOneBecomesHalf":
        return 0.5 if value > 1.0 else value
    if conversion == "MinusBaseOffset":
        return value - base_offset
    if conversion == "AtMostOneBecomes1_5":
        return 1.5 if value <= 1.0 else value
    return value


def expected():
    """{word: value} of every keyed word, {field: value} of the class and the two curves'
    points, as the server must hold them after reading tuning_instance()."""
    read = {word: (0 if word in GAP_WORDS else level_value(word, kind))
            for word, _k, kind, _d, _c in KEYS}
    base = _f32(read[24])
    words = {word: stored(word, kind, conv, read[word], base) for word, _k, kind, _d, conv in KEYS}
    fields = {}
    for field in CLASS_FLOATS + CLASS_AMMO:
        fields[field] = 0 if field in GAP_CLASS_FIELDS else class_value(field)
    for field in CLASS_WEAPONS:
        text = "" if field in GAP_CLASS_FIELDS else class_value(field)
        fields[field] = crc.crc32(text.encode()) if text else 0
    curves = {name: [(0.0, 0.0), (0.4, CURVE_VALUES[keys[0]]), (0.7, CURVE_VALUES[keys[1]]),
                     (0.99, CURVE_VALUES[keys[2]]), (1.0, 1.0)]
              for name, keys in (("yaw", LOOK_YAW_KEYS), ("pitch", LOOK_PITCH_KEYS))}
    return words, fields, curves
