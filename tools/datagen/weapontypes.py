"""Weapon and projectile types of a level stream ("ProjectileBulletType", "ThrownBulletType",
"EnemyWeaponType" and "WeaponModifierType" entries), written from the field tables of the
types, independently of the server's readers.

A stream description may hold "weapon_types": {"bullets": [R, ...], "thrown": [R, ...],
"enemy": [R, ...], "modifiers": [R, ...]}; the records become entries in that order (after
the static types). A record R is a dict:
    {"id": N,                         # the entry's name
     NAME: VALUE, ...,                # any field of the type's table below, by name
     "fields": [FIELD, ...]}          # further fields as stream.py takes them, written last
Enemy weapons also take "particles": [KEY, ...] (one "MuzzleParticle" field each, in order)
and "projectile": {"key": "bullet_sp" | "thrown_sp" | "bullet_mp" | "thrown_mp", "id": N}.
Modifiers take "operations": [{"field": NAME or KEY, "tunable": N}, ...] and "list_a" /
"list_b": [N, ...] (one field each, every value in it).
"""

from . import crc

UINT_ARRAY = 5
INT_ARRAY = 4
FLOAT_ARRAY = 8
TICKS_PER_SECOND = 59.94

key = crc.key

# (name, key, field type, default as the server keeps it); times are written in seconds and
# kept in ticks of 1/59.94 s.
BULLET_FIELDS = [
    ("damage", 0x1664515A, FLOAT_ARRAY, 100.0),
    ("value_a", 0x30E14A45, FLOAT_ARRAY, 1.0),
    ("timer", 0x059DF2E2, FLOAT_ARRAY, 0.0),
    ("lifetime", 0xC49152DE, FLOAT_ARRAY, 179.82),
    ("value_b", 0x83629018, FLOAT_ARRAY, 2.0),
]
THROWN_FIELDS = [
    ("model", 0x415D9568, UINT_ARRAY, 0),
    ("value_c", 0x1DCC192D, INT_ARRAY, 0),
    ("min_throw_speed", 0x5703B6F0, FLOAT_ARRAY, 0.0),
    ("max_throw_speed", 0xB1631911, FLOAT_ARRAY, 100.0),
    ("friction", 0xEB7A7A5D, FLOAT_ARRAY, 0.45),
    ("restitution", 0x879FB252, FLOAT_ARRAY, 0.5),
    ("damage", 0x1664515A, FLOAT_ARRAY, 100.0),
    ("radius", 0xD28AC85F, FLOAT_ARRAY, 5.0),
    ("fuse", 0xC49152DE, FLOAT_ARRAY, 179.82),
    ("carried_word", 0xB2666347, INT_ARRAY, 0),
]
# Thrown flag bits 0 to 6 by name; bits 0, 2, 3 and 4 are set by default.
THROWN_FLAGS = [("timed_fuse", 0x712521EC), ("explodes_on_contact", 0x58930100),
                ("falls", 0x95A01C3B), ("spins", 0xB2388BB1), ("flag_4", 0x2C8D4C52),
                ("flag_5", 0x38E7C5ED), ("flag_6", 0xFF0A113F)]
THROWN_DEFAULT_FLAGS = 0x1D
ENEMY_FIELDS = [
    ("muzzle_flash_scale", 0xAD4CEC30, FLOAT_ARRAY, 0.0),
    ("muzzle_flash_mesh", 0xEFDCEEFD, UINT_ARRAY, 0),
    ("dropped_player_weapon", 0x208CA311, UINT_ARRAY, 0),
    ("dropped_mp_player_weapon", 0x6B7D1FEB, UINT_ARRAY, 0),
    ("clip_size", 0x32A20F02, UINT_ARRAY, 0),
    ("refire_delay", 0xDD5C06D9, UINT_ARRAY, 0),
    ("heat_per_shot", 0xBE787D19, FLOAT_ARRAY, 0.0),
    ("heat_limit", 0x50FB5A9B, FLOAT_ARRAY, 1.0),
    ("muzzle_speed", 0x22CCF15C, FLOAT_ARRAY, 0.0),
    ("weapon_class", 0x4F2C21A8, UINT_ARRAY, 0),
    ("value_u", 0xBF7475F1, FLOAT_ARRAY, 0.0),
    ("min_spread", 0x0CACDCBB, FLOAT_ARRAY, 0.0),
    ("ai_spread_factor", 0x50EB9816, FLOAT_ARRAY, 0.0),
    ("value_v", 0x83EC6C6D, UINT_ARRAY, 0),
    ("pellets", 0xCBE25099, UINT_ARRAY, 0),
    ("max_rounds", 0xD0622602, UINT_ARRAY, 0),
    ("flag_a", 0x6428F6ED, UINT_ARRAY, 0),
    ("flag_b", 0x150B90A4, UINT_ARRAY, 0),
    ("automatic", 0x87B71023, UINT_ARRAY, 0),
    ("value_y", 0x1DE165E4, FLOAT_ARRAY, 0.0),
]
# Fields read as their low 16 bits (signed), and flags read as "not zero".
ENEMY_SHORT_FIELDS = {"clip_size", "refire_delay", "value_v", "pellets", "max_rounds"}
ENEMY_FLAG_FIELDS = {"flag_a", "flag_b", "automatic"}
MUZZLE_PARTICLE_KEY = 0x458C50D3
MUZZLE_PARTICLES_KEPT = 2
# Projectile keys: (is bullet, read in multiplayer).
PROJECTILE_KEYS = {"bullet_sp": (0x40CFD4C1, 1, False), "thrown_sp": (0xAEB8F060, 0, False),
                   "bullet_mp": (0xC85E13DB, 1, True), "thrown_mp": (0xFB1FFF13, 0, True)}
