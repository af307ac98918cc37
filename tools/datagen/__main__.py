"""Command line of the data-set generator.

    python3 -m datagen xml DESCRIPTION OUT        an XML data file
    python3 -m datagen stream DESCRIPTION OUT     a level resource stream
    python3 -m datagen files DESCRIPTION FOLDER   several files: {"path": {KIND: ...}}, KIND one of
                                                  xml, stream, rez, rtc, reloc, tiff, bigfile,
                                                  cache_dat, flexprop, scriptdata, cdb, compartment,
                                                  track, shape, text
    python3 -m datagen strip TIFF OUT             the stored strip of a one-strip TIFF file
    python3 -m datagen preimage HASH [--prefix P] an upper-case name with that name hash
    python3 -m datagen hash TEXT [--upper]        the CRC-32 of a text
    python3 -m datagen datafile LIST FOLDER OUT   the queue loader's data file of a recorded
                                                  "loadList" text, the files read from FOLDER
    python3 -m datagen checkdata DATA FOLDER      checks every piece of a data file against FOLDER

DESCRIPTION is a JSON file, or "-" for standard input. Run with tools/ on PYTHONPATH.
"""

import argparse
import json
import os
import sys

from . import (bigfile, cache_dat, cdb, compartment, crc, flexprop, loadlist, reloc, rez, rtc, scriptdata, shapes,
               stream, tiff, tracks, xmlgen)


def _load(path):
    if path == "-":
        return json.load(sys.stdin)
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def _write_tiff(spec, path):
    data = rez.data_of(spec["data"])
    if spec.get("packbits"):
        tiff.write(data, path, tiff.PACKBITS, rez.rle_encode(data))
    else:
        tiff.write(data, path, tiff.NONE, None)


def _write_text(text, path):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


# The writer of each kind of file in a "files" description: (content, path). A content that
# names several kinds is written as the first of them here.
FILE_WRITERS = {
    "xml": xmlgen.write, "stream": stream.write, "rez": rez.write, "rtc": rtc.write, "reloc": reloc.write,
    "tiff": _write_tiff, "bigfile": bigfile.write, "cache_dat": cache_dat.write, "flexprop": flexprop.write,
    "scriptdata": scriptdata.write, "track": tracks.write, "compartment": compartment.write, "cdb": cdb.write,
    "shape": shapes.write, "text": _write_text,
}


def write_files(description, folder):
    for relative, content in description.items():
        if os.path.isabs(relative) or ".." in relative.replace("\\", "/").split("/"):
            raise ValueError(f"{relative!r} leaves the output folder")
        kind = next((kind for kind in FILE_WRITERS if kind in content), None)
        if kind is None:
            raise ValueError(f"{relative!r}: give one of {', '.join(FILE_WRITERS)}")
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        FILE_WRITERS[kind](content[kind], path)


def _strip(args):
    with open(args.out, "wb") as file:
        file.write(tiff.read_strip(args.tiff)[0])


def _hash(args):
    value = crc.name_hash(args.text) if args.upper else crc.crc32(args.text)
    print(f"0x{value:08x}")


def _datafile(args):
    with open(args.list, encoding="latin-1") as file:
        files = loadlist.parse_list_text(file.read())
    contents = {}
    for name, size, _stream, _read, _map in files:
        if int(size) > 0:
            with open(loadlist.find(args.folder, name), "rb") as source:
                contents[name] = source.read()
    with open(args.out, "wb") as file:
        file.write(loadlist.build_data_file(files, contents, pack=not args.stored))


def _checkdata(args):
    with open(args.data, "rb") as file:
        print(loadlist.check_data_file(file.read(), args.folder))


# Each command: its arguments (argparse's add_argument, a name and its options) and what it does.
COMMANDS = {
    "xml": ([("description",), ("out",)], lambda args: xmlgen.write(_load(args.description), args.out)),
    "stream": ([("description",), ("out",)], lambda args: stream.write(_load(args.description), args.out)),
    "files": ([("description",), ("folder",)], lambda args: write_files(_load(args.description), args.folder)),
    "strip": ([("tiff",), ("out",)], _strip),
    "preimage": ([("hash", {"type": lambda text: int(text, 16)}), ("--prefix", {"default": "X"})],
                 lambda args: print(crc.preimage(args.hash, prefix=args.prefix))),
    "hash": ([("text",), ("--upper", {"action": "store_true"})], _hash),
    "datafile": ([("list",), ("folder",), ("out",),
                  ("--stored", {"action": "store_true", "help": "store every block unpacked"})], _datafile),
    "checkdata": ([("data",), ("folder",)], _checkdata),
}


def main(argv=None):
    parser = argparse.ArgumentParser(prog="datagen", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    for name, (arguments, _) in COMMANDS.items():
        command = commands.add_parser(name)
        for argument in arguments:
            command.add_argument(argument[0], **(argument[1] if len(argument) > 1 else {}))
    args = parser.parse_args(argv)
    COMMANDS[args.command][1](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
