"""The voice peer's codecs and packets: the 'dvi ' step table and bit layout, hostile frames,
'lpcm' against sox's big-endian output and the round trip's signal-to-noise floor on sox-made
signals."""

import math
import pathlib
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from client import dvi, voice  # noqa: E402

FRAME = dvi.FRAME_SAMPLES


def sox_raw(tmp_path, effect, seconds=0.5, big_endian=False, name="s.raw"):
    """Samples that sox synthesises: 11025 Hz mono signed 16-bit raw."""
    out = tmp_path / name
    order = "-B" if big_endian else "-L"
    subprocess.run(["sox", "-D", "-n", "-r", "11025", "-c", "1", "-b", "16", "-e", "signed", order,
                    str(out), "synth", str(seconds)] + effect, check=True)
    return out.read_bytes()


def samples_of(raw, order="<"):
    return list(struct.unpack("%s%dh" % (order, len(raw) // 2), raw))


def test_step_table_has_the_published_values():
    assert len(dvi.STEPS) == 43
    assert dvi.STEPS[:10] == [3, 4, 5, 6, 7, 8, 10, 12, 15, 18]
    assert dvi.STEPS[-5:] == [3657, 4389, 5267, 6320, 7584]
    assert dvi.STEPS == sorted(set(dvi.STEPS))


def test_silent_frame_after_a_loud_one_steps_the_index_down_to_zero():
    encoder = dvi.DviEncoder()
    loud = [20000 if (i // 20) % 2 else -20000 for i in range(FRAME)]
    encoder.encode(loud)
    assert encoder.index > 10
    frame = encoder.encode([0] * FRAME)
    assert len(frame) == 424
    assert encoder.index == 0
    # A fresh encoder's silent frame: zero state and all codes 0.
    assert dvi.DviEncoder().encode([0] * FRAME) == bytes(424)


def test_codes_sit_where_the_byte_table_puts_them():
    # The table's own wording of the packing, written out per byte.
    codes = [5, 2, 7, 1, 6, 3, 4, 0]
    c = codes
    packed = bytes([
        c[0] | c[1] << 3 | (c[2] & 3) << 6,
        c[2] >> 2 | c[3] << 1 | c[4] << 4 | (c[5] & 1) << 7,
        c[5] >> 1 | c[6] << 2 | c[7] << 5,
    ])
    frame = struct.pack("<hH", 100, 10) + packed
    # Stepped by hand: difference = quarter step (+ step for bit 1, + half for bit 0).
    predictor, index, expected = 100, 10, []
    for code in codes:
        step = dvi.STEPS[index]
        diff = step // 4 + (step if code & 2 else 0) + (step // 2 if code & 1 else 0)
        predictor += -diff if code & 4 else diff
        index = min(max(index + (-2, -1, 2, 5)[code & 3], 0), 42)
        expected.append(predictor * 4)
    assert dvi.dvi_decode(frame) == expected


@pytest.mark.parametrize("frame, samples", [
    (b"", None),
    (b"\0\0\0", None),
    (b"\0\0\0\0", []),
    (struct.pack("<hH", 0, 43), None),           # a step index past the table
    (struct.pack("<hH", 0, 0xFFFF) + bytes(9), None),
    (struct.pack("<hH", 0, 42) + b"\0", 2),      # two whole codes in one byte
    (struct.pack("<hH", 32767, 0) + bytes(3), 8),  # a stored predictor past the limit
    (bytes(1022), FRAME),                        # never past one mixer frame
])
def test_hostile_frames(frame, samples):
    decoded = dvi.dvi_decode(frame)
    if samples is None or samples == []:
        assert decoded == samples
    else:
        assert len(decoded) == samples
        assert all(abs(v) <= 8191 * 4 for v in decoded)


def test_lpcm_matches_sox_big_endian(tmp_path):
    effect = ["sine", "300-2000"]
    little = samples_of(sox_raw(tmp_path, effect, name="l.raw"))
    big = sox_raw(tmp_path, effect, big_endian=True, name="b.raw")
    assert dvi.lpcm_encode(little) == big
    assert dvi.lpcm_decode(big[:FRAME * 2]) == little[:FRAME]
    assert len(dvi.lpcm_decode(big)) == FRAME


@pytest.mark.parametrize("effect, floor_db", [
    (["sine", "440"], 20),
    (["sine", "200-3000"], 12),
    (["sine", "440", "vol", "0.05"], 12),
    (["pinknoise", "vol", "0.3"], 6),
])
def test_round_trip_signal_to_noise_floor(tmp_path, effect, floor_db):
    samples = samples_of(sox_raw(tmp_path, effect, seconds=1.0))
    samples = samples[:len(samples) // FRAME * FRAME]
    encoder = dvi.DviEncoder()
    decoded = []
    for i in range(0, len(samples), FRAME):
        frame = encoder.encode(samples[i:i + FRAME])
        assert len(frame) == 424
        decoded += dvi.dvi_decode(frame)
    signal = sum(s * s for s in samples)
    noise = sum((a - b) ** 2 for a, b in zip(samples, decoded))
    assert 10 * math.log10(signal / max(noise, 1)) > floor_db


@pytest.mark.parametrize("packet, description", [
    (voice.connect_packet("alice", 1, 0), "COb 1 alice 0"),
    (voice.connect_packet("n" * 25, 0, 1), "COb 0 " + "n" * 20 + " 1"),
    (voice.keepalive_packet(0), "PNG 0"),
    (voice.disconnect_packet(), "DSC"),
    (voice.voice_packet(257, b"\x01\x02"), "MIC 1 2 0102"),
    (b"MIC\0\7", "? 4d4943000" + "7"),
    (b"COb\1alice", "? " + b"COb\1alice".hex()),
])
def test_packets(packet, description):
    assert voice.describe(packet) == description
    assert len(voice.connect_packet("x")) == 25
