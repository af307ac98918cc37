"""Animation images from their stored layouts: banks (a State with entries, transitions and a
shared table of animations), tables of animations, skeleton blocks and animated-object blocks,
with encoders of its own for all sixteen channel classes. Written from the formats, not from
the server's code.

Records are laid out depth first, each after the part already written, in the order in which
the server's walk visits the fields; a record used twice is written once. Every polymorphic
record starts with reloc.hash_string of its class name.
"""

import math
import struct

from . import crc
from .reloc import hash_string

PREFIX = "Kesta::Character::"
SECONDS_PER_FRAME = 0.033333335


class Writer:
    """Bytes with records appended at 4-byte boundaries and offsets patched later."""

    def __init__(self, root_word=False):
        self.data = bytearray()
        self.placed = {}  # id of a shared record -> its offset
        if root_word:
            self.u32(0)

    def here(self):
        return len(self.data)

    def align(self, to=4):
        while len(self.data) % to:
            self.data.append(0)

    def put(self, fmt, *values):
        at = len(self.data)
        self.data += struct.pack("<" + fmt, *values)
        return at

    def u32(self, v):
        return self.put("I", v & 0xFFFFFFFF)

    def i32(self, v):
        return self.put("i", v)

    def u16(self, v):
        return self.put("H", v & 0xFFFF)

    def i16(self, v):
        return self.put("h", v)

    def f32(self, v):
        return self.put("f", v)

    def raw(self, b):
        at = len(self.data)
        self.data += bytes(b)
        return at

    def begin(self, class_name):
        self.align()
        return self.u32(hash_string(PREFIX + class_name))

    def text(self, s):
        """A text field's bytes: a str in Latin-1, bytes as they are; a 0 after them."""
        self.align()
        at = self.raw((s if isinstance(s, (bytes, bytearray)) else s.encode("latin-1")) + b"\0")
        self.align()
        return at

    def patch32(self, at, v):
        struct.pack_into("<I", self.data, at, v & 0xFFFFFFFF)

    def pad_to(self, end):
        while len(self.data) < end:
            self.data.append(0)


# --- channels: each is a callable that writes itself and returns its offset ------------------

def _q16(v):
    return int(max(-32767.0, min(32767.0, v * 32767.0)))


def _r16(v):
    return int(v * 65535.0)


def f1_channel(values):
    def write(w):
        at = w.begin("F1Channel")
        w.u16(len(values))
        w.u16(0)
        for v in values:
            w.f32(v)
        return at
    return write


def f1_constant(value):
    def write(w):
        at = w.begin("F1Constant")
        w.f32(value)
        return at
    return write


def f1_linear(a, b):
    def write(w):
        at = w.begin("F1Linear")
        w.f32(a)
        w.f32(b)
        return at
    return write


def f1_cubic(a, b, c, d):
    def write(w):
        at = w.begin("F1Cubic")
        for v in (a, b, c, d):
            w.f32(v)
        return at
    return write


def f1_quant(values, bits):
    """Offset = the smallest value, scale = range / (2^bits - 1), codes rounded."""
    low, high = min(values), max(values)
    levels = (1 << bits) - 1
    scale = (high - low) / levels if high > low else 1.0
    codes = [int((v - low) / scale + 0.5) for v in values]

    def write(w):
        at = w.begin("F1Quant8" if bits == 8 else "F1Quant16")
        w.f32(low)
        w.f32(scale)
        w.u16(len(values))
        for code in codes:
            (w.raw(bytes([code])) if bits == 8 else w.u16(code))
        w.pad_to(at + (15 + len(values) if bits == 8 else 14 + 2 * len(values)))
        return at
    return write


def f3_channel(x, y, z):
    def write(w):
        at = w.begin("F3Channel")
        w.u32(0)
        w.u32(0)
        w.u32(0)
        for i, component in enumerate((x, y, z)):
            w.patch32(at + 4 + 4 * i, component(w))
        return at
    return write


def f3_constant(x, y, z):
    def write(w):
        at = w.begin("F3Constant")
        for v in (x, y, z):
            w.f32(v)
        return at
    return write


def _unit(q):
    length = math.sqrt(sum(c * c for c in q))
    return [c / length for c in q]


def f4_channel(quats):
    def write(w):
        at = w.begin("F4Channel")
        w.u16(len(quats))
        for q in quats:
            for c in _unit(q):
                w.i16(_q16(c))
        w.pad_to(at + 8 + 8 * len(quats))
        return at
    return write


def f4_constant(q):
    def write(w):
        at = w.begin("F4Constant")
        for c in q:
            w.i16(_q16(c))
        return at
    return write


def f4_single_axis(axis, angles):
    """Rotations by the angles (radians) about one unit axis."""
    length = math.sqrt(sum(c * c for c in axis))
    axis = [c / length for c in axis]

    def write(w):
        at = w.begin("F4SingleAxis")
        for c in axis:
            w.i16(_q16(c))
        w.u16(len(angles))
        for a in angles:
            w.i16(_q16(math.sin(a / 2)))
        w.pad_to(at + 14 + 2 * len(angles))
        return at
    return write


def f4_smallest3(quats):
    keys = [_unit(q) for q in quats]
    dropped = [max(range(4), key=lambda c, q=q: (abs(q[c]), c)) for q in keys]
    ranges = [0.0] * 4
    for q, d in zip(keys, dropped):
        for c in range(4):
            if c != d:
                ranges[c] = max(ranges[c], abs(q[c]))

    def write(w):
        at = w.begin("F4Smallest3")
        for r in ranges:
            w.u16(_r16(r))
        w.u16(len(keys))
        w.u16(0)
        for q, d in zip(keys, dropped):
            q = [-c for c in q] if q[d] < 0 else q
            packed = d << 30
            shifts = iter((20, 10, 0))
            for c in range(4):
                if c == d:
                    continue
                r = _r16(ranges[c]) / 65535.0
                code = int(round((q[c] + r) / (2 * r) * 1023)) if r > 0 else 0
                packed |= max(0, min(1023, code)) << next(shifts)
            w.u32(packed)
        return at
    return write


