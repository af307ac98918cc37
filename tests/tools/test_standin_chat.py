"""The stand-in's text filter: 'filt' answers its TEXT with the listed words masked, and the
control sets the list."""

import asyncio
import json
import pathlib
import sys

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from standin import wire  # noqa: E402
from standin.commands import HANDLERS, chat  # noqa: E402
from standin.control import Control  # noqa: E402
from standin.service import Frame, StandIn  # noqa: E402


@pytest.mark.parametrize("text, words, expected", [
    ("darn it", ["darn"], "**** it"),
    ("DARN it, Darn!", ["darn"], "**** it, ****!"),
    ("darned", ["darn"], "darned"),          # a word matches whole
    ("a darn b heck", ["darn", "heck"], "a **** b ****"),
    ("nothing listed", [], "nothing listed"),
    ("1.2 (x)", ["1.2", "(x)"], "*** ***"),  # listed words are not patterns
])
def test_listed_words_are_masked_whole_in_any_case(text, words, expected):
    assert chat.mask(text, words) == expected


class Session:
    id = 4


def filt(service, payload):
    frame = Frame("filt", 0, payload + b"\0")
    return HANDLERS["filt"](service, Session(), frame)


def test_filt_answers_the_text_as_it_came_escaped_or_not_and_tells_the_control():
    events = []
    service = StandIn(events.append)
    control = Control(lambda emit: service)
    asyncio.run(control.handle(json.dumps({"op": "filter_words", "words": ["darn"], "id": 3})))
    line = "103000013 " + ('darn "%=' * 40)[:255]
    [(command, status, payload)] = filt(service, wire.format_fields({"TEXT": line}).encode("latin-1"))
    assert (command, status) == ("filt", 0)
    assert wire.parse_fields(payload)["TEXT"] == line.replace("darn", "****")
    assert len(wire.parse_fields(payload)["TEXT"]) == 265
    assert events[-1] == {"event": "filt", "session": 4, "text": line}
    # A request without TEXT gets a reply without it.
    [(_, status, payload)] = filt(service, b"NOTE=1\n")
    assert status == 0 and "TEXT" not in wire.parse_fields(payload)


def test_the_control_refuses_a_list_that_is_not_texts():
    replies = []
    control = Control(lambda emit: StandIn(emit))
    control.emit = replies.append
    for words in (None, "darn", [1]):
        asyncio.run(control.handle(json.dumps({"op": "filter_words", "words": words, "id": 1})))
        assert replies[-1]["ok"] is False, words
