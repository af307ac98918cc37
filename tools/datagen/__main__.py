"""Command line of the data-set generator.

    python3 -m datagen xml DESCRIPTION OUT        an XML data file
    python3 -m datagen stream DESCRIPTION OUT     a level resource stream
    python3 -m datagen files DESCRIPTION FOLDER   several files: {"path": {KIND: ...}}, KIND one of
                                                  xml, stream, rez, rtc, reloc, tiff, bigfile,
                                                  cache_dat, flexprop, scriptdata, cdb, compartment,
                                                  track, text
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

from . import (bigfile, cache_dat, cdb, compartment, crc, flexprop, loadlist, reloc, rez, rtc, scriptdata, stream,
               tiff, tracks, xmlgen)


def _load(path):
    if path == "-":
        return json.load(sys.stdin)
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def write_files(description, folder):
    for relative, content in description.items():
        if os.path.isabs(relative) or ".." in relative.replace("\\", "/").split("/"):
            raise ValueError(f"{relative!r} leaves the output folder")
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        if "xml" in content:
            xmlgen.write(content["xml"], path)
        elif "stream" in content:
            stream.write(content["stream"], path)
        elif "rez" in content:
            rez.write(content["rez"], path)
        elif "rtc" in content:
            rtc.write(content["rtc"], path)
        elif "reloc" in content:
            reloc.write(content["reloc"], path)
        elif "tiff" in content:
            spec = content["tiff"]
            tiff.write(rez.data_of(spec["data"]), path,
                       tiff.PACKBITS if spec.get("packbits") else tiff.NONE,
                       rez.rle_encode(rez.data_of(spec["data"])) if spec.get("packbits") else None)
        elif "bigfile" in content:
            bigfile.write(content["bigfile"], path)
        elif "cache_dat" in content:
            cache_dat.write(content["cache_dat"], path)
        elif "flexprop" in content:
            flexprop.write(content["flexprop"], path)
        elif "scriptdata" in content:
            scriptdata.write(content["scriptdata"], path)
        elif "track" in content:
            tracks.write(content["track"], path)
        elif "compartment" in content:
            compartment.write(content["compartment"], path)
        elif "cdb" in content:
            cdb.write(content["cdb"], path)
        elif "text" in content:
            with open(path, "w", encoding="utf-8") as file:
                file.write(content["text"])
        else:
            raise ValueError(f"{relative!r}: give xml, stream, rez, rtc, reloc, tiff, bigfile, "
                             "cache_dat, flexprop, scriptdata, track or text")


def _queue_data(args):
    if args.command == "checkdata":
        with open(args.data, "rb") as file:
            print(loadlist.check_data_file(file.read(), args.folder))
        return 0
    with open(args.list, encoding="latin-1") as file:
        files = loadlist.parse_list_text(file.read())
    contents = {}
    for name, size, _stream, _read, _map in files:
        if int(size) > 0:
            with open(loadlist.find(args.folder, name), "rb") as source:
                contents[name] = source.read()
    with open(args.out, "wb") as file:
        file.write(loadlist.build_data_file(files, contents, pack=not args.stored))
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="datagen", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("xml", "stream"):
        command = commands.add_parser(name)
        command.add_argument("description")
        command.add_argument("out")
    command = commands.add_parser("files")
    command.add_argument("description")
    command.add_argument("folder")
    command = commands.add_parser("strip")
    command.add_argument("tiff")
    command.add_argument("out")
    command = commands.add_parser("preimage")
    command.add_argument("hash", type=lambda text: int(text, 16))
    command.add_argument("--prefix", default="X")
    command = commands.add_parser("hash")
    command.add_argument("text")
    command.add_argument("--upper", action="store_true")
    command = commands.add_parser("datafile")
    command.add_argument("list")
    command.add_argument("folder")
    command.add_argument("out")
    command.add_argument("--stored", action="store_true", help="store every block unpacked")
    command = commands.add_parser("checkdata")
    command.add_argument("data")
    command.add_argument("folder")
    args = parser.parse_args(argv)

    if args.command == "xml":
        xmlgen.write(_load(args.description), args.out)
    elif args.command == "stream":
        stream.write(_load(args.description), args.out)
    elif args.command == "files":
        write_files(_load(args.description), args.folder)
    elif args.command == "strip":
        with open(args.out, "wb") as file:
            file.write(tiff.read_strip(args.tiff)[0])
    elif args.command == "preimage":
        print(crc.preimage(args.hash, prefix=args.prefix))
    elif args.command == "hash":
        value = crc.name_hash(args.text) if args.upper else crc.crc32(args.text)
        print(f"0x{value:08x}")
    elif args.command in ("datafile", "checkdata"):
        return _queue_data(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
