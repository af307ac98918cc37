"""Runtime rigs of a level: the six data types as level-stream entries, a rig skeleton with the
reference joint, a bank whose states carry soldiers in and out of the rigs with known durations
and markers, and a NumPy model of what the level's preparation makes of them (bound point
poses, direction bits, neighbours, the candidate points of a placed rig).

Written from the record layouts and field tables, independently of the server's code.
"""

import math

from . import anim, crc

try:
    import numpy as np
except ImportError:  # the records and images need no NumPy; only the model of the preparation does
    np = None

F32 = np.float32 if np is not None else float

# Type names and their keys.
TYPES = {
    "definition": "RuntimeRigDefinitionType",
    "entry": "RuntimeRigEntryDefinitionType",
    "exit": "RuntimeRigExitDefinitionType",
    "collection": "RuntimeRigCollectionType",
    "template": "RuntimeRigTemplateType",
    "instance": "RuntimeRigInstanceType",
}

# Field keys (name hashes; some names are known only by their hash).
F_TYPE, F_RADIUS, F_GRAPH = 0x2CECF817, 0x3CD06B6C, 0x4E637914
F_ENTRY_COUNT, F_EXIT_COUNT, F_PLAYER_COLLISION = 0xF24260BE, 0x011E0259, 0x79EE9B03
F_KINDS_A, F_KINDS_B, F_SKELETON = 0x5C5A5DF4, 0xE65D80AF, 0x24AECB7C
F_ROTATION, F_POSITION, F_DEFINITION = 0xD00AFAA7, 0xBF5A86A3, 0x276D2C08
F_POSE, F_STATE, F_REGISTER = 0xA489FB91, 0xE4B5AE33, 0x23FC7FE9
F_RIG_COUNT, F_COLLECTION, F_NEIGHBOR, F_VISIBILITY = 0xFBC4817D, 0xB31066E2, 0x6DFD3EE1, 0x2D3C0EB7

KIND_BITS = {0xE4E8E26F: 0x100000, 0xF36A3367: 0x200000, 0xB7C04189: 0x400000, 0xCF2F2659: 0x800000,
             0x38B3B911: 0x1000000, 0xA93C73D5: 0x2000000, 0x2A6C22FA: 0x4000000, 0x3DC166BB: 0x8000000}
COVER_POINT, ICS = 0xE4E8E26F, 0xA93C73D5
VISIBILITY_BITS = {"HighLeft": 0x100, "MiddleLeft": 0x200, "LowLeft": 0x400, "HighCenter": 0x800,
                   "MiddleCenter": 0x1000, "LowCenter": 0x2000, "HighRight": 0x4000, "MiddleRight": 0x8000,
                   "LowRight": 0x10000, "Left": 0x20000, "Right": 0x40000, "Back": 0x80000}

STATIC_RIGS = 0x2C5B2A96
COVER, AMBIENT_ICS = crc.crc32("Cover"), crc.crc32("AmbientICS")
# The joint the points are bound from; its name is found by its hash.
REFERENCE_JOINT = "RIG_KKOAAMGCEIEAAAAA"
REFERENCE_JOINT_HASH = 0x5E0664F6
SKELETON_SCALE = F32(1.092)
STEP = F32(0.016666668)

# The bank: its base name is the definitions' graph.
BANK_PATH = "anim\\Rigs.bnk"
GRAPH = crc.crc32("Rigs")
MARKER = anim.MARKER_EVENT

# Clips of the reference joint: name -> (duration, frames, [(rotation about z, translation)] per
# key, markers [(frame, value)]).
CLIPS = {
    "RIG_ENTER_FRONT": (0.5, [0, 15], [(0.5, (0.0, -2.0, 0.0)), (0.0, (0.0, 0.0, 0.0))], [(0, 21), (10, 51)]),
    "RIG_ENTER_LEFT": (0.5, [0, 15], [(0.0, (1.0, -0.5, 0.0)), (0.0, (0.0, 0.0, 0.0))], [(2, 721)]),
    "RIG_ENTER_CENTRE": (0.5, [0, 15], [(-0.25, (-0.3, -0.3, 0.2)), (0.0, (0.0, 0.0, 0.0))], []),
    # Exits end where the soldier stands after leaving: 30 steps of 1/60 s to the last key.
    "RIG_EXIT_RIGHT": (0.5, [0, 15], [(0.0, (0.0, 0.0, 0.0)), (1.0, (-1.0, -1.0, 0.0))], [(3, 721), (12, 722)]),
    # 0.0083 s is 0.498 frames at 60 per second: no step, the pose at time 0.
    "RIG_EXIT_SHORT": (0.0083, [0], [(0.0, (0.0, 2.0, 0.0))], [(0, 51)]),
}
# The bank's entries (states): each plays its clip once.
STATES = list(CLIPS)
MISSING_STATE = "RIG_NOT_IN_BANK"