def f4_store(kept, quats):
    """kept: "XYZ", "XYW", "XZW" or "YZW"; the fourth component is dropped and must be the
    largest in magnitude of every key."""
    order = ["XYZW".index(ch) for ch in kept]
    dropped = ({0, 1, 2, 3} - set(order)).pop()
    keys = [_unit(q) for q in quats]
    keys = [[-c for c in q] if q[dropped] < 0 else q for q in keys]
    ranges = [max(abs(q[c]) for q in keys) for c in order]

    def write(w):
        at = w.begin("F4Store" + kept)
        for r in ranges:
            w.u16(_r16(r))
        w.u16(len(keys))
        for q in keys:
            packed = 0
            for field, (c, shift, levels) in enumerate(zip(order, (22, 11, 0), (1023, 2047, 2047))):
                r = _r16(ranges[field]) / 65535.0
                code = int(round((q[c] + r) / (2 * r) * levels)) if r > 0 else 0
                packed |= max(0, min(levels, code)) << shift
            w.u32(packed)
        return at
    return write


# --- animation data ---------------------------------------------------------------------------

def animation(duration, frames, joints):
    """joints: [(joint hash, rotation channel or None, translation channel or None)], written
    with their hashes ascending."""
    joints = sorted(joints, key=lambda j: j[0] & 0xFFFFFFFF)

    def write(w):
        at = w.begin("AnimationData")
        w.u32(0)
        w.f32(duration)
        w.u32(0)
        w.u32(0)
        w.u32(len(joints))
        for _ in joints:
            w.u32(0)
            w.u32(0)
        keys = w.begin("KeyList")
        w.u16(len(frames))
        for f in frames:
            w.u16(f)
        w.patch32(at + 12, keys)
        names = w.begin("JointList")
        w.u16(len(joints))
        w.u16(0)
        for h, _, _ in joints:
            w.u32(h)
        w.patch32(at + 16, names)
        for i, (_, rotation, translation) in enumerate(joints):
            if rotation is not None:
                w.patch32(at + 24 + 8 * i, rotation(w))
            if translation is not None:
                w.patch32(at + 28 + 8 * i, translation(w))
        return at
    return write


def table(entries):
    """A table of animations: [(name hash, animation writer)], sorted by hash; an image of its
    own (offsets from its start)."""
    entries = sorted(entries, key=lambda e: e[0] & 0xFFFFFFFF)
    w = Writer()
    w.u32(0)
    w.u32(0)
    w.u16(len(entries))
    w.u16(0)
    for h, _ in entries:
        w.u32(h)
        w.u32(0)
    for i, (_, write) in enumerate(entries):
        w.patch32(12 + 8 * i + 4, write(w))
    w.align(16)
    return bytes(w.data)


# --- operations -------------------------------------------------------------------------------

def play(animation_hash, fewest=1, most=1, events=()):
    """events: 12-byte records."""
    def write(w):
        at = w.begin("AnimationOperation")
        w.u32(fewest)
        w.u32(most)
        w.u32(0)
        w.u32(animation_hash)
        w.u16(len(events))
        for e in events:
            w.raw(e)
        w.pad_to(at + (48 if len(events) <= 2 else 24 + 12 * len(events)))
        return at
    return write


def event(frame, kind, value):
    return struct.pack("<HHII", frame, kind, value, 0)


def message():
    return lambda w: w.begin("MessageOperation")


def _parameters(w, names):
    fields = []
    for _ in names:
        fields.append(w.here())
        for _ in range(5):
            w.u32(0)
    return fields


# A parameter's name field is also the text of the Lua expression that the graph's owner
# evaluates for it (a name such as "Speed" reads as an undefined global: 0). Texts may be str
# or bytes (a precompiled chunk).
def _resolve_parameters(w, fields, names):
    for at, name in zip(fields, names):
        w.patch32(at, w.text(name))
        w.patch32(at + 4, len(name))
        block = w.u32(0)  # a 4-byte block the tool keeps beside the name
        w.patch32(at + 8, block)
        w.patch32(at + 12, 4)


def operator(kind, parameters=(), entries=(), triangles=()):
    def write(w):
        at = w.begin(kind)
        fields = _parameters(w, parameters)
        if kind in ("LinearBlendOperator", "PhaseMatchedLinearBlendOperator", "LinearBlendExOperator"):
            w.u32(len(entries))
            for a, b in entries:
                w.f32(a)
                w.f32(b)
        elif kind == "MatrixBlendOperator":
            w.u32(len(triangles))
            for t in triangles:
                for i in t:
                    w.u32(i)
        elif kind == "SelectionOperator":
            w.u32(0)
        _resolve_parameters(w, fields, parameters)
        return at
    return write


def operand(child, weight=None, point=None):
    def write(w):
        if point is not None:
            at = w.begin("MatrixBlendOperand")
            w.u32(0)
            w.f32(point[0])
            w.f32(point[1])
        elif weight is not None:
            at = w.begin("WeightedOperand")
            w.u32(0)
            w.u32(weight)
        else:
            at = w.begin("SimpleOperand")
            w.u32(0)
        w.patch32(at + 4, child(w))
        return at
    return write


