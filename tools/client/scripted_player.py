"""A scripted player: the console's side of one avatar. It announces itself (message 8), brings
itself into the running round (the join stages of message 11, join.py), moves
and turns (per-tick updates of message 19, absolute once, then changes within the fields'
ranges, absolute again when a step lies outside them), shoots (a per-tick update whose weapon
section carries one shot aimed at a point), leaves (the remove message), and keeps what it
learns of the other players' avatars from the updates the server passes on. Written from the
wire format, independently of the server."""

import math

from . import avatar_messages as av
from . import join
from .bitstream import f32

AVATAR, INFO, LIFE, DAMAGE = 19, 16, 17, 18


def _fits(value, field):
    _bits, lo, hi = field
    return lo <= value <= hi


class OtherAvatar:
    """What one other player's avatar is known to be: its last position and angles."""

    def __init__(self):
        self.position = None
        self.angles = None
        self.updates = 0

    def take(self, u):
        self.updates += 1
        if u["position"] is not None:
            if u["absolute"] or self.position is None:
                self.position = tuple(u["position"])
            else:
                self.position = tuple(f32(p + c) for p, c in zip(self.position, u["position"]))
        if u["angles"] is not None:
            if u["absolute"] or self.angles is None:
                self.angles = tuple(u["angles"])
            else:
                self.angles = tuple(f32(a + c) for a, c in zip(self.angles, u["angles"]))


class ScriptedPlayer:
    def __init__(self, index, name, team, uniform, bounds):
        self.index = index
        self.name = name
        self.team = team
        self.uniform = uniform
        self.bounds = bounds
        self.sent_position = None
        self.sent_angles = None
        self.sent_shot = None
        self.others = {}

    def net_id(self, family=AVATAR):
        return (self.index << 24) | family

    def announcement(self):
        return av.avatar_announcement(self.net_id(), self.team, self.uniform, self.net_id(INFO),
                                      self.net_id(LIFE), True, self.net_id(DAMAGE), self.name)

    def join_stages(self):
        """What the console asks for after its announcement, in order: (stage, its message, the
        acknowledgement to wait for before the next; None for stage 3, which has none)."""
        return [(stage, join.stage(stage), join.ACKS.get(stage)) for stage in join.CONSOLE_STAGES]

    def leave(self):
        return av.avatar_remove(self.net_id(), self.team, self.uniform)

    def move(self, position, yaw, pitch):
        """The update that brings the avatar to the position and angles."""
        position = tuple(f32(c) for c in position)
        if self.sent_position is not None:
            step = tuple(f32(p - s) for p, s in zip(position, self.sent_position))
            turn = (f32(yaw - self.sent_angles[0]), f32(pitch - self.sent_angles[1]))
            if (_fits(step[0], av.DELTA_XY) and _fits(step[1], av.DELTA_XY)
                    and _fits(step[2], av.DELTA_Z) and _fits(turn[0], av.DELTA_YAW)
                    and _fits(turn[1], av.DELTA_PITCH)):
                message = av.update(self.bounds, position=step, angles=turn)
                self._sent(message, position, (yaw, pitch), absolute=False)
                return message
        message = av.update(self.bounds, absolute=True, position=position, angles=(yaw, pitch))
        self._sent(message, position, (yaw, pitch), absolute=True)
        return message

    def shoot(self, origin, target, high_precision=True):
        """The update whose weapon section carries one shot from the origin at the target
        point. The shot is aimed from the origin as the server will read it (quantised in the
        level bounds), so that only the angles' steps lie between the aim and the target;
        `sent_shot` keeps (direction, origin) as the server reads them."""
        probe = av.update(self.bounds, shots=[((0.0, 1.0, 0.0), tuple(origin))])
        start = av.decode_avatar(probe[0], probe[1], self.bounds)[1]["shots"][0][1]
        offset = [t - s for t, s in zip(target, start)]
        length = math.sqrt(sum(c * c for c in offset))
        if not length > 0.0:
            raise ValueError("a shot needs a target apart from its origin")
        direction = tuple(c / length for c in offset)
        message = av.update(self.bounds, shots=[(direction, start)],
                            high_precision=high_precision)
        self.sent_shot = av.decode_avatar(message[0], message[1], self.bounds)[1]["shots"][0]
        return message

    def _sent(self, message, position, angles, absolute):
        # What the server will hold: the decoded values, so that later steps do not drift.
        _kind, u = av.decode_avatar(message[0], message[1], self.bounds)
        if absolute:
            self.sent_position = tuple(u["position"])
            self.sent_angles = tuple(u["angles"])
        else:
            self.sent_position = tuple(f32(s + c) for s, c in zip(self.sent_position,
                                                                  u["position"]))
            self.sent_angles = tuple(f32(s + c) for s, c in zip(self.sent_angles, u["angles"]))

    def observe(self, net_id, data, bits):
        """One per-tick body of another avatar; its own never arrives."""
        if net_id == self.net_id():
            raise AssertionError("the server passed this player's own avatar back to it")
        kind, u = av.decode_avatar(data, bits, self.bounds)
        if kind != av.UPDATE:
            return kind
        self.others.setdefault(net_id, OtherAvatar()).take(u)
        return kind
