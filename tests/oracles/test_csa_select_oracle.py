"""The selection of the context action aimed at, written with NumPy from its description in
single precision: skip free slots, entries behind a front-only eye and eyes outside an entry's
cone; the lowest priority below 11 wins (priorities compare unsigned), ties go to the entry
straighter ahead, the first of equals stays."""

import numpy as np

f32 = np.float32


def _unit(d):
    length = np.sqrt(f32(np.dot(d, d)))
    return d / length if length != 0 else d


def _select(eye, facing, slots):
    best_priority, chosen = 11, -1
    for index, (ident, priority, front_only, position, direction, cone) in enumerate(slots):
        if ident == 0:
            continue
        d = _unit(position - eye)
        alignment = f32(np.dot(facing, d))
        if front_only and alignment < 0:
            continue
        if cone > 0 and np.cos(f32(cone * f32(0.5))) > -f32(np.dot(d, direction)):
            continue
        unsigned = priority & 0xFFFFFFFF
        if unsigned < best_priority:
            chosen, best_priority = index, unsigned
        elif unsigned == best_priority and chosen >= 0:
            if alignment > f32(np.dot(facing, _unit(slots[chosen][3] - eye))):
                chosen = index
    return chosen


def test_select_best_matches_numpy(object_vectors):
    lines = object_vectors("csa_select.txt")
    assert len(lines) == 300
    chosen_any = 0
    for line in lines:
        assert line[0] == "case"
        values = line[1:]
        eye = np.array(values[0:3], dtype=f32)
        facing = np.array(values[3:6], dtype=f32)
        slots, at = [], 6
        for _ in range(16):
            ident, priority, front = int(values[at]), int(values[at + 1]), int(values[at + 2])
            floats = np.array(values[at + 3:at + 10], dtype=f32)
            slots.append((ident, priority, front, floats[0:3], floats[3:6], floats[6]))
            at += 10
        expected = _select(eye, facing, slots)
        assert int(values[at]) == expected, line
        chosen_any += expected >= 0
    assert 100 < chosen_any < 300, "the cases choose and refuse"
