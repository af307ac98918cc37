"""A level's script-data block with its trigger-volume tree, little-endian, written from a
description:

    {"tree": NODE,                  # the root node (null: word 9 is 0, no tree)
     "patch": [{"at": "node:0", "plus": 4, "u32": 0},          # damaged forms, after layout:
               {"at": "cell:1", "plus": 40, "offset_of": "cell:0"}],   # u8, u16, u32, f32,
     "truncate": 100}               # or the offset of another place; the block cut short

    NODE = {"split": 1.5, "axis": 0, "left": NODE or CELL, "right": NODE or CELL}
    CELL = {"box": [min x, max x, min y, max y, min z, max z],
            "entries": [3, 0xC005],  # u16: world index in the low 14 bits, 0xC000 whole cell
            "lists": [a, b, c],      # element counts of lists A, B and C (4 zero bytes each)
            "extra": true}           # a further word at 52 pointing at 4 zero bytes

Layout: ten header words (word 9 the root's offset), then the nodes in pre-order (left child
first, 16 bytes: split f32, left and right offsets, left-is-cell and right-is-cell bytes,
axis byte, a pad byte), the cells in the same order (56 bytes: entry count u32, counts of A,
B and C u16, a pad u16, the box, offsets of list C, the entries, A, B and the word at 52),
then each cell's lists. An empty list's offset is 0. Places: "header", "node:N", "cell:N",
"entries:N" (the N-th cell's entry list). build() answers the block; layout() the places too.
"""

import struct

HEADER_WORDS = 10
ROOT_WORD = 9
NODE_SIZE = 16
CELL_SIZE = 56
WHOLE_CELL = 0xC000


def is_cell(item):
    return "box" in item or "entries" in item


def layout(description):
    """The block and its places {name: offset}."""
    root = description.get("tree")
    nodes, cells = [], []

    def collect(item):
        # Iterative pre-order, left first, as the tree is walked.
        stack = [item]
        while stack:
            current = stack.pop()
            if is_cell(current):
                cells.append(current)
                continue
            nodes.append(current)
            stack.append(current["right"])
            stack.append(current["left"])

    if root is not None:
        if is_cell(root):
            raise ValueError("the root must be a node")
        collect(root)
    places = {"header": 0}
    at = 4 * HEADER_WORDS
    node_at = {}
    for i, node in enumerate(nodes):
        node_at[id(node)] = places[f"node:{i}"] = at
        at += NODE_SIZE
    cell_at = {}
    for i, cell in enumerate(cells):
        cell_at[id(cell)] = places[f"cell:{i}"] = at
        at += CELL_SIZE
    lists = []   # (cell index, kind, offset, bytes)
    for i, cell in enumerate(cells):
        entries = cell.get("entries", [])
        if entries:
            places[f"entries:{i}"] = at
            lists.append((i, "entries", at, struct.pack(f"<{len(entries)}H", *entries)))
            at += 2 * len(entries)
            at += (-at) % 4
        for kind, count in zip("abc", cell.get("lists", [0, 0, 0])):
            if count:
                lists.append((i, kind, at, bytes(4 * count)))
                at += 4 * count
        if cell.get("extra"):
            lists.append((i, "extra", at, bytes(4)))
            at += 4
    block = bytearray(at)
    if root is not None:
        struct.pack_into("<I", block, 4 * ROOT_WORD, node_at[id(root)])

    def offset_of(item):
        return cell_at[id(item)] if is_cell(item) else node_at[id(item)]

    for node in nodes:
        here = node_at[id(node)]
        struct.pack_into("<fIIBBBB", block, here, float(node.get("split", 0.0)),
                         offset_of(node["left"]), offset_of(node["right"]),
                         int(is_cell(node["left"])), int(is_cell(node["right"])),
                         int(node.get("axis", 0)), 0)
    list_at = {(i, kind): offset for i, kind, offset, _ in lists}
    for i, cell in enumerate(cells):
        here = cell_at[id(cell)]
        a, b, c = cell.get("lists", [0, 0, 0])
        box = cell.get("box", [0.0] * 6)
        struct.pack_into("<IHHHH6f", block, here, len(cell.get("entries", [])), a, b, c, 0,
                         *[float(v) for v in box])
        struct.pack_into("<IIIII", block, here + 36, list_at.get((i, "c"), 0),
                         list_at.get((i, "entries"), 0), list_at.get((i, "a"), 0),
                         list_at.get((i, "b"), 0), list_at.get((i, "extra"), 0))
    for _, _, offset, data in lists:
        block[offset:offset + len(data)] = data

    for patch in description.get("patch", []):
        where = places[patch["at"]] + patch.get("plus", 0)
        if "u8" in patch:
            struct.pack_into("<B", block, where, patch["u8"])
        elif "u16" in patch:
            struct.pack_into("<H", block, where, patch["u16"])
        elif "u32" in patch:
            struct.pack_into("<I", block, where, patch["u32"])
        elif "f32" in patch:
            struct.pack_into("<f", block, where, patch["f32"])
        elif "offset_of" in patch:
            struct.pack_into("<I", block, where, places[patch["offset_of"]])
        else:
            raise ValueError(f"patch {patch!r}: give u8, u16, u32, f32 or offset_of")
    if "truncate" in description:
        del block[description["truncate"]:]
    return bytes(block), places


def build(description):
    return layout(description)[0]


def write(description, path):
    with open(path, "wb") as file:
        file.write(build(description))
