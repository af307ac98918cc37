"""The player states' ids in src/player/player_state.h are the CRC-32 of their class names,
checked with Python's zlib as an oracle independent of the engine's own hash."""

import pathlib
import re
import zlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
HEADER = ROOT / "src" / "player" / "player_state.h"

NAMES = {
    "kPlayerStateId": "PlayerState",
    "kIdleStateId": "IdleState",
    "kSwitchWeaponStateId": "SwitchWeaponState",
    "kDemoChargeStateId": "DemoChargeState",
    "kDeadStateId": "DeadState",
}


def header_ids():
    text = HEADER.read_text()
    found = dict(re.findall(r"constexpr uint32_t (k\w+StateId) = (0x[0-9A-Fa-f]+)u;", text))
    return {name: int(value, 16) for name, value in found.items()}


@pytest.mark.parametrize("constant,name", sorted(NAMES.items()))
def test_state_id_is_the_crc32_of_its_class_name(constant, name):
    ids = header_ids()
    assert constant in ids
    assert ids[constant] == zlib.crc32(name.encode("ascii")) & 0xFFFFFFFF


def test_every_state_id_of_the_header_is_checked():
    assert set(header_ids()) == set(NAMES)
