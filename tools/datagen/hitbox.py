"""Hit-box tables of a skeleton's animation data, written from the stored layout.

A table is a 4-byte header whose third byte is the box count, then one 76-byte record per box:
    size (3 floats, full lengths along the box axes), axis X, axis Y, axis Z (3 floats each),
    centre (3 floats, joint space), two reserved words, the joint name as a 32-bit offset from
    the start of the image (NUL-terminated text), one reserved word.
All values little-endian. The names follow the records unless the caller places them.

A BOX is a dict: {"joint": NAME, "size": [a, b, c], "axes": [[x, y, z], [x, y, z], [x, y, z]],
"centre": [x, y, z]}; axes default to the unit axes and centre to the origin.
"""

import struct

HEADER_BYTES = 4
COUNT_BYTE = 2
RECORD_BYTES = 76
_RECORD = struct.Struct("<15f2III")
assert _RECORD.size == RECORD_BYTES

_UNIT_AXES = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]


def record(box, name_offset):
    """The 76 bytes of one box whose joint name lies at name_offset."""
    axes = box.get("axes", _UNIT_AXES)
    centre = box.get("centre", [0, 0, 0])
    values = list(box["size"]) + [v for axis in axes for v in axis] + list(centre)
    if len(values) != 15:
        raise ValueError("a box needs three sizes, three axes of three and a centre of three")
    return _RECORD.pack(*values, 0, 0, name_offset, 0)


def hit_box_table(boxes, offset=0, count=None):
    """The image of a table placed at `offset` (the bytes before it are zero), its joint names
    after the records. `count` overrides the header's count (for damaged tables)."""
    if len(boxes) > 255:
        raise ValueError("a table holds at most 255 boxes")
    names_at = offset + HEADER_BYTES + RECORD_BYTES * len(boxes)
    names = b""
    records = b""
    for box in boxes:
        records += record(box, names_at + len(names))
        names += box["joint"].encode("ascii") + b"\0"
    header = bytes([0, 0, len(boxes) if count is None else count, 0])
    return bytes(offset) + header + records + names


# A small skeleton's boxes: head, neck, pelvis, a forearm and a shin.
SAMPLE_BOXES = [
    {"joint": "JO_head", "size": [0.24, 0.26, 0.28], "centre": [0.0, 0.1, 0.0]},
    {"joint": "JO_neck", "size": [0.12, 0.12, 0.14]},
    {"joint": "JO_pelvis", "size": [0.36, 0.22, 0.2]},
    {"joint": "JO_elbow_L", "size": [0.4, 0.1, 0.12], "centre": [0.2, 0.0, 0.0]},
    {"joint": "JO_knee_R", "size": [0.1, 0.6, 0.1],
     "axes": [[0.0, 1.0, 0.0], [-1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]},
]


# The boxes of the sample soldier skeleton (anim.SOLDIER_JOINTS: standing at the origin facing
# +y, arms out along x, every joint unturned). A joint's x axis poses along -x, its y axis up
# and its z axis along +y (the hit zones' convention), so sizes read [across, up, forward].
# Every box's joint is in that skeleton.
SOLDIER_BOXES = [
    {"joint": "JO_head", "size": [0.14, 0.16, 0.16]},
    {"joint": "JO_neck", "size": [0.06, 0.02, 0.06], "centre": [0.0, -0.05, 0.0]},
    {"joint": "JO_thoracic", "size": [0.3, 0.2, 0.16], "centre": [0.0, 0.1, 0.0]},
    {"joint": "JO_lumbar1", "size": [0.26, 0.06, 0.14], "centre": [0.0, 0.03, 0.0]},
    {"joint": "JO_pelvis", "size": [0.3, 0.1, 0.16]},
    {"joint": "JO_shoulder_L", "size": [0.2, 0.06, 0.06], "centre": [0.15, 0.0, 0.0]},
    {"joint": "JO_elbow_L", "size": [0.15, 0.05, 0.05], "centre": [0.125, 0.0, 0.0]},
    {"joint": "JO_wrist_L", "size": [0.02, 0.04, 0.04], "centre": [0.05, 0.0, 0.0]},
    {"joint": "JO_shoulder_R", "size": [0.2, 0.06, 0.06], "centre": [-0.15, 0.0, 0.0]},
    {"joint": "JO_elbow_R", "size": [0.15, 0.05, 0.05], "centre": [-0.125, 0.0, 0.0]},
    {"joint": "JO_wrist_R", "size": [0.02, 0.04, 0.04], "centre": [-0.05, 0.0, 0.0]},
    {"joint": "JO_hip_L", "size": [0.08, 0.34, 0.1], "centre": [0.0, -0.22, 0.0]},
    {"joint": "JO_knee_L", "size": [0.06, 0.34, 0.08], "centre": [0.0, -0.22, 0.0]},
    {"joint": "JO_ankle_L", "size": [0.06, 0.0, 0.16], "centre": [0.0, 0.0, 0.06]},
    {"joint": "JO_hip_R", "size": [0.08, 0.34, 0.1], "centre": [0.0, -0.22, 0.0]},
    {"joint": "JO_knee_R", "size": [0.06, 0.34, 0.08], "centre": [0.0, -0.22, 0.0]},
    {"joint": "JO_ankle_R", "size": [0.06, 0.0, 0.16], "centre": [0.0, 0.0, 0.06]},
]


def fuzz_seeds():
    """Seed inputs of the fuzz target: name -> image (the table at offset 0)."""
    full = hit_box_table(SAMPLE_BOXES)
    return {
        "sample": full,
        "soldier": hit_box_table(SOLDIER_BOXES),
        "empty": hit_box_table([]),
        "one_box": hit_box_table(SAMPLE_BOXES[:1]),
        "count_past_end": hit_box_table(SAMPLE_BOXES[:2], count=9),
        "name_cut": full[:-3],
        "header_only": bytes([0, 0, 0, 0]),
    }
