"""The first-person weapon and arms data of a level stream: their skeletons, the level's table of
clips, and the animation banks of a weapon, of its hands and of the arms' spine, written from
the stored layouts (anim.py), independently of the server's code.

A stream description may hold
    "first_person": {"table": NAME,                      # the clip table's resource name
                     "skeletons": {NAME: PRESET, ...},   # skeleton resources, PRESET below
                     "banks": {BANK: {ENTRY: CLIP, ...}, ...}}
The entries come first in the stream (the weapon and arms records name the skeletons): the
skeletons and the table as "DefaultType" resources, then one "FileTypeAnimationGraph" entry
per bank, whose file name is "anim\\BANK.bnk". A CLIP is the length of the entry's own clip in
seconds (played once), or {"seconds": S, "loop": true} (played over and over); the clip of
entry E of bank B is named "B_E" in the table.

The skeleton PRESETs ("weapon", "small", "bare") list their joints in SKELETONS: every joint
but the spine's hangs at the root, so that its matrix in the bind pose is its offset alone.
"""

from . import anim, crc

ROOT = anim.ROOT_JOINT

# The joints of the arms' spine layer known only by their hashes, and the weapons' part A.
SPINE_HASHES = [0xDE46B4D6, 0x380F1CA5, 0xBFED3C6A, 0x9535D2CA]
PART_A_HASHES = [0xCCA55949, 0x55AC08F3, 0x22AB3865, 0xBCCFADC6, 0xCBC89D50, 0x52C1CCEA,
                 0x25C6FC7C, 0xB579E1ED, 0xC27ED17B, 0xFB17834C, 0x8C10B3DA, 0x1519E260,
                 0x621ED2F6, 0xFC7A4755, 0x8B7D77C3, 0x12742679, 0x657316EF, 0xF5CC0B7E,
                 0x82CB3BE8]
MUZZLE_A = 0xF82F5577
MUZZLE_B = 0x40C0C339  # also the muzzle flash's point
EJECT_POINT = 0x1154FB1E


def joint_name(value, prefix="JO_"):
    """A joint's name: the text itself, or a printable name of the hash."""
    return value if isinstance(value, str) else crc.preimage(value, prefix=prefix)


def _spine():
    names = [ROOT, "JO_pelvis", "JO_lumbar1"] + [joint_name(h) for h in SPINE_HASHES]
    offsets = [(0, 0, 0), (0, 0, 1.0), (0, 0, 0.1), (0, 0, 0.2), (0, 0, 0.2), (0, 0, 0.1),
               (0, 0.05, 0.05)]
    # A chain: each joint under the one before it.
    return [(n, i - 1, o) for i, (n, o) in enumerate(zip(names, offsets))]


PART_A_OFFSETS = [(0.01 * i, 0.2, 0.0) for i in range(len(PART_A_HASHES))]
# (name or hash, offset from the root) of the weapon's own joints.
WEAPON_POINTS = [("JO_gun", (0.0, 0.5, 0.0)), ("JO_mag", (0.0, 0.4, -0.1)),
                 (MUZZLE_A, (0.0, 0.8, 0.05)), (MUZZLE_B, (0.0, 0.75, 0.06)),
                 (EJECT_POINT, (0.05, 0.3, 0.08))]


def _weapon():
    joints = _spine()
    joints += [(joint_name(h), 0, o) for h, o in zip(PART_A_HASHES, PART_A_OFFSETS)]
    joints += [(joint_name(n), 0, o) for n, o in WEAPON_POINTS]
    return joints


def _small():
    """A smaller skeleton in another order: half of part A first, then the flash's muzzle (no
    first muzzle) and the ejection point, and the pelvis last."""
    joints = [(ROOT, -1, (0, 0, 0))]
    joints += [(joint_name(h), 0, o) for h, o in zip(PART_A_HASHES[::2], PART_A_OFFSETS[::2])]
    joints += [(joint_name(MUZZLE_B), 0, (0.0, 0.6, 0.0)), (joint_name(EJECT_POINT), 0, (0.0, 0.2, 0.0)),
               ("JO_pelvis", 0, (0, 0, 1.0))]
    return joints


SKELETONS = {
    "weapon": _weapon,
    "small": _small,
    # No muzzle, no ejection point, no mask joint but the root.
    "bare": lambda: [(ROOT, -1, (0, 0, 0)), ("JO_gun", 0, (0.0, 0.5, 0.0))],
}


def skeleton_joints(preset):
    """[(name, parent index, offset)] of a preset, in order."""
    return SKELETONS[preset]()


def skeleton_block(preset):
    return anim.skeleton([(name, parent, (0, 0, 0, 1), offset)
                          for name, parent, offset in skeleton_joints(preset)])


def clip_name(bank, entry):
    return f"{bank}_{entry}"


def _clip(seconds):
    """A clip of that length that holds the root still."""
    last = max(1, int(round(seconds / anim.SECONDS_PER_FRAME)))
    root = (crc.crc32(ROOT), anim.f4_constant((0, 0, 0, 1)), anim.f3_constant(0, 0, 0))
    return anim.animation(seconds, [0, last], [root])


def _length(clip):
    return clip["seconds"] if isinstance(clip, dict) else clip


def table(banks):
    return anim.table([(crc.crc32(clip_name(bank, entry)), _clip(_length(clip)))
                       for bank, entries in banks.items() for entry, clip in entries.items()])


def bank(name, entries):
    listed = []
    for entry, clip in entries.items():
        loops = 0 if isinstance(clip, dict) and clip.get("loop") else 1
        listed.append((entry, anim.play(crc.crc32(clip_name(name, entry)), fewest=loops, most=loops)))
    return anim.bank(listed)


def _resource(name, data):
    return {"name": name, "type": "DefaultType", "fields": [{"key": "Data", "type": 9, "hex": data.hex()}]}


def entries(description):
    """The stream entries of a "first_person" description, in writing order."""
    listed = [_resource(name, skeleton_block(preset))
              for name, preset in description.get("skeletons", {}).items()]
    banks = description.get("banks", {})
    if "table" in description:
        listed.append(_resource(description["table"], table(banks)))
    for name, bank_entries in banks.items():
        listed.append({"name": name, "type": "FileTypeAnimationGraph", "fields": [
            {"key": "Filename", "type": 1, "text": f"anim\\{name}.bnk"},
            {"key": "Data", "type": 9, "hex": bank(name, bank_entries).hex()}]})
    return listed
