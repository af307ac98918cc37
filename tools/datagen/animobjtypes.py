"""Animated-object types of a level stream ("AnimObjectType" and "LightAnimObjectType"
entries), written from the field table of the types, independently of the server's reader.

A stream description may hold "anim_object_types": {"resources": [RESOURCE, ...],
"records": [RECORD, ...]}; the resources become "DefaultType" entries first, then the records
become entries in the order given.
A RESOURCE is {"name": NAME, "boxes": "sample" | "soldier" | [BOX, ...]} (a hit-box table, see
hitbox.py: the small sample or the sample soldier's), {"name": NAME, "skeleton": "sample" |
"soldier"} (a two-joint skeleton block, or the sample soldier's of anim.py) or
{"name": NAME, "hex": H}.
A RECORD is a dict:
    {"id": N, "type": "AnimObjectType" | "LightAnimObjectType" (the default is the first),
     "drop_model": N, "head_index": N, "gear_index": N, "collision": NAME, "render_word": N,
     "scale": F, "flag": N, "disable_shadow": N, "words": [N, ...] (up to five, signed),
     "voice": N, "skeleton": NAME, "prop_model": N, "textures": ["Texture", ...],
     "unkept": N, "fields": [FIELD, ...]}   # further fields as stream.py takes them, last
A NAME is a text (its CRC-32, case kept), "#1a2b3c4d" or an int.

expected(record) gives the values the server's record holds after reading it.
"""

import struct

from . import anim, crc, hitbox

TYPE_NAMES = ("AnimObjectType", "LightAnimObjectType")
UINT_ARRAY = 5
INT_ARRAY = 4
FLOAT_ARRAY = 8

# (description key, field key, field type), in writing order.
FIELDS = [
    ("drop_model", 0x286794B6, UINT_ARRAY),
    ("head_index", crc.crc32("HeadIndex"), UINT_ARRAY),
    ("gear_index", crc.crc32("GearIndex"), UINT_ARRAY),
    ("render_word", 0xFDB5EA5D, UINT_ARRAY),
    ("scale", 0xBB3D059B, FLOAT_ARRAY),
    ("flag", 0xF86F5582, UINT_ARRAY),
    ("disable_shadow", crc.crc32("DisableShadow"), UINT_ARRAY),
    ("voice", crc.crc32("VoiceType"), INT_ARRAY),
    ("prop_model", 0xE076E2C6, UINT_ARRAY),
    ("unkept", 0x4B0DD4ED, INT_ARRAY),
]
WORD_KEYS = [0x424E7ADA, 0xDB472B60, 0xAC401BF6, 0x81D52FE8, 0x684B875C]
RESOURCE_FIELDS = [("collision", crc.crc32("CollisionData")), ("skeleton", crc.crc32("Skeleton"))]
TEXTURE_NAMES = ("Texture", "BodyTexture", "GearTexture")

SAMPLE_SKELETON = [(anim.ROOT_JOINT, -1, (0, 0, 0, 1), (0, 0, 0)),
                   ("JO_head", 0, (0, 0, 0, 1), (0.0, 0.0, 1.6))]

key = crc.key


def _field(field_key, field_type, values):
    data = {UINT_ARRAY: "u32", INT_ARRAY: "i32", FLOAT_ARRAY: "f32"}[field_type]
    if field_type == FLOAT_ARRAY:
        values = [float(v) for v in values]
    return {"key": field_key, "type": field_type, data: list(values)}


def collision_block(boxes):
    """A hit-box table as the animated-object data carries it: each record's last word holds
    the length of its joint name, so that the block is also a valid description block."""
    image = bytearray(hitbox.hit_box_table(boxes))
    for i, box in enumerate(boxes):
        at = hitbox.HEADER_BYTES + hitbox.RECORD_BYTES * i + 72
        struct.pack_into("<I", image, at, len(box["joint"]))
    return bytes(image)


NAMED_BOXES = {"sample": hitbox.SAMPLE_BOXES, "soldier": hitbox.SOLDIER_BOXES}