def _clip_writer(name):
    duration, frames, keys, _ = CLIPS[name]
    rotations = [(0.0, 0.0, math.sin(a / 2), math.cos(a / 2)) for a, _ in keys]
    translations = [t for _, t in keys]
    if len(keys) == 1:
        rotation = anim.f4_constant(rotations[0])
        translation = anim.f3_constant(*translations[0])
    else:
        rotation = anim.f4_channel(rotations)
        translation = anim.f3_channel(*(anim.f1_channel([t[c] for t in translations]) for c in range(3)))
    return anim.animation(duration, frames, [(crc.crc32(REFERENCE_JOINT), rotation, translation)])


def rig_bank():
    clips = anim.table([(crc.crc32(name), _clip_writer(name)) for name in CLIPS])
    entries = [(name, anim.play(crc.crc32(name), events=[anim.event(f, MARKER, v) for f, v in CLIPS[name][3]]))
               for name in STATES]
    return anim.bank(entries, (), clips)


# The rig skeleton: the root and the reference joint (its rest pose is replaced by the clips).
SKELETON_JOINTS = [(anim.ROOT_JOINT, -1, (0, 0, 0, 1), (0, 0, 0)),
                   (REFERENCE_JOINT, 0, (0, 0, 0, 1), (0.0, 0.5, 1.0))]


def rig_skeleton():
    return anim.skeleton(SKELETON_JOINTS)


SKELETON_RESOURCE = crc.crc32("rig_skeleton")

# --- the level's records --------------------------------------------------------------------

