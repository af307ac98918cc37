"""The player's weapon and arms types of a level stream ("PlayerWeaponType" and "PlayerArmsType"
entries), written from the field tables of the two types, independently of the server's
readers.

A stream description may hold "player_weapon_types": {"weapons": [R, ...], "arms": [R, ...]};
the records become entries in that order (after the other weapon types). A record R is a dict:
    {"id": N,                         # the entry's name
     NAME: VALUE, ...,                # any field of the type's table below, by name
     "fields": [FIELD, ...]}          # further fields as stream.py takes them, written last
Weapons also take "particles": [N, ...] and "second_pairs": [N, ...] (one field each),
"int_list": [N, ...] (one field holding every value), "textures" / "meshes": [KEY, ...] (one
resource field each) and "projectile": {"key": "bullet" | "thrown", "id": N}.
A resource field holds the name key of a resource; a text field the name and a zero byte.
"""

from . import crc

UINT_ARRAY = 5
INT_ARRAY = 4
FLOAT_ARRAY = 8
TEXT = "text"
RESOURCE = "resource"
TEXT_FIELD = 2  # a text field is whole, not a list

key = crc.key

# (name, key, field type, default as the server keeps it). Names that the data files use are
# given as texts and hashed here; the others are known only by their hash.
WEAPON_FIELDS = [
    ("linked_resource", 0x029B988A, RESOURCE, 0),
    ("value_a", 0x5A17A6D0, UINT_ARRAY, 0),
    ("value_b", 0x79FF9500, UINT_ARRAY, 0),
    ("fov", "FOV", FLOAT_ARRAY, 0.0),
    ("ammo_count", "AmmoCount", UINT_ARRAY, 0),
    ("value_e", 0xE690B5DC, UINT_ARRAY, 0),
    ("display_name_id", 0xE6DAF76C, INT_ARRAY, 0),
    ("value_f", 0xADFA8E57, UINT_ARRAY, 0),
    ("aim_type", "AimType", UINT_ARRAY, 0),
    ("shell_mesh", "ShellMesh", UINT_ARRAY, 0),
    ("clip_mesh", "ClipMesh", UINT_ARRAY, 0),
    ("muzzle_light", "MuzzleLight", UINT_ARRAY, 0),
    ("muzzle_flash_mesh", "MuzzleFlashMesh", UINT_ARRAY, 0),
    ("muzzle_flash_scale", "MuzzleFlashScale", FLOAT_ARRAY, 0.0),
    ("value_i", 0x636916AF, UINT_ARRAY, 0),
    ("value_j", 0x9FE9E228, UINT_ARRAY, 0),
    ("pickup_sound", "PickupSound", UINT_ARRAY, 0),
    ("value_l", 0x548813A6, UINT_ARRAY, 0),
    ("value_m", 0x8641DC6E, UINT_ARRAY, 0),
    ("scope_fov_min", "ScopeFOVMin", FLOAT_ARRAY, 0.0),
    ("scope_fov_max", "ScopeFOVMax", FLOAT_ARRAY, 0.0),
    ("second_resource", 0xC2F25C21, RESOURCE, 0),
    ("flag_value", 0x75691216, UINT_ARRAY, 0),
    ("zoom", 0x9F906A84, FLOAT_ARRAY, 1.0),
    ("sway_0", 0x6AF9529D, FLOAT_ARRAY, 0.0),
    ("rotation_speed", "RotationSpeed", FLOAT_ARRAY, 1.0),
    ("sway_2", 0xA6FC8714, FLOAT_ARRAY, 1.0),
    ("sway_3", 0x0F7EC660, FLOAT_ARRAY, 0.0),
    ("sway_4", 0x297D738F, FLOAT_ARRAY, 0.0),
    ("value_n", 0x44E20316, INT_ARRAY, 0),
    ("value_o", 0x4A39E825, INT_ARRAY, 0),
    ("mesh_actor", 0xEBC0432F, UINT_ARRAY, 0),
    ("name", 0x795A6533, TEXT, ""),
    ("value_p", 0x7A368CAB, UINT_ARRAY, 0),
    ("skeleton", "Skeleton", RESOURCE, 0),
    ("move_speed_modifier", "MoveSpeedModifier", FLOAT_ARRAY, 1.0),
    ("handling_scale_b", 0x0C706E0F, FLOAT_ARRAY, 1.0),
    ("value_q", 0xF8E773DC, FLOAT_ARRAY, 0.0),
    ("value_r", 0xE10F95DC, UINT_ARRAY, 0),
    # The firing block.
    ("clip_size", "WeaponClipSize", UINT_ARRAY, 0),
    ("fire_rate", "FireRate", UINT_ARRAY, 0),
    ("heat_per_shot", 0xBE787D19, FLOAT_ARRAY, 0.0),
    ("heat_limit", 0x50FB5A9B, FLOAT_ARRAY, 1.0),
    ("muzzle_speed", "MuzzleSpeed", FLOAT_ARRAY, 0.0),
    ("weapon_class", "WeaponClass", UINT_ARRAY, 0),
    ("accuracy_kick", "AccuracyKick", FLOAT_ARRAY, 0.0),
    ("min_spread", 0x0CACDCBB, FLOAT_ARRAY, 0.0),
    ("ai_spread_factor", 0x50EB9816, FLOAT_ARRAY, 0.0),
    ("camera_kick", "CameraKick", FLOAT_ARRAY, 0.0),
    ("fire_move_acceleration", 0x6AF99558, FLOAT_ARRAY, 0.0),
    ("sound_id", "SoundID", UINT_ARRAY, 0),
    ("pellets", 0xCBE25099, UINT_ARRAY, 0),
    ("max_rounds", 0xD0622602, UINT_ARRAY, 0),
    ("sound_loop", "SoundLoop", UINT_ARRAY, 0),
    ("flag_b", 0x150B90A4, UINT_ARRAY, 0),
    ("flag_c", 0x6ADEAAB8, UINT_ARRAY, 1),
    ("reload_only_when_empty", 0x1C85A824, UINT_ARRAY, 0),
    ("automatic", 0x87B71023, UINT_ARRAY, 0),
    ("melee_damage", "MeleeDamage", FLOAT_ARRAY, 0.0),
]
EJECT_RANGE_KEYS = [0x5C424F00, 0xFA3544B4, 0xCBDD5E29, 0x604F7059, 0xC6387BED, 0xF7D06170,
                    0x18CE6AC7, 0xBEB96173, 0x8F517BEE, 0x24C3559E, 0x82B45E2A, 0xB35C44B7]
