"""The threat scores of what the AI tracks, written with NumPy from their description in single
precision: the distance term (100 - min(d, 100))^2 x 200 x 0.0001, +50 for the mounted-gun
class word and +75 for the six rapid-fire types, the cover-rig cone (the direction from the rig
to the point, normalised, against the rig's forward axis, above cos 60 or cos 65 degrees), and
whole scores: a character's adds +200 for an observer outside a cover rig and +200 for a rig
user outside one; a player's adds +200 always and +200 for the observer outside a cover rig."""

import math

import numpy as np

f32 = np.float32
MOUNTED_GUN_CLASS = 0x8EE65D66
RAPID = {0x595A4B65, 0x8ABF50D0, 0x6FE2B321, 0xBC07A894, 0xA7E87679, 0x5F2C8A7D}


def distance_term(d):
    near = f32(100) - min(f32(d), f32(100))
    return f32(f32(f32(near * near) * f32(200)) * f32(0.0001))


def weapon_bonus(weapon_class, weapon_type):
    bonus = f32(0)
    if weapon_class == MOUNTED_GUN_CLASS:
        bonus = f32(bonus + f32(50))
    if weapon_type in RAPID:
        bonus = f32(bonus + f32(75))
    return bonus


def within_cone(rig, forward, point, cosine):
    d = (point - rig).astype(f32)
    length = np.sqrt(f32(f32(f32(d[0] * d[0]) + f32(d[1] * d[1])) + f32(d[2] * d[2])))
    if not length > 0:
        return False
    d = d / length
    dot = f32(f32(f32(forward[0] * d[0]) + f32(forward[1] * d[1])) + f32(forward[2] * d[2]))
    return bool(dot > cosine)


def distance(a, b):
    d = (a - b).astype(f32)
    return np.sqrt(f32(f32(f32(d[0] * d[0]) + f32(d[1] * d[1])) + f32(d[2] * d[2])))


def test_tracked_scores_match_numpy(ai_vectors):
    lines = ai_vectors("tracked_scores.txt")
    kinds = {}
    for line in lines:
        kind, values = line[0], line[1:]
        kinds[kind] = kinds.get(kind, 0) + 1
        if kind == "distance":
            d, score = f32(values[0]), f32(values[1])
            assert distance_term(d) == score, line
        elif kind == "weapon":
            assert weapon_bonus(int(values[0], 16), int(values[1], 16)) == f32(values[2]), line
        elif kind == "cone":
            v = np.array(values[:10], dtype=f32)
            assert within_cone(v[0:3], v[3:6], v[6:9], v[9]) == bool(int(values[10])), line
        else:
            at = np.array(values[0:3], dtype=f32)
            observer = np.array(values[3:6], dtype=f32)
            armed, rig_user = int(values[6]), int(values[9])
            cls, typ = int(values[7], 16), int(values[8], 16)
            s = distance_term(distance(at, observer))
            if armed:
                s = f32(s + weapon_bonus(cls, typ))
            # The observing soldier sits in no rig: its cover rule always gives 200.
            s = f32(s + f32(200))
            if kind == "player":
                s = f32(s + f32(200))
            elif rig_user:
                s = f32(s + f32(200))
            assert s == f32(values[10]), line
    assert kinds == {"distance": 36, "weapon": 30, "cone": 92, "character": 5, "player": 5}


def test_the_cone_cosines_are_those_of_60_and_65_degrees(ai_vectors):
    cosines = {f32(line[10]) for line in ai_vectors("tracked_scores.txt") if line[0] == "cone"}
    assert cosines == {f32(math.cos(math.radians(60))), f32(math.cos(math.radians(65)))}