def _signed(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def _i(key, *values):
    return {"key": key, "type": 4, "i32": [_signed(v) for v in values]}


def _u(key, *values):
    return {"key": key, "type": 5, "u32": [v & 0xFFFFFFFF for v in values]}


def _f(key, *values):
    return {"key": key, "type": 8, "f32": list(values)}


DEF_COVER, DEF_AMBIENT = crc.crc32("RigDefCover"), crc.crc32("RigDefAmbient")
TRUCK = crc.crc32("RigTruck")


def _point(kind, name, definition, state, position, rotation=None, pose=0, flag=False):
    fields = [_i(F_DEFINITION, definition), _i(F_STATE, crc.crc32(state)), _i(F_POSE, pose), _f(F_POSITION, *position)]
    if rotation is not None:
        fields.append(_f(F_ROTATION, *rotation))
    if flag:
        fields.append(_u(F_REGISTER, 1))
    return {"name": crc.crc32(name), "type": TYPES[kind], "fields": fields}


def _rig(kind, name, collection, definition, position, rotation, neighbours=(), visibility=()):
    fields = [_i(F_COLLECTION, collection), _i(F_DEFINITION, definition), _f(F_POSITION, *position),
              _f(F_ROTATION, *rotation)]
    for other, side in neighbours:
        fields.append(_i(F_NEIGHBOR, crc.crc32(other), crc.crc32(side)))
    if visibility:
        fields.append(_u(F_VISIBILITY, *(crc.crc32(v) for v in visibility)))
    return {"name": crc.crc32(name), "type": TYPES[kind], "fields": fields}


def records():
    """The level's rig entries in stream order."""
    turn = (0.0, 0.0, math.sin(0.3), math.cos(0.3))  # 0.6 rad about z, as the data gives it
    return [
        {"name": DEF_COVER, "type": TYPES["definition"], "fields": [
            _i(F_TYPE, COVER), _f(F_RADIUS, 3.0), _i(F_GRAPH, GRAPH), _u(F_ENTRY_COUNT, 3), _u(F_EXIT_COUNT, 2),
            _u(F_PLAYER_COLLISION, 1), _u(F_KINDS_A, COVER_POINT, 0x12345678), _u(F_KINDS_B, 0x2A6C22FA),
            _u(F_SKELETON, SKELETON_RESOURCE)]},
        {"name": DEF_AMBIENT, "type": TYPES["definition"], "fields": [
            _i(F_TYPE, AMBIENT_ICS), _i(F_GRAPH, GRAPH), _u(F_ENTRY_COUNT, 1), _u(F_EXIT_COUNT, 1),
            _u(F_KINDS_A, ICS)]},
        _point("entry", "RigCoverInFront", DEF_COVER, "RIG_ENTER_FRONT", (9.0, 9.0, 9.0), flag=True),
        _point("entry", "RigCoverInLeft", DEF_COVER, "RIG_ENTER_LEFT", (9.0, 9.0, 9.0), (0.0, 0.0, 0.0, 1.0)),
        # Not in the bank: keeps what the stream gives, no direction bit.
        _point("entry", "RigCoverInMissing", DEF_COVER, MISSING_STATE, (0.25, -3.0, 0.0), pose=77),
        _point("exit", "RigCoverOutRight", DEF_COVER, "RIG_EXIT_RIGHT", (0.0, 0.0, 0.0)),
        _point("exit", "RigCoverOutShort", DEF_COVER, "RIG_EXIT_SHORT", (0.0, 0.0, 0.0)),
        _point("entry", "RigAmbientIn", DEF_AMBIENT, "RIG_ENTER_CENTRE", (0.0, 0.0, 0.0)),
        # The exits of an ambient interaction are never prepared.
        _point("exit", "RigAmbientOut", DEF_AMBIENT, "RIG_EXIT_RIGHT", (5.0, 6.0, 7.0), pose=99),
        {"name": STATIC_RIGS, "type": TYPES["collection"], "fields": [_u(F_RIG_COUNT, 3), _f(F_RADIUS, 20.0)]},
        {"name": TRUCK, "type": TYPES["collection"], "fields": [
            _u(F_RIG_COUNT, 2), _f(F_RADIUS, 4.0), _u(F_REGISTER, 1)]},
        _rig("instance", "RigWallA", STATIC_RIGS, DEF_COVER, (10.0, 20.0, 0.0), (0.0, 0.0, 0.0, 2.0),
             [("RigWallB", "Right")], ["Right", "MiddleRight", "LowRight", "HighCenter"]),
        _rig("instance", "RigWallB", STATIC_RIGS, DEF_COVER, (12.0, 20.0, 0.0), turn,
             [("RigWallA", "Left"), ("RigWallC", "Right"), ("RigWallA", "Up")], ["Left", "Right", "Back"]),
        _rig("instance", "RigWallC", STATIC_RIGS, DEF_COVER, (14.0, 20.0, 0.0), (0.0, 0.0, 0.0, 1.0),
             [("RigWallB", "Left")], ["Left", "MiddleLeft", "LowLeft"]),
        _rig("template", "RigTruckFront", TRUCK, DEF_COVER, (0.0, 2.0, 0.0), (0.0, 0.0, 0.0, 1.0),
             [("RigTruckBack", "Right")]),
        _rig("template", "RigTruckBack", TRUCK, DEF_AMBIENT, (0.0, -2.0, 0.5), (0.0, 0.0, 1.0, 0.0),
             [("RigTruckFront", "Left")]),
    ]


def stream_description():
    return {"entries": records()}


def stream_bytes():
    from . import stream
    return stream.render(stream_description())


# --- the model of the preparation -----------------------------------------------------------

def stored_rotation(q):
    """What a record keeps of a Rotation field: w negated; a zero quaternion is the identity."""
    x, y, z, w = (F32(v) for v in q)
    if x == 0 and y == 0 and z == 0 and w == 0:
        w = F32(1.0)
    return np.array([x, y, z, -w], dtype=F32)


def rotate(q, p):
    """rotate(q, p) as the rigs turn a point by a stored rotation."""
    x, y, z, w = (float(v) for v in q)
    px, py, pz = (float(v) for v in p)
    return np.array([
        px * (1 - 2 * (y * y + z * z)) + py * 2 * (x * y + z * w) + pz * 2 * (x * z - y * w),
        px * 2 * (x * y - z * w) + py * (1 - 2 * (x * x + z * z)) + pz * 2 * (y * z + x * w),
        px * 2 * (x * z + y * w) + py * 2 * (y * z - x * w) + pz * (1 - 2 * (x * x + y * y)),
    ])


def hamilton(g, p):
    gx, gy, gz, gw = (float(v) for v in g)
    px, py, pz, pw = (float(v) for v in p)
    return np.array([gw * px + gx * pw + gy * pz - gz * py, gw * py + gy * pw + gz * px - gx * pz,
                     gw * pz + gz * pw + gx * py - gy * px, gw * pw - (gx * px + gy * py + gz * pz)])


def classify(x, y):
    x, y = F32(x), F32(y)
    if x * x + y * y < F32(0.25):
        return 0x1000
    if abs(y) > abs(x):
        return 0x800 if y > 0 else 0x80000
    return 0x20000 if x < 0 else 0x40000


def frame_count(duration):
    d = F32(duration)
    if not np.isfinite(d) or d < 0:
        return 0
    return int(math.trunc(float(d) * 60.0 + 0.5))


def _keyed_rotation(angle):
    """A turn about z as the channels store it: 16-bit components of the unit quaternion."""
    q = [0.0, 0.0, math.sin(angle / 2), math.cos(angle / 2)]
    return np.array([float(F32(anim._q16(c)) * (F32(1.0) / F32(32767.0))) for c in q])


def _clip_at(name, time):
    """(rotation quaternion, translation) of the reference joint at a time: keys interpolated
    (linear for translations, nlerp for the rotation as the two-key channels do)."""
    duration, frames, keys, _ = CLIPS[name]
    if len(keys) == 1:
        a, t = keys[0]
        q = _keyed_rotation(a)
        return q / np.linalg.norm(q), np.array(t, dtype=float)
    t0, t1 = frames[0] * anim.SECONDS_PER_FRAME, frames[-1] * anim.SECONDS_PER_FRAME
    f = min(max((time - t0) / (t1 - t0), 0.0), 1.0)
    (a0, p0), (a1, p1) = keys
    q0, q1 = _keyed_rotation(a0), _keyed_rotation(a1)
    q = q0 + (q1 - q0) * f if q0 @ q1 > 0 else q0 - (q1 + q0) * f
    return q / np.linalg.norm(q), np.array(p0) + (np.array(p1) - np.array(p0)) * f


def _row_matrix(q):
    x, y, z, w = q
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)],
                     [2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)],
                     [2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)]])


