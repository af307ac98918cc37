"""The service's text filter: 'filt' answers its TEXT with every listed word masked.

The list is the control's (op "filter_words" {words}); a word matches whole, in any case, and
each of its characters becomes '*'. Every request is told to the control as {"event": "filt",
"session", "text"} (the TEXT as it arrived). The fault rules shape the answer as for any
command: {"reply": false} is silence, {"status": ...} an error, {"fields": {...}} a reply
without TEXT."""

import re

from .. import wire
from . import command


def mask(text, words):
    """The text with each listed word (whole, any case) masked by asterisks."""
    listed = [w for w in words if w]
    if not listed:
        return text
    pattern = re.compile(r"(?<!\w)(%s)(?!\w)" % "|".join(re.escape(w) for w in listed),
                         re.IGNORECASE)
    return pattern.sub(lambda m: "*" * len(m.group(0)), text)


def set_words(service, words):
    if not isinstance(words, list) or not all(isinstance(w, str) for w in words):
        raise ValueError("words: a list of texts")
    service.filter_words = list(words)


@command("filt")
def filter_text(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    text = fields.get("TEXT")
    service.emit({"event": "filt", "session": session.id, "text": text})
    if text is None:
        return [("filt", 0, b"")]
    return [("filt", 0, wire.format_fields({"TEXT": mask(text, service.filter_words)}))]