def compound(op, operands):
    def write(w):
        at = w.begin("CompoundOperation")
        w.u32(len(operands))
        w.u32(0)
        for _ in operands:
            w.u32(0)
        w.patch32(at + 8, op(w))
        for i, o in enumerate(operands):
            w.patch32(at + 12 + 4 * i, o(w))
        return at
    return write


def shared(key, write):
    """A record written once and pointed to again by every later use."""
    def once(w):
        if key not in w.placed:
            w.placed[key] = write(w)
        return w.placed[key]
    return once


# --- banks ------------------------------------------------------------------------------------

def bank(entries, transitions=(), animations=None):
    """entries: [(name, operation writer)]; transitions: [(from, to, value)]; animations: the
    bytes of a shared table or None."""
    w = Writer()
    n = len(entries)
    w.u32(0)
    w.u32(0)
    w.raw(b"ASOb")
    for _ in range(3):
        w.u32(0)
    w.u32(0)  # 24 table offset
    w.u32(len(animations) if animations else 0)
    w.u32(0)  # 32 transitions
    w.u32(0)
    w.u32(n)
    w.u32(0)
    for _ in range(n):
        w.u32(0)
    if animations:
        w.align(16)
        w.patch32(24, w.raw(animations))
        w.align(16)
    if transitions:
        listed = w.u32(len(transitions))
        w.patch32(32, listed)
        for _ in transitions:
            w.u32(0)
        for i, (frm, to, value) in enumerate(transitions):
            record = w.u32(frm)
            w.u32(to)
            w.u32(value)
            w.u32(0)
            w.patch32(listed + 4 + 4 * i, record)
    for i, (name, op) in enumerate(entries):
        w.align()
        entry = w.u32(0)
        w.u32(0)
        w.u32(0)
        w.u32(len(name))
        w.patch32(48 + 4 * i, entry)
        if op is not None:
            w.patch32(entry + 4, op(w))
        if name:
            w.patch32(entry + 8, w.text(name))
    w.align(16)
    return bytes(w.data)


# --- skeletons --------------------------------------------------------------------------------

def skeleton(joints):
    """joints: [(name, parent index, rotation quaternion, translation)], parents first."""
    w = Writer()
    n = len(joints)
    w.u32(0)
    w.u32(0)
    w.u16(n)
    w.u16(0)
    for _ in joints:
        w.u32(0)
    w.pad_to(16 + 96 * (n - 1) if n else 16)
    for j, (name, parent, rotation, translation) in enumerate(joints):
        w.align()
        at = w.here()
        w.patch32(12 + 4 * j, at)
        inverse = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -translation[0], -translation[1], -translation[2], 1]
        for v in inverse:
            w.f32(v)
        w.u32(0)
        w.u32(len(name))
        w.u32(crc.crc32(name))
        w.i32(parent)
        for _ in range(4):
            w.u32(0)
        w.patch32(at + 64, w.text(name))
        w.patch32(at + 80, f4_channel([rotation])(w))
        w.patch32(at + 84, f3_channel(*(f1_constant(c) for c in translation))(w))
    w.align(16)
    return bytes(w.data)


def anim_object_block(records):
    """records: [(name, kind)] of 76 bytes each, the names after them."""
    w = Writer()
    w.raw(bytes([0, 0, len(records), 0]))
    for _, kind in records:
        w.raw(bytes(64))
        w.u32(kind)
        w.u32(0)
        w.u32(0)
    for i, (name, _) in enumerate(records):
        w.patch32(4 + 76 * i + 68, w.text(name))
        w.patch32(4 + 76 * i + 72, len(name))
    w.align(16)
    return bytes(w.data)


# --- the sample data --------------------------------------------------------------------------

# The four joints whose paths the locomotion states measure.
ROOT_JOINT = "character_root"
MEASURED_JOINTS = (ROOT_JOINT, "JO_pelvis", "JO_ball_L", "JO_ball_R")


def _hash_name(value, prefix):
    """The name of a clip or joint known only by its hash: a printable preimage."""
    return crc.preimage(value, prefix=prefix)


# The clips of the small Locomotion set: (name, kind, duration in seconds, path length, turn in
# radians, left positive). Rows 1 to 12 of the run states (the move, its two variants, the phase
# adjustment, the 90-degree turns, the four linear starts with their aim clips and the four
# linear ends), rows 33 to 36 of the walk states, and the aim clips of the run and the walk.
_RUN, _WALK = (0.8, 4.0), (1.0, 1.6)
_QUARTER = math.pi / 2
LOCOMOTION_CLIPS = [
    ("RUN", "move", *_RUN, 0.0), ("RUN_VAR1", "move", *_RUN, 0.0), ("RUN_VAR2", "move", *_RUN, 0.0),
    ("RUN_PHASE_ADJUST", "move", *_RUN, 0.0),
    ("RUN_TURN_LEFT_90", "turn", *_RUN, _QUARTER), ("RUN_TURN_RIGHT_90", "turn", *_RUN, -_QUARTER),
    (_hash_name(0x1335B519, "RUN_"), "start", *_RUN, _QUARTER),
    (_hash_name(0xA79AAEBC, "RUN_"), "start", *_RUN, -_QUARTER),
    (_hash_name(0xB892272A, "RUN_"), "start", *_RUN, 2 * _QUARTER),
    (_hash_name(0x1E9ADF56, "RUN_"), "start", *_RUN, -2 * _QUARTER),
    (_hash_name(0x0D05EEC5, "RUN_AIM_"), "start", *_RUN, _QUARTER),
    (_hash_name(0x28E10018, "RUN_AIM_"), "start", *_RUN, -_QUARTER),
    (_hash_name(0x37E9898E, "RUN_AIM_"), "start", *_RUN, 2 * _QUARTER),
    (_hash_name(0xCFAEC309, "RUN_AIM_"), "start", *_RUN, -2 * _QUARTER),
    (_hash_name(0x46C8A281, "RUN_"), "end", *_RUN, _QUARTER),
    (_hash_name(0xBD19268F, "RUN_"), "end", *_RUN, -_QUARTER),
    (_hash_name(0x8D5C7815, "RUN_"), "end", *_RUN, 2 * _QUARTER),
    (_hash_name(0x6A1F8496, "RUN_"), "end", *_RUN, -2 * _QUARTER),
    ("RUN_AIM_FORWARD", "move", *_RUN, 0.0), ("RUN_AIM_LEFT", "move", *_RUN, 0.0),
    ("RUN_AIM_RIGHT", "move", *_RUN, 0.0),
    ("WALK", "move", *_WALK, 0.0), ("WALK_PHASE_ADJUST", "move", *_WALK, 0.0),
    ("WALK_TRANS_FROM_RUN", "end", *_WALK, 0.0), ("WALK_TRANS_TO_RUN", "start", *_WALK, 0.0),
    ("WALK_AIM_FORWARD", "move", *_WALK, 0.0), ("WALK_AIM_LEFT", "move", *_WALK, 0.0),
    ("WALK_AIM_RIGHT", "move", *_WALK, 0.0),
]
# Tags that the clips' marker events set and the transitions are keyed by.
RUN_TAG = crc.crc32("RUN")
WALK_TAG = crc.crc32("WALK")
MARKER_EVENT = 0xC811
HOLD_EVENT = 0xC813


