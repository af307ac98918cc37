"""Writes the game's data files (XML with hashed names, level resource streams, Rez archives,
RTC blocks, relocatable images, one-strip TIFF files for the PackBits oracle) from small
descriptions, for the tests. Written from the file formats alone, independently of the
server's code. Standard library only."""

from .crc import crc32, name_hash, preimage
from .stream import render as render_stream
from .xmlgen import render as render_xml
