"""Compartment collision databases ("*_C_C0.cdb"): one block, a 60-byte header then the arrays.

Header (little-endian): words 0 and 1 (not interpreted), vertex count (i32), vertices offset,
triangle count (i32), triangles offset, surface indices offset, surface count (i32), surfaces
offset, code size, code offset x, y, z and scale (floats), code offset. Offsets are from the
block's start, 0 for none. Vertices are 3 floats; triangles 8 bytes (three u16 vertex indices,
then the u16 surface word); surface indices one u32 per triangle; surface records 16 bytes
{word0, flags u8, byte5 u8, material u16, value u32, name hash u32}; the code is raw bytes.

Description (a dict):
    {"vertices": [[x, y, z], ...], "triangles": [[a, b, c, surface], ...],
     "grids": [GRID, ...],                  # more triangles: see grid()
     "surfaces": [{"flags": N, "material": N, "value": N, "name": TEXT or N}, ...],
     "surface_indices": [N, ...],            # default: each triangle's surface word
     "code": {"size": N, "seed": S} or {"hex": "..."}, "code_info": [x, y, z, scale],
     "header": {FIELD: N},                   # overrides of stored header fields, for damaged
                                             # forms: vertex_count, vertices_at, triangle_count,
                                             # triangles_at, surface_indices_at, surface_count,
                                             # surfaces_at, code_size, code_at
     "truncate": N}
A GRID is {"origin": [x, y, z], "cells": [nx, ny], "cell": SIZE, "surface": N, "wall": false}:
an nx by ny sheet of squares, two triangles each, flat at z (or, with "wall", standing in the
x-z plane at y).
"""

import struct

from . import crc

HEADER_SIZE = 60
FIELDS = ["word0", "word1", "vertex_count", "vertices_at", "triangle_count", "triangles_at",
          "surface_indices_at", "surface_count", "surfaces_at", "code_size"]


def grid(origin, cells, cell, surface=0, wall=False, base=0):
    """Vertices and triangles of a sheet; triangle indices start at `base`."""
    nx, ny = cells
    ox, oy, oz = origin
    vertices = []
    for j in range(ny + 1):
        for i in range(nx + 1):
            if wall:
                vertices.append([ox + i * cell, oy, oz + j * cell])
            else:
                vertices.append([ox + i * cell, oy + j * cell, oz])
    triangles = []
    for j in range(ny):
        for i in range(nx):
            a = base + j * (nx + 1) + i
            b, c, d = a + 1, a + nx + 1, a + nx + 2
            triangles.append([a, b, d, surface])
            triangles.append([a, d, c, surface])
    return vertices, triangles


def mesh(description):
    """All vertices and triangles of a description, grids after the listed ones."""
    vertices = [list(v) for v in description.get("vertices", [])]
    triangles = [list(t) + [0] * (4 - len(t)) for t in description.get("triangles", [])]
    for g in description.get("grids", []):
        v, t = grid(g["origin"], g["cells"], g["cell"], g.get("surface", 0), g.get("wall", False),
                    len(vertices))
        vertices += v
        triangles += t
    return vertices, triangles


def _align(size, to):
    return (size + to - 1) // to * to


def _name(value):
    return crc.key(value) if isinstance(value, str) else value


def render(description):
    vertices, triangles = mesh(description)
    surfaces = description.get("surfaces", [])
    indices = description.get("surface_indices", [t[3] for t in triangles])
    code_description = description.get("code", {"size": 0})
    if "hex" in code_description:
        code = bytes.fromhex(code_description["hex"])
    else:
        code = bytes((i * 13 + code_description.get("seed", 0)) & 0xFF for i in range(code_description["size"]))

    out = bytearray(HEADER_SIZE)
    fields = dict.fromkeys(FIELDS, 0)
    fields["vertex_count"] = len(vertices)
    fields["triangle_count"] = len(triangles)
    fields["surface_count"] = len(surfaces)
    fields["code_size"] = len(code)

    def place(name, data, align=16):
        out.extend(b"\0" * (_align(len(out), align) - len(out)))
        fields[name] = len(out) if data else 0
        out.extend(data)

    place("vertices_at", b"".join(struct.pack("<3f", *v) for v in vertices))
    place("triangles_at", b"".join(struct.pack("<4H", *[x & 0xFFFF for x in t]) for t in triangles))
    place("surface_indices_at", b"".join(struct.pack("<I", i & 0xFFFFFFFF) for i in indices)
          if surfaces else b"")
    place("surfaces_at", b"".join(
        struct.pack("<IBBHII", s.get("word0", 0), s.get("flags", 0), s.get("byte5", 0),
                    s.get("material", 0), s.get("value", 0), _name(s.get("name", 0)))
        for s in surfaces))
    place("code_at", code)
    fields.update(description.get("header", {}))
    for i, name in enumerate(FIELDS):
        struct.pack_into("<i" if name.endswith("count") else "<I", out, 4 * i,
                         fields[name] if name.endswith("count") else fields[name] & 0xFFFFFFFF)
    struct.pack_into("<4f", out, 40, *description.get("code_info", [0.0, 0.0, 0.0, 1.0]))
    struct.pack_into("<I", out, 56, fields["code_at"] & 0xFFFFFFFF)
    out.extend(b"\0" * (_align(len(out), 16) - len(out)))
    if "truncate" in description:
        out = out[: description["truncate"]]
    return bytes(out)


def write(description, path):
    with open(path, "wb") as file:
        file.write(render(description))