def _progress(kind, u):
    """The share of the path covered at u (0 to 1 of the clip): even for a move or a turn,
    accelerating for a start, slowing for an end."""
    if kind == "start":
        return u * u
    if kind == "end":
        return 1.0 - (1.0 - u) * (1.0 - u)
    return u


def clip_root_path(kind, duration, length, turn, time):
    """(x, y, heading) of the root at a time: along +y (heading 0), bending evenly through the
    turn over the path; heading h points along (-sin h, cos h)."""
    s = length * _progress(kind, min(max(time / duration, 0.0), 1.0))
    if abs(turn) < 1e-9:
        return 0.0, s, 0.0
    radius = length / abs(turn)
    heading = turn * s / length
    # An arc from the origin starting along +y, curving left (towards -x) for a positive turn.
    x = -math.copysign(radius * (1.0 - math.cos(abs(heading))), turn)
    y = radius * math.sin(abs(heading))
    return x, y, heading


def _clip(kind, duration, length, turn):
    last = int(round(duration / SECONDS_PER_FRAME))
    frames = list(range(0, last + 1, 2))
    if frames[-1] != last:
        frames.append(last)
    times = [f * SECONDS_PER_FRAME for f in frames]
    path = [clip_root_path(kind, duration, length, turn, t) for t in times]
    root_rotation = f4_channel([(0.0, 0.0, math.sin(h / 2), math.cos(h / 2)) for _, _, h in path])
    root_translation = f3_channel(f1_channel([x for x, _, _ in path]), f1_channel([y for _, y, _ in path]),
                                  f1_constant(0.0))
    # The pelvis bobs twice a cycle; the balls of the feet lift in turn.
    bob = [1.0 + 0.03 * math.cos(4 * math.pi * t / duration) for t in times]
    pelvis = f3_channel(f1_constant(0.0), f1_constant(0.0), f1_channel(bob))

    def ball(side, phase):
        lift = [max(0.0, 0.12 * math.sin(2 * math.pi * t / duration + phase)) for t in times]
        return f3_channel(f1_constant(side * 0.12), f1_constant(0.05), f1_channel([v - 1.0 for v in lift]))

    joints = [
        (crc.crc32(ROOT_JOINT), root_rotation, root_translation),
        (crc.crc32("JO_pelvis"), f4_constant((0, 0, 0, 1)), pelvis),
        (crc.crc32("JO_ball_L"), f4_constant((0, 0, 0, 1)), ball(-1.0, 0.0)),
        (crc.crc32("JO_ball_R"), f4_constant((0, 0, 0, 1)), ball(1.0, math.pi)),
    ]
    return animation(duration, frames, joints)


def locomotion_table():
    """The level's table: every clip of the Locomotion set by the hash of its name."""
    return table([(crc.crc32(name), _clip(kind, duration, length, turn))
                  for name, kind, duration, length, turn in LOCOMOTION_CLIPS])


def locomotion_bank():
    """The Locomotion bank: an entry per clip, named as the clip, playing it; the moves mark
    their tag at their first frame, the ends hold their last one; the transitions between the
    walk and the run."""
    entries = []
    for name, kind, duration, _, _ in LOCOMOTION_CLIPS:
        events = []
        if kind == "move":
            events.append(event(0, MARKER_EVENT, RUN_TAG if name.startswith("RUN") else WALK_TAG))
        if kind == "end":
            events.append(event(int(round(duration / SECONDS_PER_FRAME)), HOLD_EVENT, 1))
        entries.append((name, play(crc.crc32(name), events=events)))
    transitions = [(RUN_TAG, WALK_TAG, crc.crc32("WALK_TRANS_FROM_RUN")),
                   (WALK_TAG, RUN_TAG, crc.crc32("WALK_TRANS_TO_RUN"))]
    return bank(entries, transitions, locomotion_table())


