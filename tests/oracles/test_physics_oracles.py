"""Checks the physics layer's surface material table against names hashed by Python's zlib."""

import zlib

MATERIAL_NAMES = {
    "MetalLight": 1, "Marble": 2, "MetalHeavy": 3, "WoodHollow": 4, "WoodSolid": 5,
    "Plaster": 6, "Concrete": 7, "Grass": 8, "Snow": 9, "DirtDry": 10, "SnowSlush": 11,
    "SandDry": 12, "GlassSpiderweb": 14, "GlassShatter": 16, "GlassShatterLarge": 17,
    "GlassBullethole": 19, "Rubble": 20, "Cloth": 21, "WaterShallow": 23, "WaterDeep": 24,
    "GrassDry": 34, "MetalGrate": 35, "Rubber": 37, "Gravel": 38, "NoTag_Default": 41,
    "Flesh": 42,
}
# Known only by their hashes.
MATERIAL_HASHES = {0x9F94EF73: 13, 0xF302C2EE: 15, 0x11E75A84: 22}


def expected_table():
    table = {zlib.crc32(name.encode()): number for name, number in MATERIAL_NAMES.items()}
    table.update(MATERIAL_HASHES)
    return table


def signed(value):
    return value - (1 << 32) if value & 0x80000000 else value


def test_surface_material_table_and_lookups(physics_vectors):
    lines = physics_vectors("surface_materials.txt")
    expected = expected_table()
    assert len(expected) == 29
    rows = [(int(h, 16), int(n)) for kind, h, n in lines if kind == "table"]
    assert dict(rows) == expected
    assert [h for h, _ in rows] == sorted(expected, key=signed)
    lookups = [(int(h, 16), int(n)) for kind, h, n in lines if kind == "lookup"]
    assert len(lookups) > 200
    for probe, found in lookups:
        assert found == expected.get(probe, 0), hex(probe)