def bound_pose(state, is_exit):
    """(position, rotation matrix rows) of a point bound to a state: the reference joint's global
    matrix (its local pose times the root's scale) inverted, after the exit has played."""
    duration = CLIPS[state][0]
    n = frame_count(duration) if is_exit else 0
    elapsed = 0.0
    for _ in range(n):
        elapsed = min(elapsed + float(STEP), duration)
        if not duration > elapsed + 0.001:
            break
    q, t = _clip_at(state, elapsed)
    g = np.eye(4)
    g[:3, :3] = _row_matrix(q)
    g[3, :3] = t
    g = g @ np.diag([float(SKELETON_SCALE)] * 3 + [1.0])
    inverse = np.linalg.inv(g)
    rows = inverse[:3, :3] / np.linalg.norm(inverse[:3, :3], axis=1)[:, None]
    return inverse[3, :3], rows


def marker(state, is_exit):
    marks = CLIPS[state][3]
    if not marks:
        return 0
    chosen = max(marks, key=lambda m: m[0]) if is_exit else min(marks, key=lambda m: m[0])
    return chosen[1]


def prepared_points():
    """Every definition's points after preparation, in definition order: entries then exits,
    each {name, position, rows (None when not bound), flags, pose, state}."""
    out = []
    for definition in [r for r in records() if r["type"] == TYPES["definition"]]:
        def_type = [f["i32"][0] for f in definition["fields"] if f["key"] == F_TYPE][0] & 0xFFFFFFFF
        for kind in ("entry", "exit"):
            for record in records():
                if record["type"] != TYPES[kind]:
                    continue
                fields = {f["key"]: f for f in record["fields"]}
                if fields[F_DEFINITION]["i32"][0] & 0xFFFFFFFF != definition["name"]:
                    continue
                state_hash = fields[F_STATE]["i32"][0] & 0xFFFFFFFF
                state = next((s for s in STATES if crc.crc32(s) == state_hash), None)
                flags = 0x40 if kind == "entry" and F_REGISTER in fields else 0
                rotation = (stored_rotation(fields[F_ROTATION]["f32"]) if F_ROTATION in fields
                            else np.array([0, 0, 0, 1], dtype=F32))
                point = {"name": record["name"], "state": state_hash, "rows": None, "rotation": rotation,
                         "position": np.array(fields[F_POSITION]["f32"]), "pose": fields[F_POSE]["i32"][0] & 0xFFFFFFFF,
                         "flags": flags, "bound": False}
                prepared = not (kind == "exit" and def_type == AMBIENT_ICS)
                if prepared and state is not None:
                    position, rows = bound_pose(state, kind == "exit")
                    point.update(position=position, rows=rows, pose=marker(state, kind == "exit"), bound=True)
                    point["flags"] |= classify(position[0], position[1])
                out.append(point)
    return out


