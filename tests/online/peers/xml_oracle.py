"""Answers path questions on XML files with Python's own parser, for the small XML reader's
tests. Names are kept as written (no namespace processing), so that "s:Body" stays "s:Body".

Reads lines "FILE PATH ATTRIBUTE" (ATTRIBUTE "-" for none) and answers per line:
  none                                  when the path names no element
  found NAME TEXTHEX ATTRHEX            the element's name, its leading text with blanks
                                        trimmed and the attribute's value ("-" when absent),
                                        both as hexadecimal UTF-8 ("-" for an empty text)
A path step "%*" followed by a character matches any run of other characters before it.
The first child that matches a step is final: the rest of the path is looked for only in it.
"""

import re
import sys
import xml.etree.ElementTree as ET
import xml.parsers.expat


def parse(path):
    builder = ET.TreeBuilder()
    parser = xml.parsers.expat.ParserCreate()  # no namespace processing
    parser.StartElementHandler = builder.start
    parser.EndElementHandler = builder.end
    parser.CharacterDataHandler = builder.data
    with open(path, "rb") as f:
        parser.Parse(f.read(), True)
    return builder.close()


def step_pattern(step):
    out = ""
    i = 0
    while i < len(step):
        if step.startswith("%*", i):
            following = step[i + 2] if i + 2 < len(step) else None
            out += "[^%s]*" % re.escape(following) if following else ".*"
            i += 2
        else:
            out += re.escape(step[i])
            i += 1
    return re.compile(out + r"\Z")


def find(root, path):
    candidates = [root]
    element = None
    for step in path.split("."):
        pattern = step_pattern(step)
        element = next((c for c in candidates if pattern.match(c.tag)), None)
        if element is None:
            return None
        candidates = list(element)
    return element


def trimmed(text):
    text = (text or "").lstrip(" \t\r\n")
    return text.rstrip("".join(chr(c) for c in range(1, 33)))


def hexed(text):
    return text.encode("utf-8").hex() if text else "-"


for line in sys.stdin:
    words = line.split()
    if len(words) != 3:
        continue
    element = find(parse(words[0]), words[1])
    if element is None:
        print("none", flush=True)
        continue
    value = element.get(words[2]) if words[2] != "-" else None
    print("found", element.tag, hexed(trimmed(element.text)),
          "-" if value is None else hexed(value) if value else "empty", flush=True)
