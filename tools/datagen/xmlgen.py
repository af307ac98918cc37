"""XML data files of the game from a small description.

An element is a dict:
    {"name": NAME, "attributes": {NAME: VALUE, ...} or [[NAME, VALUE], ...],
     "children": [element, ...], "text": "character data"}
or {"raw": "text written as it is"} (for deliberately broken documents).

A NAME is a text used as it is, "#1a2b3c4d" (any name whose upper-case CRC-32 is that hash:
the generator finds one), "@symbol" (a name of the game's vocabulary, see vocabulary.py), or
an int (a hash, as "#..."). A VALUE is a number, a text, or "#hash" / "@symbol" for a text
with that upper-case CRC-32 (a key attribute). A leading backslash keeps a text starting with
'#', '@' or '\\' as it is.
"""

from xml.sax.saxutils import escape, quoteattr

from . import crc
from .vocabulary import SYMBOLS

_preimages = {}


def hashed_name(value, prefix="H"):
    """A name with the given upper-case CRC-32, stable across calls."""
    key = (value & 0xFFFFFFFF, prefix)
    if key not in _preimages:
        _preimages[key] = crc.preimage(value, prefix=prefix)
    return _preimages[key]


def _prefix_of(symbol):
    text = "".join(c if c.isalnum() else "_" for c in symbol.upper())
    return text + "_"


def resolve(item, is_value=False):
    """The text of a NAME (or with is_value, of a VALUE) as the module documentation says."""
    if isinstance(item, bool):
        return "1" if item else "0"
    if isinstance(item, int):
        return str(item) if is_value else hashed_name(item)
    if isinstance(item, float):
        return repr(item)
    if not isinstance(item, str):
        raise TypeError(f"cannot write {item!r} as a name or value")
    if item.startswith("\\"):
        return item[1:]
    if item.startswith("#"):
        return hashed_name(int(item[1:], 16))
    if item.startswith("@"):
        symbol = item[1:]
        if symbol not in SYMBOLS:
            raise KeyError(f"unknown vocabulary symbol {symbol!r}")
        meaning = SYMBOLS[symbol]
        if isinstance(meaning, int):
            return hashed_name(meaning, _prefix_of(symbol))
        return meaning
    return item


def _attribute_pairs(attributes):
    if attributes is None:
        return []
    if isinstance(attributes, dict):
        return list(attributes.items())
    return [tuple(pair) for pair in attributes]


def _write_element(element, depth, out):
    indent = "  " * depth
    if "raw" in element:
        out.append(element["raw"])
        return
    name = resolve(element["name"])
    parts = [name]
    for attr_name, attr_value in _attribute_pairs(element.get("attributes")):
        parts.append(f"{resolve(attr_name)}={quoteattr(resolve(attr_value, is_value=True))}")
    opening = " ".join(parts)
    children = element.get("children") or []
    text = element.get("text")
    if not children and text is None:
        out.append(f"{indent}<{opening}/>\n")
        return
    if not children:
        out.append(f"{indent}<{opening}>{escape(text)}</{name}>\n")
        return
    out.append(f"{indent}<{opening}>")
    if text is not None:
        out.append(escape(text))
    out.append("\n")
    for child in children:
        _write_element(child, depth + 1, out)
    out.append(f"{indent}</{name}>\n")


def render(description):
    """The document text of a description {"root": element} (or of an element)."""
    root = description.get("root", description) if isinstance(description, dict) else description
    out = []
    if not (isinstance(description, dict) and description.get("declaration") is False):
        out.append('<?xml version="1.0" encoding="UTF-8"?>\n')
    _write_element(root, 0, out)
    return "".join(out)


def write(description, path):
    with open(path, "w", encoding="utf-8") as file:
        file.write(render(description))
