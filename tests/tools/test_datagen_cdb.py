"""The generator's collision databases, read back here with struct rather than with the
generator's own code: header fields, arrays where the offsets say, grids and damaged forms."""

import pathlib
import struct
import sys
import zlib

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import cdb  # noqa: E402

HEADER = struct.Struct("<IIiIiIIiII4fI")


def read(block):
    (w0, w1, nv, vat, nt, tat, siat, ns, sat, code_size, cx, cy, cz, scale, cat) = \
        HEADER.unpack_from(block, 0)
    vertices = [struct.unpack_from("<3f", block, vat + 12 * i) for i in range(nv)]
    triangles = [struct.unpack_from("<4H", block, tat + 8 * i) for i in range(nt)]
    surfaces = [struct.unpack_from("<IBBHII", block, sat + 16 * i) for i in range(ns)]
    indices = [struct.unpack_from("<I", block, siat + 4 * i)[0] for i in range(nt)] if ns else []
    return {"counts": (nv, nt, ns), "offsets": (vat, tat, siat, sat, cat), "vertices": vertices,
            "triangles": triangles, "surfaces": surfaces, "indices": indices,
            "code": block[cat:cat + code_size], "info": (cx, cy, cz, scale)}


def test_a_ground_grid_and_its_surfaces_lie_where_the_header_says():
    block = cdb.render({"grids": [{"origin": [1, 2, 3], "cells": [2, 1], "cell": 0.5, "surface": 1}],
                        "surfaces": [{"flags": 0x81, "material": 7, "value": 9, "name": "Concrete"},
                                     {"name": 5}],
                        "code": {"hex": "a1b2c3"}, "code_info": [1, 2, 3, 0.25]})
    got = read(block)
    assert got["counts"] == (6, 4, 2)
    assert all(offset % 16 == 0 and offset >= 60 for offset in got["offsets"])
    assert len(block) % 16 == 0
    assert got["vertices"][0] == (1, 2, 3) and got["vertices"][5] == (2, 2.5, 3)
    # Two triangles a square, counter-clockwise seen from above, the surface word last.
    assert got["triangles"][:2] == [(0, 1, 4, 1), (0, 4, 3, 1)]
    assert got["indices"] == [1, 1, 1, 1]
    assert got["surfaces"][0] == (0, 0x81, 0, 7, 9, zlib.crc32(b"Concrete"))
    assert got["surfaces"][1][5] == 5
    assert got["code"] == bytes.fromhex("a1b2c3") and got["info"] == (1, 2, 3, 0.25)


def test_a_wall_stands_in_the_x_z_plane_and_grids_follow_listed_triangles():
    vertices, triangles = cdb.mesh({"vertices": [[9, 9, 9]], "triangles": [[0, 0, 0]],
                                    "grids": [{"origin": [0, 4, 0], "cells": [1, 1], "cell": 2,
                                               "wall": True}]})
    assert vertices[1:] == [[0, 4, 0], [2, 4, 0], [0, 4, 2], [2, 4, 2]]
    assert triangles[0] == [0, 0, 0, 0] and triangles[1] == [1, 2, 4, 0]


def test_without_surfaces_or_mesh_the_offsets_are_zero_and_overrides_win():
    got = read(cdb.render({}))
    assert got["counts"] == (0, 0, 0) and got["offsets"] == (0, 0, 0, 0, 0)
    block = cdb.render({"vertices": [[0, 0, 0]], "triangles": [[0, 0, 0]],
                        "header": {"triangle_count": -1, "vertices_at": 4294967295},
                        "truncate": 50})
    assert len(block) == 50
    assert struct.unpack_from("<iIi", block, 8) == (1, 0xFFFFFFFF, -1)