MODIFIER_FIELDS = [("value_e", 0x16D1DC4E, UINT_ARRAY, 0), ("priority", 0x284B47DB, UINT_ARRAY, 0)]
MODIFIER_LIST_A = 0x62BC23E7
MODIFIER_LIST_B = 0x38E0F021
MODIFIER_OPERATIONS_KEPT = 12
MODIFIER_LIST_VALUES_KEPT = 6
# Firing-block field names a modifier operation may name, with their keys.
DEFINITION_KEYS = {name: field_key for name, field_key, _, _ in ENEMY_FIELDS[4:]}
DEFINITION_KEYS.update({"fire_move_speed": 0x3264CA0A, "fire_move_acceleration": 0x6AF99558,
                        "value_z": 0x6CDEEFB8, "flag_c": 0x6ADEAAB8,
                        "reload_only_when_empty": 0x1C85A824})

TYPE_NAMES = {"bullets": "ProjectileBulletType", "thrown": "ThrownBulletType",
              "enemy": "EnemyWeaponType", "modifiers": "WeaponModifierType"}


def _field(field_key, field_type, values):
    data = {UINT_ARRAY: "u32", INT_ARRAY: "i32", FLOAT_ARRAY: "f32"}[field_type]
    if field_type == FLOAT_ARRAY:
        values = [float(v) for v in values]
    return {"key": field_key, "type": field_type, data: list(values)}


def _table_fields(record, table):
    fields = []
    for name, field_key, field_type, _ in table:
        if name in record:
            fields.append(_field(field_key, field_type, [record[name]]))
    return fields


def bullet_entry(record):
    fields = _table_fields(record, BULLET_FIELDS) + record.get("fields", [])
    return {"name": record["id"], "type": TYPE_NAMES["bullets"], "fields": fields}


def thrown_entry(record):
    fields = _table_fields(record, THROWN_FIELDS)
    for name, field_key in THROWN_FLAGS:
        if name in record:
            fields.append(_field(field_key, UINT_ARRAY, [1 if record[name] else 0]))
    fields += record.get("fields", [])
    return {"name": record["id"], "type": TYPE_NAMES["thrown"], "fields": fields}


def enemy_entry(record):
    fields = _table_fields(record, ENEMY_FIELDS)
    fields += [_field(MUZZLE_PARTICLE_KEY, UINT_ARRAY, [key(p)])
               for p in record.get("particles", [])]
    if "projectile" in record:
        field_key, _, _ = PROJECTILE_KEYS[record["projectile"]["key"]]
        fields.append(_field(field_key, UINT_ARRAY, [record["projectile"]["id"]]))
    fields += record.get("fields", [])
    return {"name": record["id"], "type": TYPE_NAMES["enemy"], "fields": fields}


def modifier_entry(record):
    fields = _table_fields(record, MODIFIER_FIELDS)
    for operation in record.get("operations", []):
        target = operation["field"]
        field_key = DEFINITION_KEYS[target] if target in DEFINITION_KEYS else key(target)
        fields.append(_field(field_key, UINT_ARRAY, [operation["tunable"]]))
    if "list_a" in record:
        fields.append(_field(MODIFIER_LIST_A, UINT_ARRAY, record["list_a"]))
    if "list_b" in record:
        fields.append(_field(MODIFIER_LIST_B, UINT_ARRAY, record["list_b"]))
    fields += record.get("fields", [])
    return {"name": record["id"], "type": TYPE_NAMES["modifiers"], "fields": fields}


