"""Navigation blocks: square regions on a grid with their portals and an axis-aligned BSP, laid
out as a level's navigation data (a 0x70-byte head whose words at 0x58 name the region records,
the vertex array and the BSP table, each with its count), and damaged forms of them.

    blob(width, height, size=10.0, origin=(0.0, 0.0, 0.0), present=None, joined=None)

present(x, y) says whether a cell is walkable, joined(x0, y0, x1, y1) whether two neighbouring
cells share a portal."""

import struct

HEAD = 0x70
SECTION = 0x58
VERSION = 13


def _pad(out):
    out.extend(bytes(-len(out) % 4))


def layout(width, height, size=10.0, origin=(0.0, 0.0, 0.0), present=None, joined=None):
    """The blob and the places of its parts: {"regions", "vertices", "bsp_table", "bsp_nodes",
    "lists": [per region], "portals": [per region or 0], "region_of": {(x, y): index}}."""
    present = present or (lambda x, y: True)
    joined = joined or (lambda x0, y0, x1, y1: True)
    out = bytearray(HEAD)
    struct.pack_into("<I", out, 0, VERSION)
    vw = width + 1
    places = {"vertices": len(out)}
    for y in range(height + 1):
        for x in range(width + 1):
            out += struct.pack("<fff", origin[0] + x * size, origin[1] + y * size, origin[2])
    region_of = {}
    for y in range(height):
        for x in range(width):
            if present(x, y):
                region_of[(x, y)] = len(region_of)
    count = len(region_of)
    places["regions"] = len(out)
    out += bytes(20 * count)
    lists, portal_places = [0] * count, [0] * count
    for (x, y), r in sorted(region_of.items(), key=lambda item: item[1]):
        idx = [y * vw + x, y * vw + x + 1, (y + 1) * vw + x + 1, (y + 1) * vw + x]
        lists[r] = len(out)
        out += struct.pack("<4H", *idx)
        portals = bytearray()
        for e, (nx, ny) in enumerate(((x, y - 1), (x + 1, y), (x, y + 1), (x - 1, y))):
            n = region_of.get((nx, ny))
            if n is None or not joined(x, y, nx, ny) or not joined(nx, ny, x, y):
                continue
            portals += struct.pack("<HBB", n, e, (e + 1) % 4)
        portal_places[r] = len(out) if portals else 0
        out += portals
        struct.pack_into("<BBBBIIf", out, places["regions"] + 20 * r + 4, 4 - len(portals) // 4,
                         len(portals) // 4, 1, 0, lists[r], portal_places[r], 1.0)
    nodes = []

    def build(x0, y0, x1, y1):
        if x1 - x0 == 1 and y1 - y0 == 1:
            r = region_of.get((x0, y0), count)  # an absent cell: a leaf naming no region
            return -r - 1
        at = len(nodes)
        nodes.append(None)
        if x1 - x0 >= y1 - y0:
            m = (x0 + x1) // 2
            normal, d = (1.0, 0.0, 0.0), -(origin[0] + m * size)
            front, back = build(m, y0, x1, y1), build(x0, y0, m, y1)
        else:
            m = (y0 + y1) // 2
            normal, d = (0.0, 1.0, 0.0), -(origin[1] + m * size)
            front, back = build(x0, m, x1, y1), build(x0, y0, x1, m)
        nodes[at] = (normal, d, front, back)
        return at

    if width * height == 1:
        nodes.append(((0.0, 0.0, 0.0), 0.0, -1, -1))
    else:
        build(0, 0, width, height)
    _pad(out)
    places["bsp_nodes"] = len(out)
    for normal, d, front, back in nodes:
        out += struct.pack("<ffffii", *normal, d, front, back)
    places["bsp_table"] = len(out)
    out += struct.pack("<III", places["bsp_nodes"], 0, 0)
    struct.pack_into("<IiIiIi", out, SECTION, places["regions"], count, places["vertices"],
                     (width + 1) * (height + 1), places["bsp_table"], 1)
    places.update(lists=lists, portals=portal_places, region_of=region_of)
    return bytes(out), places


def blob(*args, **kwargs):
    return layout(*args, **kwargs)[0]


def damaged_forms(width=3, height=2, size=10.0):
    """{name: bytes} of a small block broken one way each: every form must be refused whole."""
    good, p = layout(width, height, size)
    forms = {}

    def form(name, at, fmt, value):
        data = bytearray(good)
        struct.pack_into(fmt, data, at, value)
        forms[name] = bytes(data)

    form("regions_past_end", SECTION + 4, "<i", 100000)
    form("vertices_past_end", SECTION + 12, "<i", 100000)
    form("bsp_table_outside", SECTION + 16, "<I", len(good) - 4)
    form("list_outside", p["regions"] + 20 * 1 + 8, "<I", 0xFFFFFF00)
    form("portals_outside", p["regions"] + 12, "<I", len(good) - 2)
    form("vertex_index", p["lists"][2] + 2, "<H", (width + 1) * (height + 1))
    form("neighbour", p["portals"][0], "<H", 0xC000 | len(p["region_of"]))
    form("portal_edge", p["portals"][0] + 3, "<B", 4)
    form("bsp_node_outside", p["bsp_nodes"] + 16, "<i", 100000)
    form("bsp_child_zero", p["bsp_nodes"] + 20, "<i", 0)
    form("bsp_cycle", p["bsp_nodes"] + 24 + 16, "<i", 1)  # node 1 names itself
    return forms