# The avatar bodies' clips: (name, duration, pelvis height at the start and the end, root turn
# in radians about z, a left turn raising the heading, events). The pelvis of the sample
# soldier stands 1.0 above the root; crouched it is 0.5, so that a crouched body's head is
# lower by half a metre. A body plays from the set of the weapon class in its hands: 0xB580790C
# with nothing (or the smg, of no class), 0x5DD01248 with the rifle (a gun script's weapon,
# class 0x03EAA50A). Each set is a bank of these clips, the set's hash carried by the bank's
# name.
AVATAR_BODY_SET = 0xB580790C
AVATAR_BODY_BANK = _hash_name(AVATAR_BODY_SET, "AB_")
AVATAR_BODY_RIFLE_SET = 0x5DD01248
AVATAR_BODY_RIFLE_BANK = _hash_name(AVATAR_BODY_RIFLE_SET, "AB_")
AVATAR_BODY_BANKS = (AVATAR_BODY_BANK, AVATAR_BODY_RIFLE_BANK)
_CROUCHED = 0.5
AVATAR_BODY_CLIPS = [
    ("stand_idle", 1.0, 1.0, 1.0, 0.0, ()),
    ("stand_mv", 1.0, 1.0, 1.0, 0.0, ((0, 0xC80B, 1),)),
    ("stand2crouch", 0.4, 1.0, _CROUCHED, 0.0, ((12, 0xC820, 0),)),
    ("crouch_idle", 1.0, _CROUCHED, _CROUCHED, 0.0, ()),
    ("crouch2stand", 0.4, _CROUCHED, 1.0, 0.0, ()),
    ("crouch_mv", 1.0, _CROUCHED, _CROUCHED, 0.0, ()),
    ("stand_turn_left_45", 0.5, 1.0, 1.0, math.pi / 4, ()),
    ("stand_turn_right_45", 0.5, 1.0, 1.0, -math.pi / 4, ()),
    ("stand_turn_left_90", 0.5, 1.0, 1.0, math.pi / 2, ()),
    ("stand_turn_right_90", 0.5, 1.0, 1.0, -math.pi / 2, ()),
    ("stand_turn_left_180", 0.8, 1.0, 1.0, math.pi, ()),
    ("stand_turn_right_180", 0.8, 1.0, 1.0, -math.pi, ()),
    ("stand_death_head", 1.0, 1.0, 0.2, 0.0, ((15, 0xCB29, 0), (20, 0xCA1E, 3))),
]


def _avatar_body_clip(duration, start, end, turn):
    """Every joint of the sample soldier at its bind offset (a clip's joints stand for the whole
    pose), the root turning by `turn` and the pelvis going from `start` to `end` above it."""
    last = int(round(duration / SECONDS_PER_FRAME))
    frames = [0, last]
    joints = []
    for name, _parent, offset in SOLDIER_JOINTS:
        rotation = f4_constant((0, 0, 0, 1))
        translation = f3_constant(*offset)
        if name == ROOT_JOINT:
            rotation = f4_channel([(0.0, 0.0, 0.0, 1.0),
                                   (0.0, 0.0, math.sin(turn / 2), math.cos(turn / 2))])
        elif name == "JO_pelvis":
            translation = f3_channel(f1_constant(offset[0]), f1_constant(offset[1]),
                                     f1_channel([start, end]))
        joints.append((crc.crc32(name), rotation, translation))
    return animation(duration, frames, joints)


def avatar_body_entries():
    """The body clips as entries of a level's table: (name hash, animation writer)."""
    return [(crc.crc32(name), _avatar_body_clip(duration, start, end, turn))
            for name, duration, start, end, turn, _ in AVATAR_BODY_CLIPS]


# Lua expressions of the animation data: what the server's interpreter evaluates for the
# parameters of blends. The first byte of a precompiled chunk is 0x1B; this is the head that
# Lua 5.1's compiler writes (signature, version 0x51, format 0, little-endian, sizes of int,
# size_t, instruction and number, floating numbers), which the server refuses to load.
PRECOMPILED_CHUNK = b"\x1bLuaQ\x00\x01\x04\x08\x04\x08\x00"
LUA_EXPRESSIONS = {
    "forward": "GetMPAvatarFwdBlend()",
    "speed": "GetMPAvatarSpeed()",
    "peek": "GetMPAvatarPeek()",
    "sum": "1 + 2",
    "pi": "math.pi * 2 ^ 2",
    "undefined": "undefinedName * 2",
    # Faults the server must survive: a text that does not compile, one that never ends, one
    # that asks for memory without end, and a precompiled chunk.
    "broken": "GetMPAvatarSpeed( +",
    "endless": "(function() while true do end end)()",
    "hungry": "(function() local s = 'x' while true do s = s .. s end end)()",
    "precompiled": PRECOMPILED_CHUNK,
}
# State-choice scripts, as the data's selections hold them.
LUA_STATE_CHOICES = {
    "choice_set": "SetStateChoice(2.9)",
    "choice_branch": "if GetStateVariable('x') == 0 then SetStateChoice(3) else SetStateChoice(1) end",
    "choice_error": "SetStateChoice(5) SetStateChoice()",
    "choice_endless": "SetStateChoice(4) while true do end",
    "choice_hungry": "SetStateChoice(6) local t = {} local i = 1 while true do t[i] = 'v' .. i i = i + 1 end",
}


def expression_blend(text, below, above, keys=(-1.0, 1.0)):
    """A phase-matched blend of two operations on the expression `text`: `below` at the first
    key, `above` at the second (each key with a cycle of 1, so that both play at their own
    pace). Keys on either side of the expression's values make both operands play in step."""
    return compound(operator("PhaseMatchedLinearBlendOperator", [text], [(keys[0], 1.0), (keys[1], 1.0)]),
                    [operand(below), operand(above)])


