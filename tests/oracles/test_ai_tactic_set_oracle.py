"""The second tactic set's look-up table against Python's zlib.crc32: every lookup hash is the
CRC-32 of the full name without "Tactic:" and finds the tactic of that name, except the
pursuit, whose hash is not its name's; the pursuit's name hash and other names find nothing."""

import zlib


def test_lookup_hashes_are_the_names_crc32_but_the_pursuits(ai_vectors):
    rows = ai_vectors("ai_tactic_set_lookup.txt")
    table = [r for r in rows if r[0] == "row"]
    none = [r for r in rows if r[0] == "none"]
    assert len(table) == 10 and len(none) == 3, rows
    for _, name, hash_hex, found in table:
        assert name.startswith("Tactic:"), name
        assert found == name, (name, found)
        own = zlib.crc32(name[len("Tactic:"):].encode())
        if name == "Tactic:PursuePlayerTactic":
            assert int(hash_hex, 16) == 0x88478DE2
            assert own != 0x88478DE2
        else:
            assert int(hash_hex, 16) == own, (name, hash_hex, hex(own))
    for _, name, hash_hex, found in none:
        assert int(hash_hex, 16) == zlib.crc32(name.encode()), name
        assert found == "-", (name, found)