def resource_bytes(resource):
    if "boxes" in resource:
        boxes = resource["boxes"]
        return collision_block(NAMED_BOXES[boxes] if isinstance(boxes, str) else boxes)
    if "skeleton" in resource:
        if resource["skeleton"] == "soldier":
            return anim.soldier_skeleton()
        if resource["skeleton"] == "armed_soldier":
            return anim.armed_soldier_skeleton()
        return anim.skeleton(SAMPLE_SKELETON)
    return bytes.fromhex(resource["hex"])


def resource_entry(resource):
    return {"name": resource["name"], "type": "DefaultType",
            "fields": [{"key": "Data", "type": 9, "hex": resource_bytes(resource).hex()}]}


def entry(record):
    fields = []
    for name, field_key, field_type in FIELDS:
        if name in record:
            fields.append(_field(field_key, field_type, [record[name]]))
    for i, value in enumerate(record.get("words", [])):
        fields.append(_field(WORD_KEYS[i], INT_ARRAY, [value]))
    for name, field_key in RESOURCE_FIELDS:
        if name in record:
            fields.append(_field(field_key, UINT_ARRAY, [key(record[name])]))
    for texture in record.get("textures", []):
        fields.append(_field(crc.crc32(texture), UINT_ARRAY, [key("no_such_texture")]))
    fields += record.get("fields", [])
    return {"name": record["id"], "type": record.get("type", TYPE_NAMES[0]), "fields": fields}


def entries(description):
    """The stream entries of an "anim_object_types" description, in writing order."""
    listed = [resource_entry(r) for r in description.get("resources", [])]
    return listed + [entry(r) for r in description.get("records", [])]


def expected(record):
    """The server's record of a RECORD: {field name of the record: value}."""
    words = list(record.get("words", [])) + [0] * (5 - len(record.get("words", [])))
    return {
        "dropModelId": record.get("drop_model", 0),
        "unusedWords": [record.get("head_index", 0), record.get("gear_index", 0)],
        "renderWord": record.get("render_word", 0),
        "id": record["id"],
        "scale": float(record.get("scale", 1.0)),
        "flags": [1 if record.get("flag", 0) else 0, 1 if record.get("disable_shadow", 0) else 0,
                  1 if record.get("textures") else 0],
        "bodyWords": [w & 0xFFFFFFFF for w in words[:3]],
        "soldierWords": [w & 0xFFFFFFFF for w in words[3:]],
        "nameKey": 0,
        "voiceSet": record.get("voice", 0) & 0xFFFFFFFF,
        "propModelId": record.get("prop_model", 0),
    }


def fuzz_seeds():
    """Seeds of the resource_stream fuzz target: level streams, by file name."""
    from . import stream

    full = {"id": 21, "drop_model": 0x51, "head_index": 2, "gear_index": 3,
            "collision": "boxes", "render_word": 9, "scale": 1.25, "flag": 5,
            "disable_shadow": 7, "words": [1, -2, 3, -4, 5], "voice": -1,
            "skeleton": "skeleton", "prop_model": 77, "textures": ["GearTexture"], "unkept": 4}
    resources = [{"name": "boxes", "boxes": "sample"}, {"name": "skeleton", "skeleton": "sample"}]
    descriptions = {
        "anim_objects": {"anim_object_types": {"resources": resources, "records": [
            full, {"id": 4, "type": TYPE_NAMES[1], "collision": "boxes"}, {"id": 9}]}},
        "anim_objects_over_count": {
            "summary": [{"type": "DefaultType", "count": 2},
                        {"type": TYPE_NAMES[0], "count": 1},
                        {"type": TYPE_NAMES[1], "count": -3}],
            "anim_object_types": {"resources": resources, "records": [
                full, {"id": 5}, {"id": 6, "type": TYPE_NAMES[1]}]}},
        "anim_objects_damaged": {"anim_object_types": {
            "resources": [{"name": "boxes", "hex": hitbox.hit_box_table(
                hitbox.SAMPLE_BOXES[:2], count=9).hex()},
                {"name": "skeleton", "hex": "00000000"}],
            "records": [{"id": 1, "collision": "boxes", "skeleton": "skeleton"},
                        {"id": 2, "collision": "missing", "skeleton": "missing"}]}},
    }
    return {name: stream.render(d) for name, d in descriptions.items()}