# The blends of the avatar bodies' clips: the clip's entry becomes a blend of the clip (with its
# events) and the clip again (without them, so that each event comes once) on an expression,
# with keys beyond the expression's range. The two are the same pose: the blends change nothing
# a body shows, and every frame each asks the session's interpreter for its value.
AVATAR_BODY_BLENDS = {
    "stand_idle": (LUA_EXPRESSIONS["peek"], (-2.0, 2.0)),      # -1 .. 1
    "stand_mv": (LUA_EXPRESSIONS["forward"], (-1.0, 2.0)),     # 0 .. 1
    "crouch_mv": (LUA_EXPRESSIONS["speed"], (-10.0, 30.0)),    # units per second
}
# The faults nested inside the idle blend's first operand (its way to the clip), in order.
AVATAR_BODY_FAULTS = ("broken", "endless", "hungry", "precompiled")


def avatar_body_bank(blends=None, faults=()):
    """A body set's bank: an entry per body clip, named as the clip, with its events. `blends`
    (a dict like AVATAR_BODY_BLENDS) turns entries into expression blends; `faults` (names of
    LUA_EXPRESSIONS) nests a blend on each inside the first blend's clip, outermost first."""
    blends = blends or {}
    entries = []
    first = True
    for name, _, _, _, _, events in AVATAR_BODY_CLIPS:
        clip = play(crc.crc32(name), events=[event(f, k, v) for f, k, v in events])
        if name in blends:
            text, keys = blends[name]
            inner = clip
            if first:
                for fault in reversed(faults):
                    inner = expression_blend(LUA_EXPRESSIONS[fault], inner, play(crc.crc32(name)))
                first = False
            clip = expression_blend(text, inner, play(crc.crc32(name)), keys)
        entries.append((name, clip))
    return bank(entries)


def lua_expression_bank():
    """A bank with an entry per expression of LUA_EXPRESSIONS (named as the expression), each a
    blend of the showcase clip with itself on that expression."""
    clip = shared("clip", play(crc.crc32("SHOWCASE")))
    entries = [(name, expression_blend(text, clip, clip)) for name, text in LUA_EXPRESSIONS.items()]
    return bank(entries, (), channel_showcase_table())


def lua_script_seeds():
    """The lua_scripts fuzz target's seeds: each expression and state-choice text as it stands."""
    texts = {**LUA_EXPRESSIONS, **LUA_STATE_CHOICES}
    seeds = {f"{name}.lua": text if isinstance(text, bytes) else text.encode("latin-1")
             for name, text in texts.items()}
    seeds["empty.lua"] = b""
    return seeds


# The soldier's joints: mask A's 28 in their order (three known only by their hashes), then
# the gun, the prop, the magazine and the jaw. (name, parent name, offset from the parent)
_SOLDIER_HEADGEAR = _hash_name(0x95E6A2A3, "JO_")
_SOLDIER_SHOULDER_PAD = _hash_name(0x6FE99FC0, "JO_")
_SOLDIER_SWAY = _hash_name(0x5E0664F6, "JO_")
SOLDIER_JOINTS = [
    (ROOT_JOINT, None, (0, 0, 0)), ("JO_pelvis", ROOT_JOINT, (0, 0, 1.0)),
    ("JO_lumbar1", "JO_pelvis", (0, 0, 0.15)), ("JO_thoracic", "JO_lumbar1", (0, 0, 0.2)),
    ("JO_neck", "JO_thoracic", (0, 0, 0.25)), ("JO_head", "JO_neck", (0, 0, 0.1)),
    (_SOLDIER_HEADGEAR, "JO_head", (0, 0, 0.12)),
    ("JO_shoulder_L", "JO_thoracic", (-0.2, 0, 0.2)), ("JO_elbow_L", "JO_shoulder_L", (-0.3, 0, 0)),
    ("JO_wrist_L", "JO_elbow_L", (-0.25, 0, 0)), ("JO_object_L", "JO_wrist_L", (-0.08, 0, 0)),
    (_SOLDIER_SHOULDER_PAD, "JO_thoracic", (0.05, 0, 0.2)),
    ("JO_shoulder_R", "JO_thoracic", (0.2, 0, 0.2)), ("JO_elbow_R", "JO_shoulder_R", (0.3, 0, 0)),
    ("JO_wrist_R", "JO_elbow_R", (0.25, 0, 0)), ("JO_object_R", "JO_wrist_R", (0.08, 0, 0)),
    ("JO_hip_L", "JO_pelvis", (-0.1, 0, -0.05)), ("JO_knee_L", "JO_hip_L", (0, 0, -0.45)),
    ("JO_ankle_L", "JO_knee_L", (0, 0, -0.45)), ("JO_ball_L", "JO_ankle_L", (0, 0.12, -0.05)),
    ("JO_hip_R", "JO_pelvis", (0.1, 0, -0.05)), ("JO_knee_R", "JO_hip_R", (0, 0, -0.45)),
    ("JO_ankle_R", "JO_knee_R", (0, 0, -0.45)), ("JO_ball_R", "JO_ankle_R", (0, 0.12, -0.05)),
    (_SOLDIER_SWAY, ROOT_JOINT, (0, 0, 0.9)), ("JO_csw", "JO_thoracic", (0, -0.15, 0.1)),
    ("JO_helmet", "JO_head", (0, 0, 0.15)), ("JO_aim", "JO_thoracic", (0, 0.05, 0.1)),
    ("JO_gun", "JO_object_R", (0, 0.3, 0)), ("JO_prop", "JO_object_L", (0, 0.1, 0)),
    ("JO_mag", "JO_gun", (0, 0.1, -0.05)), ("JO_jaw", "JO_head", (0, 0.08, -0.05)),
]
# The soldier's joint masks as the joint indices they select, for the tests of the controller.
SOLDIER_MASK_A = list(range(28))
SOLDIER_MASK_B = [j for j in SOLDIER_MASK_A if SOLDIER_JOINTS[j][0] not in ("JO_ball_L", "JO_ball_R")]
SOLDIER_MASK_C = [0, 24]


