"""Component files of compartments: a 100-byte header of 25 words, then what it points to, laid
out in the order the loader walks it (offsets from the file's start, 0 for none).

Header words (by byte offset): 8 data area, 12 its size, 20 animated-shape table, 28 and 36 the
two swap-shape tables, 44 keyed-blob table, 52 and 60 two further blob tables, 68 instance-model
list, 76 material-animation track list, 84 record A, 88 record B, 92 the partition tree root.
Blob table: i32 count, then count {offset, size}; blobs start at 128-byte boundaries. Counted
list: i32 count, then count offsets. Track definition: 44-byte head (speed f32, max speed f32,
fixed speed, play mode, stepped, fixed start, words 6-9 zero, count at 40) then count 28-byte
entries. Instance model: {blob table offset, count, 0, 0} then count 80-byte entries. Records
A and B: {0, count, 0} then count 20-byte entries. Animated-shape blob (28 bytes and more):
name 0-3, mode at 5, frame count i32 at 16, speed f32 at 20, frame f32 at 24.

Description (a dict):
    {"blobs": {NAME: {"shape": {"name": "ab01", "mode": "L", "frames": N, "speed": F,
                                "frame": F, "size": N}} or {"size": N, "seed": S}},
     "animated_shapes": [NAME, ...], "swap_shapes": [...], "swap_shapes2": [...],
     "keyed_blobs": [...], "blob_table_a": [...], "blob_table_b": [...],
     "data": N,                            # a data area of N bytes
     "tracks": [{"count": N, "speed": F, "max_speed": F, "fixed_speed": 0/1, "play_mode": N,
                 "stepped": 0/1, "fixed_start": 0/1}, ...],
     "instance_models": [{"entries": N, "blobs": [NAME, ...]}, ...],
     "record_a": N, "record_b": N,           # entry counts
     "tree": TREE,                           # {"branch": [TREE or null, TREE or null]},
                                             # {"leaf": [group record count, ...]} or {"node": 1}
     "header": {BYTE_OFFSET: VALUE}, "words": [[OFFSET, VALUE], ...],  # damaged forms
     "truncate": N}
A blob named by several tables is laid out once, after the first table that names it.
"""

import struct

from .reloc import hash_string

HEADER_SIZE = 100
BLOB_ALIGN = 128
TABLE_FIELDS = [("animated_shapes", 20), ("swap_shapes", 28), ("swap_shapes2", 36),
                ("keyed_blobs", 44), ("blob_table_a", 52), ("blob_table_b", 60)]
NODE_TYPES = {"node": "PartitionNode", "branch": "BranchNode", "leaf": "LeafNode"}


def shape_blob(shape):
    size = max(shape.get("size", 28), 28)
    out = bytearray(size)
    out[0:4] = shape.get("name", "aaaa").encode("latin-1")[:4].ljust(4, b"\0")
    out[5] = ord(shape.get("mode", "L"))
    struct.pack_into("<iff", out, 16, shape.get("frames", 4), shape.get("speed", 1.0),
                     shape.get("frame", 0.0))
    return bytes(out)


def _blob_bytes(blob):
    if "shape" in blob:
        return shape_blob(blob["shape"])
    return bytes((i * 11 + blob.get("seed", 0)) & 0xFF for i in range(blob.get("size", 16)))


class _Layout:
    def __init__(self, blobs):
        self.out = bytearray(HEADER_SIZE)
        self.blobs = blobs
        self.placed = {}

    def align(self, to):
        self.out.extend(b"\0" * (-len(self.out) % to))

    def put(self, data, align=4):
        self.align(align)
        at = len(self.out)
        self.out.extend(data)
        return at

    def reserve(self, size, align=4):
        return self.put(b"\0" * size, align)

    def word(self, at, value):
        struct.pack_into("<I", self.out, at, value & 0xFFFFFFFF)

    def blob_table(self, names):
        at = self.reserve(4 + 8 * len(names))
        self.word(at, len(names))
        for i, name in enumerate(names):
            if name not in self.placed:
                data = _blob_bytes(self.blobs[name])
                self.placed[name] = (self.put(data, BLOB_ALIGN), len(data))
                self.align(BLOB_ALIGN)
            self.word(at + 4 + 8 * i, self.placed[name][0])
            self.word(at + 8 + 8 * i, self.placed[name][1])
        return at

    def counted_list(self, count):
        at = self.reserve(4 + 4 * count)
        self.word(at, count)
        return at

    def tree(self, tree):
        if tree is None:
            return 0
        (kind, value), = tree.items()
        size = 72 if kind == "node" else 80
        at = self.reserve(size)
        self.word(at, hash_string(NODE_TYPES[kind]))
        struct.pack_into("<II", self.out, at + 4, len(self.out) & 0xFF, 0)
        struct.pack_into("<3f", self.out, at + 12, 1.0, 2.0, 3.0)
        struct.pack_into("<9f", self.out, at + 24, 1, 0, 0, 0, 1, 0, 0, 0, 1)
        if kind == "branch":
            for i, child in enumerate(value):
                self.word(at + 72 + 4 * i, self.tree(child))
        elif kind == "leaf":
            group_list = self.counted_list(len(value))
            self.word(at + 72, group_list)
            for i, count in enumerate(value):
                group = self.reserve(4 + 20 * count)
                self.word(group, count)
                for r in range(20 * count):
                    self.out[group + 4 + r] = (r * 3 + i) & 0xFF
                self.word(group_list + 4 + 4 * i, group)
        return at


def render(description):
    layout = _Layout(description.get("blobs", {}))
    header = {}
    if description.get("data"):
        header[8] = layout.reserve(description["data"], BLOB_ALIGN)
        header[12] = description["data"]
        layout.align(BLOB_ALIGN)
    for name, at in TABLE_FIELDS:
        if name in description:
            header[at] = layout.blob_table(description[name])
    if "tracks" in description:
        tracks = description["tracks"]
        header[76] = listed = layout.counted_list(len(tracks))
        for i, track in enumerate(tracks):
            count = track.get("count", 0)
            at = layout.reserve(44 + 28 * count)
            struct.pack_into("<ffIIII", layout.out, at, track.get("speed", 1.0),
                             track.get("max_speed", 1.0), track.get("fixed_speed", 1),
                             track.get("play_mode", 1), track.get("stepped", 0),
                             track.get("fixed_start", 1))
            layout.word(at + 40, count)
            layout.word(listed + 4 + 4 * i, at)
    if "instance_models" in description:
        models = description["instance_models"]
        header[68] = listed = layout.counted_list(len(models))
        for i, model in enumerate(models):
            entries = model.get("entries", 0)
            at = layout.reserve(16 + 80 * entries)
            layout.word(at + 4, entries)
            layout.word(listed + 4 + 4 * i, at)
            if "blobs" in model:
                layout.word(at, layout.blob_table(model["blobs"]))
    for name, at in (("record_a", 84), ("record_b", 88)):
        if name in description:
            count = description[name]
            record = layout.reserve(12 + 20 * count)
            layout.word(record + 4, count)
            header[at] = record
    if description.get("tree") is not None:
        header[92] = layout.tree(description["tree"])
    header.update({int(k): v for k, v in description.get("header", {}).items()})
    for at, value in header.items():
        layout.word(at, value)
    for at, value in description.get("words", []):
        layout.word(at, value)
    out = bytes(layout.out)
    if "truncate" in description:
        out = out[: description["truncate"]]
    return out


def write(description, path):
    with open(path, "wb") as file:
        file.write(render(description))
