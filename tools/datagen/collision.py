"""Collision definitions of a level stream, written from the field table of the five
collision data types, and the physics kit's XML shape form.

A stream description may hold "collision": {"records": [RECORD, ...]}; the records become
entries in the order given (after the description's own "entries"). A RECORD is a dict:
    {"type": "definition" | "box" | "sphere" | "capsule" | "hull", "name": KEY,
     # definition: the capacity fields, each written only when given
     "boxes": N, "spheres": N, "capsules": N, "hulls": N,
     # any primitive
     "definition": KEY, "tag": N, "value_b": N, "material": NAME, "value_c": N,
     "position": [x, y, z], "rotation": [x, y, z, w],
     # box: "width", "height", "length"; sphere: "radius"; capsule: "radius", "length"
     # hull: "vertex_count": N, "plane_count": N, "vertices": [[x, y, z], ...],
     #       "planes": [[nx, ny, nz, d], ...]
     "fields": [FIELD, ...]}      # further fields as stream.py takes them, written last
Fields are written in the order of the table below, as the stored values (the reader
negates w and d). A material NAME is a material's name (its CRC-32), "#hash" or an int.

havok_xml(shapes) gives the XML description of the kit's shape form, for xmlgen; a shape is
{"kind": "sphere" | "capsule" | "hull" | "box", "radius": r, "sizes": [a, b, c],
 "vertices": [[x, y, z], ...], "planes": [[x, y, z, w], ...], "rotation": [x, y, z, w],
 "translation": [x, y, z], "name": TEXT}.
"""

from . import crc

LIST_FIELD = 9

TYPE_NAMES = {
    "definition": "CustomCollisionType",
    "box": "BoxCollisionType",
    "sphere": "SphereCollisionType",
    "capsule": "CapsuleCollisionType",
    "hull": "ConvexHullCollisionType",
}

INT_ARRAY = 4
UINT_ARRAY = 5
FLOAT_ARRAY = 8

# (description key, field key, field type, the record types it belongs to), in writing order.
FIELDS = [
    ("boxes", 0x8A72039F, UINT_ARRAY, {"definition"}),
    ("spheres", 0xAD843A07, UINT_ARRAY, {"definition"}),
    ("capsules", 0xB66E2CF6, UINT_ARRAY, {"definition"}),
    ("hulls", 0x8CF32744, UINT_ARRAY, {"definition"}),
    ("definition", 0x11F75418, UINT_ARRAY, {"box", "sphere", "capsule", "hull"}),
    ("tag", 0x0389B783, INT_ARRAY, {"box", "sphere", "capsule", "hull"}),
    ("value_b", 0x79C2E90E, INT_ARRAY, {"box", "sphere", "capsule", "hull"}),
    ("material", 0x6D08866D, UINT_ARRAY, {"box", "sphere", "capsule", "hull"}),
    ("value_c", 0x419D66A4, INT_ARRAY, {"box", "sphere", "capsule", "hull"}),
    ("position", 0x462CE4F5, FLOAT_ARRAY, {"box", "sphere", "capsule", "hull"}),
    ("rotation", 0x297C98F1, FLOAT_ARRAY, {"box", "sphere", "capsule", "hull"}),
    ("width", 0x8C1A452F, FLOAT_ARRAY, {"box"}),
    ("height", 0xF54DE50F, FLOAT_ARRAY, {"box"}),
    ("length", 0x017D9EB2, FLOAT_ARRAY, {"box", "capsule"}),
    ("radius", 0x3B7C6E5A, FLOAT_ARRAY, {"sphere", "capsule"}),
    ("vertex_count", 0x2A8562FA, UINT_ARRAY, {"hull"}),
    ("plane_count", 0x8862C4E4, UINT_ARRAY, {"hull"}),
]
VERTEX_FIELD = 0xE9F17935
PLANE_FIELD = 0xC1B32D80


key = crc.key


def _values(name, value):
    if name == "definition":
        return [key(value)]
    if name == "material":
        return [key(value)]
    if isinstance(value, (list, tuple)):
        return list(value)
    return [value]


def _field(field_key, field_type, values):
    data = {UINT_ARRAY: "u32", INT_ARRAY: "i32", FLOAT_ARRAY: "f32"}[field_type]
    if field_type == FLOAT_ARRAY:
        values = [float(v) for v in values]
    return {"key": field_key, "type": field_type, data: values}


def entry(record):
    """The stream entry of one RECORD."""
    kind = record["type"]
    if kind not in TYPE_NAMES:
        raise ValueError(f"unknown collision record type {kind!r}")
    fields = []
    for name, field_key, field_type, kinds in FIELDS:
        if name in record:
            if kind not in kinds:
                raise ValueError(f"a {kind} has no field {name!r}")
            fields.append(_field(field_key, field_type, _values(name, record[name])))
    if kind == "hull":
        fields += [_field(VERTEX_FIELD, FLOAT_ARRAY, v) for v in record.get("vertices", [])]
        fields += [_field(PLANE_FIELD, FLOAT_ARRAY, p) for p in record.get("planes", [])]
    elif "vertices" in record or "planes" in record:
        raise ValueError(f"a {kind} has no vertices or planes")
    fields += record.get("fields", [])
    return {"name": record["name"], "type": TYPE_NAMES[kind], "fields": fields}


def entries(description):
    return [entry(record) for record in description.get("records", [])]


# The kit's shape form: element hashes of the shape kinds.
_SHAPE_ELEMENTS = {"capsule": "@havok.shape_1", "hull": "@havok.shape_2", "box": "@havok.shape_3",
                   "sphere": "@havok.shape_4"}
_SCALARS = ["@havok.scalar_1", "@havok.scalar_2", "@havok.scalar_3", "@havok.scalar_4"]


def _xyz(name, values):
    attributes = {"@x": values[0], "@y": values[1], "@z": values[2]}
    if len(values) > 3:
        attributes["@w"] = values[3]
    return {"name": name, "attributes": attributes}


def havok_shape(shape):
    children = []
    scalars = [shape.get("radius", 0.0)] + list(shape.get("sizes", [0.0, 0.0, 0.0]))
    for name, value in zip(_SCALARS, scalars):
        children.append({"name": name, "attributes": {"@value": float(value)}})
    children += [_xyz("@havok.vertex", v) for v in shape.get("vertices", [])]
    children += [_xyz("@havok.plane", p) for p in shape.get("planes", [])]
    children.append(_xyz("@havok.rotation", shape.get("rotation", [0.0, 0.0, 0.0, 1.0])))
    children.append(_xyz("@havok.translation", shape.get("translation", [0.0, 0.0, 0.0])))
    if "name" in shape:
        children.append({"name": "@havok.name", "attributes": {"@value": shape["name"]}})
    return {"name": _SHAPE_ELEMENTS[shape["kind"]], "children": children}


def havok_xml(shapes):
    """The XML description (for xmlgen) of up to 16 shapes."""
    return {"root": {"name": "@havok", "children": [
        {"name": "@havok.accepted_1", "children": [havok_shape(s) for s in shapes]}]}}


def havok_resource(name, shapes):
    """A stream entry that keeps the shapes' XML as a resource under the name's key."""
    return {"name": name, "type": "DefaultType",
            "fields": [{"key": "Data", "type": LIST_FIELD, "xml": havok_xml(shapes)}]}
