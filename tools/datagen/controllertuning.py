"""Controller tuning of a level stream ("ControllerTuningType" entries): the stick response
curves' inner values and four values of the player tuning block, written from the field table
independently of the server's reader. The fields' names are not known; only their CRC-32
keys are.

A stream description may hold "controller_tuning": [ENTRY, ...], in the order given:
    ENTRY: {"name": KEY,
            "pitch": [at 0.4, at 0.7, at 0.99],   # each list, and each value, optional
            "yaw": [at 0.4, at 0.7, at 0.99],
            "words": {"31": V, "32": V, "60": V, "61": V}}
A value is a number or one of the texts "nan", "inf" and "-inf" (for streams that must be
refused). Each value is one float field (type 8). A KEY is a text (its CRC-32), "#1a2b3c4d"
or an int.
"""

import struct

from . import crc

TYPE_NAME = "ControllerTuningType"
FLOAT_ARRAY = 8
PITCH_KEYS = [0x2ADB18B0, 0x01F64B73, 0x18ED7A32]
YAW_KEYS = [0xDD4B34BB, 0xF6666778, 0xEF7D5639]
WORD_KEYS = {"31": 0x7983D514, "32": 0xEF438189, "60": 0x6D55C168, "61": 0x8A09C3FA}

key = crc.key


def _float_bytes(value):
    return struct.pack("<f", float(value)).hex()


def entries(description):
    listed = []
    for entry in description:
        fields = []
        for keys, values in ((PITCH_KEYS, entry.get("pitch", [])),
                             (YAW_KEYS, entry.get("yaw", []))):
            for field_key, value in zip(keys, values):
                if value is not None:
                    fields.append({"key": field_key, "type": FLOAT_ARRAY,
                                   "hex": _float_bytes(value)})
        for word, value in entry.get("words", {}).items():
            fields.append({"key": WORD_KEYS[str(word)], "type": FLOAT_ARRAY,
                           "hex": _float_bytes(value)})
        listed.append({"name": entry["name"], "type": TYPE_NAME, "fields": fields})
    return listed


def fuzz_seeds():
    """Seeds of the resource_stream fuzz target: level streams, by file name."""
    from . import stream

    descriptions = {
        "controller_tuning": {"controller_tuning": [
            {"name": "pad", "pitch": [0.3, 0.6, 0.95], "yaw": [0.35, 0.65, 0.97],
             "words": {"31": 0.05, "32": 0.045, "60": 1.25, "61": 0.5}},
            {"name": "pitch_only", "pitch": [0.2, 0.4, 0.8]}]},
        "controller_tuning_refused": {"controller_tuning": [
            {"name": "bad", "pitch": [0.5, "nan", 0.9], "yaw": ["inf"]}]},
    }
    return {name: stream.render(d) for name, d in descriptions.items()}