MUZZLE_PARTICLE_KEY = "MuzzleParticle"
SECOND_PAIR_KEY = 0x6CBC90FB
INT_LIST_KEY = 0x62BC23E7
TEXTURE_KEY = "Texture"
STATIC_MESH_KEY = "StaticMesh"
PROJECTILE_KEYS = {"bullet": ("ProjectileBullet", 1), "thrown": (0xAEB8F060, 0)}

ARMS_FIELDS = [
    ("name", 0x795A6533, TEXT, ""),
    ("animation_set", 0xB752F473, UINT_ARRAY, 0),
    ("animation_bank", 0xDDD8A92A, RESOURCE, 0),
]

TYPE_NAMES = {"weapons": "PlayerWeaponType", "arms": "PlayerArmsType"}


def _field(field_key, field_type, values):
    if field_type == TEXT:
        return {"key": key(field_key), "type": TEXT_FIELD, "text": values[0]}
    if field_type == RESOURCE:
        return {"key": key(field_key), "type": UINT_ARRAY, "u32": [key(v) for v in values]}
    data = {UINT_ARRAY: "u32", INT_ARRAY: "i32", FLOAT_ARRAY: "f32"}[field_type]
    if field_type == FLOAT_ARRAY:
        values = [float(v) for v in values]
    return {"key": key(field_key), "type": field_type, data: list(values)}


def _table_fields(record, table):
    return [_field(field_key, field_type, [record[name]])
            for name, field_key, field_type, _ in table if name in record]