def soldier_skeleton():
    names = [name for name, _, _ in SOLDIER_JOINTS]
    return skeleton([(name, names.index(parent) if parent else -1, (0, 0, 0, 1), offset)
                     for name, parent, offset in SOLDIER_JOINTS])


# The soldier with the hand joints its weapons hang at, beside the object joints.
ARMED_SOLDIER_JOINTS = SOLDIER_JOINTS + [
    ("lt_hand", "JO_wrist_L", (-0.08, 0, 0)), ("rt_hand", "JO_wrist_R", (0.08, 0, 0)),
]


def armed_soldier_skeleton():
    names = [name for name, _, _ in ARMED_SOLDIER_JOINTS]
    return skeleton([(name, names.index(parent) if parent else -1, (0, 0, 0, 1), offset)
                     for name, parent, offset in ARMED_SOLDIER_JOINTS])


def _turns(axis, angles):
    """Rotations by the angles (radians) about the unit axis."""
    length = math.sqrt(sum(c * c for c in axis))
    return [tuple(c / length * math.sin(a / 2) for c in axis) + (math.cos(a / 2),) for a in angles]


SHOWCASE_FRAMES = [0, 3, 6, 10, 15]
_SHOWCASE_ANGLES = [0.0, 0.3, 0.7, 1.0, 1.2]
# Turns past a half turn about an axis near the dropped one: distinct keys whose dropped
# component leads, two of them with w < 0, so that the decoder interpolates and negates.
_PAST_HALF = [2.4, 2.8, 3.1, 3.4, 3.8]
# The rotation of each showcase joint: its class and the quaternions its encoder is given.
SHOWCASE_ROTATIONS = [
    ("F4Channel", [(math.sin(a / 2) * 0.6, 0.1 * math.sin(a), math.sin(a / 2) * 0.8, math.cos(a / 2))
                   for a in _SHOWCASE_ANGLES]),
    ("F4Constant", [(0, 0.6, 0, 0.8)] * len(SHOWCASE_FRAMES)),
    ("F4SingleAxis", _turns((0, 1, 0), _SHOWCASE_ANGLES)),
    ("F4Smallest3", [(math.sin(a / 2) * 0.6, 0.1 * math.sin(a), math.sin(a / 2) * 0.8, math.cos(a / 2))
                     for a in _SHOWCASE_ANGLES]),
    ("F4StoreXYZ", [(math.sin(a / 2) * 0.6, 0.1 * math.sin(a), math.sin(a / 2) * 0.8, math.cos(a / 2))
                    for a in _SHOWCASE_ANGLES]),
    ("F4StoreXYW", _turns((0.2, 0.3, 0.93), _PAST_HALF)),
    ("F4StoreXZW", _turns((0.2, 0.93, 0.3), _PAST_HALF)),
    ("F4StoreYZW", _turns((0.93, 0.2, 0.3), _PAST_HALF)),
]


def _showcase_rotation(kind, quats):
    if kind == "F4Channel":
        return f4_channel(quats)
    if kind == "F4Constant":
        return f4_constant(quats[0])
    if kind == "F4SingleAxis":
        return f4_single_axis((0, 1, 0), _SHOWCASE_ANGLES)
    if kind == "F4Smallest3":
        return f4_smallest3(quats)
    return f4_store(kind[len("F4Store"):], quats)


def channel_showcase_table():
    """One animation whose joints use every channel class; joint i ("joint<i>") turns by
    SHOWCASE_ROTATIONS[i]."""
    values = [0.0, 0.5, 0.25, -1.0, 2.0]
    translations = [f3_channel(f1_channel(values), f1_constant(1.0), f1_linear(0.5, 2.0)),
                    f3_channel(f1_cubic(1, -1, 0.5, 0), f1_quant(values, 8), f1_quant(values, 16)),
                    f3_constant(1, 2, 3)]
    joints = []
    for i, (kind, quats) in enumerate(SHOWCASE_ROTATIONS):
        joints.append((crc.crc32(f"joint{i}"), _showcase_rotation(kind, quats), translations[i % len(translations)]))
    return table([(crc.crc32("SHOWCASE"), animation(0.5, SHOWCASE_FRAMES, joints))])


def operator_bank():
    """A bank with every operation, operator and operand kind, and a shared record."""
    clip = shared("clip", play(crc.crc32("SHOWCASE")))
    entries = [
        ("Play", clip),
        ("Mark", message()),
        ("Sequence", compound(operator("SequenceOperator"), [operand(clip), operand(message())])),
        ("Random", compound(operator("RandomOperator"), [operand(clip, weight=1), operand(message(), weight=2)])),
        ("Select", compound(operator("SelectionOperator", ["Stance"]), [operand(clip), operand(message())])),
        ("Linear", compound(operator("LinearBlendOperator", ["Speed"], [(0.0, 1.0), (1.0, 1.0)]),
                            [operand(clip), operand(clip)])),
        ("Phase", compound(operator("PhaseMatchedLinearBlendOperator", ["Speed"], [(0.0, 0.8), (4.0, 1.0)]),
                           [operand(clip), operand(clip)])),
        ("LinearEx", compound(operator("LinearBlendExOperator", ["A", "B", "C"], [(0.0, 0.0), (1.0, 1.0)]),
                              [operand(clip), operand(clip)])),
        ("Matrix", compound(operator("MatrixBlendOperator", ["X", "Y"], triangles=[(0, 1, 2)]),
                            [operand(clip, point=(0, 0)), operand(clip, point=(1, 0)), operand(clip, point=(0, 1))])),
    ]
    return bank(entries, [(1, 2, crc.crc32("Play"))], channel_showcase_table())


