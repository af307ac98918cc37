"""Archetype and mounted-gun definition records ("ArchetypeType" and "MMGDefinitionType") for
level streams.

An archetype's entry name is its key; its fields are one-value fields keyed by their name
hashes ("#hash"): u32 (type 5) for health, flags and bursts, i32 (type 4) for the unused value A
and the tactics list, f32 (type 8) for the rest. A mounted-gun definition's entry name is the
gun's definition name; its five fields are u32."""

from . import crc

ARCHETYPE_TYPE = "ArchetypeType"
MMG_TYPE = "MMGDefinitionType"

# Role: (hash, field type, pack kind).
ARCHETYPE_FIELDS = {
    "value_a": (0xBC5EB9F4, 4, "i32"),
    "health_0": (0x226A40FD, 5, "u32"),
    "health_1": (0xD73DB933, 5, "u32"),
    "health_2": (0x257D30CD, 5, "u32"),
    "critical": (0xA5C6D292, 5, "u32"),
    "option": (0x1C78FDFC, 5, "u32"),
    "nemesis": (0xBC3435E0, 5, "u32"),
    "flag_d": (0x94BB8E51, 5, "u32"),
    "target_range": (0x6F3410F9, 8, "f32"),
    "burst_min": (0x3401CBB4, 5, "u32"),
    "burst_max": (0x080CF4ED, 5, "u32"),
    "timing_min": (0xBFA002CD, 8, "f32"),
    "timing_max": (0x83AD3D94, 8, "f32"),
    "grenade_range": (0xCBC5A008, 8, "f32"),
    "value_b": (0xCD4F3ED3, 8, "f32"),
    "difficulty_0": (0x6AEB798E, 8, "f32"),
    "difficulty_1": (0x8C2A538F, 8, "f32"),
    "difficulty_2": (0x6DFC09BE, 8, "f32"),
    "value_c": (0xFDE92222, 8, "f32"),
    "aim_time": (0x6BFA4FD4, 8, "f32"),
    "forget_time": (0xB69E07BB, 8, "f32"),
    "tactics_list": (0x6AF953F6, 4, "i32"),
}

MMG_FIELDS = {
    "rig_definition": 0x2067F524,
    "player_weapon": 0x573A90B6,
    "soldier_weapon": 0x25571DB3,
    "model_a": 0x10B269DB,
    "model_b": 0x2F0675AB,
}


def _signed(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def archetype_entries(records):
    """Stream entries of [{"name": ..., role: value, ...}]; a text tactics list is hashed."""
    entries = []
    for record in records:
        fields = []
        for role, (hash_, field_type, kind) in ARCHETYPE_FIELDS.items():
            if role not in record:
                continue
            value = record[role]
            if role == "tactics_list" and isinstance(value, str):
                value = crc.crc32(value)
            if kind == "i32":
                value = _signed(value)
            fields.append({"key": f"#{hash_:08x}", "type": field_type, kind: [value]})
        entries.append({"name": record["name"], "type": ARCHETYPE_TYPE, "fields": fields})
    return entries


def mmg_entries(records):
    """Stream entries of [{"name": ..., role: value, ...}]."""
    return [{"name": r["name"], "type": MMG_TYPE,
             "fields": [{"key": f"#{h:08x}", "type": 5, "u32": [r[role] & 0xFFFFFFFF]}
                        for role, h in MMG_FIELDS.items() if role in r]}
            for r in records]


def fuzz_seeds():
    """Seeds of the resource_stream fuzz target: level streams, by file name."""
    from . import stream

    archetypes = archetype_entries([
        {"name": "a", "health_0": 150, "health_1": 200, "health_2": 250, "critical": 2,
         "target_range": 40.0, "aim_time": 0.5, "forget_time": 3.0, "tactics_list": "x"},
        {"name": "b", "value_a": -1, "nemesis": 1}])
    guns = mmg_entries([{"name": "gun", "rig_definition": 1, "player_weapon": 2,
                         "soldier_weapon": 3, "model_a": 4, "model_b": 5},
                        {"name": "other"}])
    descriptions = {
        "archetypes": {"entries": archetypes + guns},
        # Room for one of each, two of each listed: the rest are read and dropped.
        "archetypes_over_count": {
            "summary": [{"type": ARCHETYPE_TYPE, "count": 1}, {"type": MMG_TYPE, "count": 1}],
            "entries": archetypes + guns},
        # Two summaries of each: both add room.
        "archetypes_two_summaries": {
            "summary": [{"type": ARCHETYPE_TYPE, "count": 1}, {"type": MMG_TYPE, "count": 1},
                        {"type": ARCHETYPE_TYPE, "count": 1}, {"type": MMG_TYPE, "count": 1}],
            "entries": archetypes + guns},
    }
    return {name: stream.render(d) for name, d in descriptions.items()}