def static_rigs():
    """The static collection's rigs as the records keep them, in list order (the reverse of
    the stream's): {name, position, rotation (normalised), flags (without the definition's)}."""
    rigs = []
    for record in records():
        if record["type"] != TYPES["instance"]:
            continue
        fields = {f["key"]: f for f in record["fields"]}
        if fields[F_COLLECTION]["i32"][0] & 0xFFFFFFFF != STATIC_RIGS:
            continue
        q = stored_rotation(fields[F_ROTATION]["f32"]).astype(float)
        flags = 0x4
        for v in fields.get(F_VISIBILITY, {"u32": []})["u32"]:
            flags |= next((bit for name, bit in VISIBILITY_BITS.items() if crc.crc32(name) == v), 0)
        rigs.append({"name": record["name"], "position": np.array(fields[F_POSITION]["f32"]),
                     "rotation": q / np.linalg.norm(q), "flags": flags})
    return list(reversed(rigs))


def candidates(rig_position, rig_rotation, points):
    """World candidates of a rig's points: position plus the turned point, and the product of
    the rig's rotation and the point's."""
    return [(np.asarray(rig_position) + rotate(rig_rotation, p["position"]), hamilton(rig_rotation, p["rotation"]))
            for p in points]


def counts():
    """What the preparation's log line reports for these records."""
    points = prepared_points()
    return {"definitions": 2, "points": sum(1 for p in points if not (p["name"] == crc.crc32("RigAmbientOut"))),
            "bound": sum(1 for p in points if p["bound"]), "collections": 2, "static": 3}


def level_table_entries():
    """The entries of a level's shared table: the Locomotion clips and the rig clips."""
    entries = [(crc.crc32(name), anim._clip(kind, duration, length, turn))
               for name, kind, duration, length, turn in anim.LOCOMOTION_CLIPS]
    entries += [(crc.crc32(name), _clip_writer(name)) for name in CLIPS]
    return entries


def level_table():
    """A level's shared table holding the Locomotion clips and the rig clips."""
    return anim.table(level_table_entries())


def level_entries():
    """What a level streams for its rigs: the rig skeleton (the resource the definitions'
    Skeleton field names) and the rig bank, then the records."""
    return [
        {"name": "rig_skeleton", "type": "DefaultType",
         "fields": [{"key": "Data", "type": 9, "hex": rig_skeleton().hex()}]},
        {"name": "Rigs", "type": "FileTypeAnimationGraph", "fields": [
            {"key": "Filename", "type": 1, "text": BANK_PATH},
            {"key": "Data", "type": 9, "hex": rig_bank().hex()}]},
    ] + records()


def seeds():
    """Fuzz seeds of the rig targets: {target: {file name: bytes}}."""
    return {
        "resource_stream": {"rigs": stream_bytes()},
        "rig_prepare": {"rigs": stream_bytes(),
                        "rigs_cut": stream_bytes()[:300]},
    }


def write_seeds(root):
    import pathlib
    for target, files in {**seeds(), **anim_seeds()}.items():
        folder = pathlib.Path(root) / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (folder / name).write_bytes(data)


def anim_seeds():
    """The bank and the skeleton, as animation seeds the tests read."""
    return {"anim_bank": {"rigs.bnk": rig_bank()}, "skeleton_block": {"rig.skl": rig_skeleton()}}