GRAPH_TAG_A = 7
GRAPH_TAG_B = 9


def _graph_clip(duration, pelvis_angle, step_y, turn=0.0):
    """Two keys: the root moves step_y along +y and turns by `turn` about z; the pelvis holds a
    turn about z."""
    last = int(round(duration / SECONDS_PER_FRAME))
    half = pelvis_angle / 2
    root = f4_channel([(0, 0, 0, 1), (0, 0, math.sin(turn / 2), math.cos(turn / 2))]) if turn else f4_constant((0, 0, 0, 1))
    joints = [
        (crc.crc32(ROOT_JOINT), root,
         f3_channel(f1_constant(0.0), f1_channel([0.0, step_y]), f1_constant(0.0))),
        (crc.crc32("JO_pelvis"), f4_constant((0, 0, math.sin(half), math.cos(half))), f3_constant(0, 0, 1.0)),
    ]
    return animation(duration, [0, last], joints)


def graph_bank():
    """The bank of the graph-instance tests: clips that start and end in pose group 7 or 9, a
    transition clip from 7 to 9, finite and looping entries, and a message that signals its
    layer. GRAPH_B holds its pelvis at 0.8 rad
    about z and turns its root by 0.6 rad."""
    clips = table([(crc.crc32("GRAPH_A"), _graph_clip(0.5, 0.0, 1.0)),
                   (crc.crc32("GRAPH_B"), _graph_clip(0.5, 0.8, 2.0, 0.6)),
                   (crc.crc32("GRAPH_T"), _graph_clip(0.2, 0.4, 0.5))])
    tag_a = [event(0, MARKER_EVENT, GRAPH_TAG_A)]
    tag_b = [event(0, MARKER_EVENT, GRAPH_TAG_B)]
    entries = [
        ("A", play(crc.crc32("GRAPH_A"), events=tag_a)),
        ("B", play(crc.crc32("GRAPH_B"), events=tag_b)),
        ("Trans", play(crc.crc32("GRAPH_T"))),
        ("LoopA", play(crc.crc32("GRAPH_A"), fewest=0, most=0, events=tag_a)),
        ("Plain", play(crc.crc32("GRAPH_B"))),
        ("Signal", message()),
    ]
    return bank(entries, [(GRAPH_TAG_A, GRAPH_TAG_B, crc.crc32("Trans"))], clips)


def exploding_bank(levels=6):
    """A bank of under 3 KB whose one entry is a chain of ten-operand blends, each level's
    operands all sharing the one compound of the level below: played, it would make
    1 + 10 + ... + 10^levels tasks."""
    def level(n):
        if n == 0:
            return shared("clip", play(crc.crc32("SHOWCASE")))
        below = shared(f"level{n - 1}", level(n - 1))
        entries = [(float(i), 0.0) for i in range(10)]
        return compound(operator("LinearBlendExOperator", ["A", "B", "C"], entries), [operand(below)] * 10)
    return bank([("Blend", level(levels))], (), channel_showcase_table())


def damaged_forms():
    """Images the server must refuse whole: {target: {file name: bytes}}."""
    whole = operator_bank()
    equal_keys = table([(1, animation(0.5, [0, 4, 4], [(7, f4_constant((0, 0, 0, 1)), None)]))])
    later_parent = skeleton([(ROOT_JOINT, -1, (0, 0, 0, 1), (0, 0, 0)), ("hips", 2, (0, 0, 0, 1), (0, 0, 1)),
                             ("knee", 1, (0, 0, 0, 1), (1, 0, 0))])
    no_joints = bytearray(skeleton([(ROOT_JOINT, -1, (0, 0, 0, 1), (0, 0, 0))]))
    struct.pack_into("<H", no_joints, 8, 0)
    return {
        "anim_bank": {"cut_half.bnk": whole[:len(whole) // 2], "equal_keys.bnk": bank([], (), equal_keys),
                      "exploding.bnk": exploding_bank()},
        "skeleton_block": {"later_parent.skl": later_parent, "no_joints.skl": bytes(no_joints)},
        "anim_object_block": {"cut.obj": anim_object_block([("door", 3)])[:60]},
    }


def seeds():
    """The fuzz seeds of the animation targets, sound and damaged: {target: {file name: bytes}}."""
    sound = {
        "anim_bank": {"locomotion.bnk": locomotion_bank(), "operators.bnk": operator_bank(),
                      "empty.bnk": bank([]), "graph.bnk": graph_bank(),
                      "lua_expressions.bnk": lua_expression_bank()},
        "lua_scripts": lua_script_seeds(),
        "skeleton_block": {"soldier.skl": soldier_skeleton(),
                           "one_joint.skl": skeleton([(ROOT_JOINT, -1, (0, 0, 0, 1), (0, 0, 0))]),
                           "three_joints.skl": skeleton([(ROOT_JOINT, -1, (0, 0, 0, 1), (0, 0, 0)),
                                                         ("hips", 0, (0, 0, 0.7071, 0.7071), (0, 0, 1)),
                                                         ("knee", 1, (0, 0, 0, 1), (1, 0, 0))])},
        "anim_object_block": {"two.obj": anim_object_block([("door", 3), ("crate", 13)]),
                              "none.obj": anim_object_block([])},
    }
    for target, files in damaged_forms().items():
        sound[target].update(files)
    return sound


def write_seeds(root):
    import pathlib
    for target, files in seeds().items():
        folder = pathlib.Path(root) / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (folder / name).write_bytes(data)