def entries(description):
    """The stream entries of a "weapon_types" description, in writing order."""
    listed = [bullet_entry(r) for r in description.get("bullets", [])]
    listed += [thrown_entry(r) for r in description.get("thrown", [])]
    listed += [enemy_entry(r) for r in description.get("enemy", [])]
    listed += [modifier_entry(r) for r in description.get("modifiers", [])]
    return listed


def _every_key_description():
    operations = [{"field": name, "tunable": 2 * i + 1} for i, name in enumerate(DEFINITION_KEYS)]
    return {
        "bullets": [{"id": 1, "damage": 35.0, "value_a": 0.5, "timer": 4.0, "lifetime": 0.5,
                     "value_b": 7.0}],
        "thrown": [{"id": 2, "model": 77, "value_c": -3, "min_throw_speed": 4.0,
                    "max_throw_speed": 22.0, "friction": 0.3, "restitution": 0.25,
                    "damage": 250.0, "radius": 8.0, "fuse": 2.0, "carried_word": 9,
                    **{name: bit % 2 == 0 for bit, (name, _) in enumerate(THROWN_FLAGS)}}],
        "enemy": [{"id": 3, "muzzle_flash_scale": 1.5, "muzzle_flash_mesh": 901,
                   "dropped_player_weapon": 41, "dropped_mp_player_weapon": 42,
                   "clip_size": 30, "refire_delay": 6, "heat_per_shot": 0.25, "heat_limit": 3.0,
                   "muzzle_speed": 5.5, "weapon_class": 3, "value_u": 0.1, "min_spread": 0.02,
                   "ai_spread_factor": 1.75, "value_v": 6, "pellets": 8, "max_rounds": 120,
                   "flag_a": 1, "flag_b": 1, "automatic": 1, "value_y": 45.0,
                   "particles": ["SPARK_A", "SPARK_B"],
                   "projectile": {"key": "bullet_sp", "id": 1}}],
        "modifiers": [{"id": 4, "value_e": 4, "priority": 3, "operations": operations[:12],
                       "list_a": [1, 2, 3], "list_b": [4, 5]}],
    }


def fuzz_seeds():
    """The seeds of the weapon_types fuzz target: level streams, by file name."""
    from . import stream

    every = _every_key_description()
    thirteen = [{"field": "muzzle_speed", "tunable": 1}] * 13
    descriptions = {
        "empty": {},
        "every_key": {"weapon_types": every},
        "defaults": {"weapon_types": {"bullets": [{"id": 1}], "thrown": [{"id": 2}],
                                      "enemy": [{"id": 3}], "modifiers": [{"id": 4}]}},
        "multiplayer_key": {"weapon_types": {"enemy": [
            {"id": 5, "projectile": {"key": "thrown_mp", "id": 2}},
            {"id": 6, "projectile": {"key": "bullet_mp", "id": 1}}]}},
        "third_particle": {"weapon_types": {"enemy": [
            {"id": 7, "particles": ["A", "B", "C"]}]}},
        "thirteen_operations": {"weapon_types": {"modifiers": [
            {"id": 8, "operations": thirteen, "list_a": list(range(9))}]}},
        "too_many_entries": {
            "summary": [{"type": TYPE_NAMES["enemy"], "count": 1},
                        {"type": "UnknownType", "count": 1}],
            "weapon_types": {"enemy": [{"id": 9, "clip_size": 5},
                                       {"id": 10, "clip_size": 6}]}},
        "second_summary": {
            "summary": [{"type": TYPE_NAMES["enemy"], "count": 1},
                        {"type": TYPE_NAMES["enemy"], "count": 1}],
            "weapon_types": {"enemy": [{"id": 11}, {"id": 12, "heat_per_shot": 0.5}]}},
        "odd_values": {"weapon_types": {"enemy": [
            {"id": 13, "clip_size": 0xFFFF, "pellets": 0x8000, "max_rounds": 0x7FFF,
             "heat_per_shot": float("nan"), "muzzle_speed": float("inf"),
             "projectile": {"key": "bullet_sp", "id": 14}}],
            "bullets": [{"id": 14, "lifetime": float("inf")}],
            "modifiers": [{"id": 15, "operations": [
                {"field": "clip_size", "tunable": 1}, {"field": "pellets", "tunable": 3},
                {"field": "flag_b", "tunable": 5}, {"field": "heat_limit", "tunable": 7}]}]}},
    }
    seeds = {name: stream.render(d) for name, d in descriptions.items()}
    # The player's weapon and arms handlers are fed by the same target.
    from . import playerweapontypes
    seeds.update(playerweapontypes.fuzz_seeds())
    return seeds
