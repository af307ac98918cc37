"""A step model of the animated props' clip player, written from its description in single
precision: time += dt x rate, then by mode a loop wraps past the length, a ping-pong turns past
either end, a clip played once reports reaching its length. The unit tests write their traces."""

import numpy as np

LOOPED, REACHED_END, REACHED_START, FINISHED = 0x0889579E, 0x3CB6D6EB, 0xFAD9DF6C, 0xB3567E62
f32 = np.float32


def _step(state, dt):
    frames, length, mode = state["frames"], state["length"], state["mode"]
    state["time"] = f32(state["time"] + f32(f32(dt) * state["rate"]))
    sent = []
    if mode == 1 and state["time"] > length:
        sent.append(LOOPED)
        state["time"] = f32(state["time"] - length)
    elif mode == 2:
        if state["time"] > length:
            sent.append(REACHED_END)
            state["rate"] = f32(f32(-1.0) / f32(frames))
        elif state["time"] < 0:
            sent.append(REACHED_START)
            state["rate"] = f32(f32(1.0) / f32(frames))
    elif mode == 0 and state["time"] >= length:
        sent.append(FINISHED)
    return sent


def test_anim_player_matches_the_step_model(object_vectors):
    lines = object_vectors("anim_player_steps.txt")
    cases = 0
    state = None
    for line in lines:
        if line[0] == "case":
            cases += 1
            frames, length, mode, start = int(line[2]), f32(line[3]), int(line[4]), f32(line[5])
            state = {"frames": frames, "length": length, "mode": mode, "time": start,
                     "rate": f32(f32(1.0) / f32(frames))}
            continue
        assert line[0] == "step"
        dt, time, rate = f32(line[1]), f32(line[2]), f32(line[3])
        sent = _step(state, dt)
        assert [int(word, 16) for word in line[4:]] == sent, line
        assert state["time"] == time, line
        assert state["rate"] == rate, line
    assert cases == 7
