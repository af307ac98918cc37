"""Tactics lists ("TacticsListType" records) for level streams.

A record's entry name is the list's id; its one field "Tactic" (type 5) holds the lookup hashes
of its tactics in list order: the CRC-32 of a tactic's lookup name, or a constant for the one
tactic without a name of its own. The reader drops hashes that name no tactic and keeps at most
16 tactics a list."""

from . import crc

TYPE_NAME = "TacticsListType"
TACTIC_FIELD = "Tactic"
LOOKUP_NAMES = ("AgonyTactic", "TacticHitReaction", "AmbientICSTactic", "HotSpotTactic",
                "CoverPointTactic", "FixedFireTactic", "MMGTactic", "TacticPathFinder")
CLOSE_COMBAT_HASH = 0x35ADF15F  # not the CRC-32 of "CloseCombat"
# The second set: found by the CRC-32 of these names, but for the pursuit's constant.
SECOND_SET_NAMES = ("DeathFromAboveTactic", "FixedFireIdleTactic", "GrenadeReactionsTactic",
                    "LocomotionICSTactic", "DistanceBasedLocomotionICSTactic",
                    "LowResolutionAmbientICS", "StandAndFireICSTactic", "StayOnMMGTactic",
                    "DummyTactic")
PURSUE_PLAYER_HASH = 0x88478DE2  # not the CRC-32 of "PursuePlayerTactic"


def lookup_hash(tactic):
    """A lookup name's hash; an int is taken as it is."""
    return tactic if isinstance(tactic, int) else crc.crc32(tactic)


def entries(records):
    """Stream entries of the records: [{"name": ..., "tactics": [name or hash, ...]}]."""
    return [{"name": r["name"], "type": TYPE_NAME,
             "fields": [{"key": TACTIC_FIELD, "type": 5,
                         "u32": [lookup_hash(t) for t in r["tactics"]]}]}
            for r in records]


def fuzz_seeds():
    """Seeds of the resource_stream fuzz target: level streams, by file name."""
    from . import stream

    twenty = [LOOKUP_NAMES[i % len(LOOKUP_NAMES)] for i in range(20)]
    two = entries([{"name": "long", "tactics": twenty + [0x0BADF00D]},
                   {"name": "short", "tactics": [CLOSE_COMBAT_HASH, crc.crc32("CloseCombat")]}])
    descriptions = {
        "tactics_lists": {"entries": two},
        # Room for one list only, three listed: the rest are read and dropped.
        "tactics_lists_over_count": {
            "summary": [{"type": TYPE_NAME, "count": 1}],
            "entries": two + entries([{"name": "third", "tactics": ["MMGTactic"]}])},
        # No summary at all: no list has room.
        "tactics_lists_no_summary": {"summary": [], "entries": two},
    }
    return {name: stream.render(d) for name, d in descriptions.items()}