def weapon_entry(record):
    fields = _table_fields(record, WEAPON_FIELDS)
    for i, value in enumerate(record.get("eject_ranges", [])):
        fields.append(_field(EJECT_RANGE_KEYS[i], FLOAT_ARRAY, [value]))
    fields += [_field(MUZZLE_PARTICLE_KEY, UINT_ARRAY, [v]) for v in record.get("particles", [])]
    fields += [_field(SECOND_PAIR_KEY, UINT_ARRAY, [v]) for v in record.get("second_pairs", [])]
    if "int_list" in record:
        fields.append(_field(INT_LIST_KEY, INT_ARRAY, record["int_list"]))
    fields += [_field(TEXTURE_KEY, RESOURCE, [v]) for v in record.get("textures", [])]
    fields += [_field(STATIC_MESH_KEY, RESOURCE, [v]) for v in record.get("meshes", [])]
    if "projectile" in record:
        field_key, _ = PROJECTILE_KEYS[record["projectile"]["key"]]
        fields.append(_field(field_key, UINT_ARRAY, [record["projectile"]["id"]]))
    fields += record.get("fields", [])
    return {"name": record["id"], "type": TYPE_NAMES["weapons"], "fields": fields}


def arms_entry(record):
    fields = _table_fields(record, ARMS_FIELDS) + record.get("fields", [])
    return {"name": record["id"], "type": TYPE_NAMES["arms"], "fields": fields}


def entries(description):
    """The stream entries of a "player_weapon_types" description, in writing order."""
    listed = [weapon_entry(r) for r in description.get("weapons", [])]
    listed += [arms_entry(r) for r in description.get("arms", [])]
    return listed


def every_key_weapon(weapon_id):
    """A weapon record that sets every key of the type, each to a value of its own."""
    record = {"id": weapon_id}
    for i, (name, _, field_type, _) in enumerate(WEAPON_FIELDS):
        if field_type == TEXT:
            record[name] = "rifle"
        elif field_type == RESOURCE:
            record[name] = f"missing_{name}"
        elif field_type == FLOAT_ARRAY:
            record[name] = 0.125 * (i + 1)
        else:
            record[name] = i + 1
    record["eject_ranges"] = [0.5 * (i + 1) for i in range(12)]
    record["particles"] = [71, 72, 73]
    record["second_pairs"] = [81, 82, 83]
    record["int_list"] = [-1, 2, -3, 4, 5]
    record["textures"] = ["missing_texture"]
    record["meshes"] = ["missing_mesh"]
    record["projectile"] = {"key": "bullet", "id": 0x1001}
    return record


def fuzz_seeds():
    """Seeds of the weapon_types fuzz target that hold player weapon and arms records."""
    from . import stream

    descriptions = {
        "player_every_key": {"player_weapon_types": {
            "weapons": [every_key_weapon(10)],
            "arms": [{"id": 11, "name": "arms_" + "x" * 40, "animation_set": 3,
                      "animation_bank": "missing_bank"}]}},
        "player_defaults": {"player_weapon_types": {"weapons": [{"id": 12}], "arms": [{"id": 13}]}},
        "player_odd_values": {"player_weapon_types": {"weapons": [
            {"id": 14, "move_speed_modifier": float("nan"), "handling_scale_b": float("inf"),
             "zoom": 0.0, "heat_per_shot": float("nan"), "clip_size": 0xFFFF,
             "int_list": list(range(9)), "particles": [1, 2, 3, 4]},
            {"id": 15, "zoom": float("inf"), "name": "n" * 64,
             "projectile": {"key": "thrown", "id": 2}}]}},
        # One summary item announcing what no pool could hold (65,536 records of 448 bytes) and
        # the stream could never carry: refused before the handler reserves room.
        "player_hostile_count": {
            "summary": [{"type": TYPE_NAMES["weapons"], "count": 65536},
                        {"type": TYPE_NAMES["arms"], "count": 1}],
            "player_weapon_types": {"weapons": [every_key_weapon(10)], "arms": [{"id": 11}]}},
        "player_too_many": {
            "summary": [{"type": TYPE_NAMES["weapons"], "count": 1},
                        {"type": TYPE_NAMES["arms"], "count": 1}],
            "player_weapon_types": {"weapons": [{"id": 16}, {"id": 17}],
                                    "arms": [{"id": 18}, {"id": 19}]}},
        "mod_types": {"mod_types": [
            {"name": "fuzz_mod", "kind": "number", "value": 1e10, "mode": "multiply"},
            {"name": "fuzz_mod", "kind": "number", "value": float("nan"), "mode": "add"},
            {"name": "flag", "kind": "boolean", "value": 2, "mode": "add", "mode_first": True},
            {"name": "odd", "kind": "number", "value": 1.0, "mode": "x" * 100}]},
    }
    return {name: stream.render(d) for name, d in descriptions.items()}
